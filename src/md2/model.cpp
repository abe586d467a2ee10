#include "model.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

static bool readheader(const unsigned char *h, struct model *m);
static const char *readpipe(FILE *fh, const unsigned char *head,
                            struct model *m);
static const char *checkframes(const struct model *m);

const char *loadmodel(const char *name, struct model *m)
{
	memset(m, 0, sizeof *m);
	FILE *fh = openinput(name);
	if (!fh)
		return msgopen;
	unsigned char head[md2headersize];
	size_t got = readblock(head, sizeof head, fh);
	const char *failure = nullptr;
	if (ferror(fh))
		failure = msgread;
	else if (got != sizeof head || !readheader(head, m))
		failure = msgnotmd2;
	if (!failure && !canseek(fh)) {
		failure = readpipe(fh, head, m);
		(void)fclose(fh);
		return failure;
	}
	if (!failure) {
		m->len = filesize64(fh);
		failure = m->len < 0 ? msgread : checkframes(m);
	}
	// A file too large for this host's memory cannot be read whole.
	if (!failure && uint64_t(m->len) >= SIZE_MAX)
		failure = msgread;
	if (!failure) {
		m->data =
		        static_cast<unsigned char *>(allocfile(size_t(m->len)));
		if (!m->data)
			failure = msgmodelalloc;
	}
	// The length was measured with the position back at byte 0; a file
	// that shrank since is one that cannot be read whole.
	if (!failure) {
		got = readblock(m->data, size_t(m->len), fh);
		if (ferror(fh) || got != size_t(m->len))
			failure = msgread;
	}
	(void)fclose(fh);
	if (failure) {
		freefile(m->data);
		m->data = nullptr;
	}
	return failure;
}

// A stream with no length to measure (a pipe) is read to its end after
// the header, into a buffer that doubles as it fills, then checked.
static const char *readpipe(FILE *fh, const unsigned char *head,
                            struct model *m)
{
	size_t size = 1 << 16, len = md2headersize;
	unsigned char *buf = static_cast<unsigned char *>(malloc(size));
	const char *failure = buf ? nullptr : msgmodelalloc;
	if (buf)
		memcpy(buf, head, md2headersize);
	while (!failure) {
		if (len == size) {
			void *more = size <= SIZE_MAX / 2
			        ? realloc(buf, size * 2)
			        : nullptr;
			if (!more) {
				failure = msgmodelalloc;
				break;
			}
			buf = static_cast<unsigned char *>(more);
			size *= 2;
		}
		len += readblock(buf + len, size - len, fh);
		if (ferror(fh))
			failure = msgread;
		else if (len < size)
			break;
	}
	m->len = int64_t(len);
	if (!failure)
		failure = checkframes(m);
	if (!failure) {
		m->data = static_cast<unsigned char *>(allocfile(len));
		if (m->data)
			memcpy(m->data, buf, len);
		else
			failure = msgmodelalloc;
	}
	free(buf);
	return failure;
}

// The identifier, the version and the header's fields; false if a count
// is negative, for every use of the model alike.
static bool readheader(const unsigned char *h, struct model *m)
{
	if (readle32(h + md2fieldident) != md2ident ||
	    readle32(h + md2fieldversion) != md2version)
		return false;
	m->version = readle32(h + md2fieldversion);
	m->skinwidth = readle32(h + md2fieldskinwidth);
	m->skinheight = readle32(h + md2fieldskinheight);
	m->framesize = readle32(h + md2fieldframesize);
	m->skins = readle32(h + md2fieldskins);
	m->vertices = readle32(h + md2fieldvertices);
	m->texcoords = readle32(h + md2fieldtexcoords);
	m->triangles = readle32(h + md2fieldtriangles);
	m->glcommands = readle32(h + md2fieldglcommands);
	m->frames = readle32(h + md2fieldframes);
	m->ofsskins = readle32(h + md2fieldofsskins);
	m->ofstriangles = readle32(h + md2fieldofstriangles);
	m->ofsframes = readle32(h + md2fieldofsframes);
	return m->skins >= 0 && m->vertices >= 0 && m->texcoords >= 0 &&
	        m->triangles >= 0 && m->glcommands >= 0 && m->frames >= 0;
}

// Every frame and its vertices inside the file, in 64-bit arithmetic that
// no header value can overflow.
static const char *checkframes(const struct model *m)
{
	if (m->frames == 0)
		return nullptr;
	if (int64_t(m->framesize) <
	    md2framevertices + md2vertexsize * int64_t(m->vertices))
		return msgframesize;
	int64_t end = int64_t(m->ofsframes) +
	        int64_t(m->frames) * int64_t(m->framesize);
	if (m->ofsframes < 0 || end > m->len)
		return msgframes;
	return nullptr;
}

const char *checkskins(const struct model *m)
{
	int64_t end = int64_t(m->ofsskins) + md2skinsize * int64_t(m->skins);
	if (m->skins > 0 && (m->ofsskins < 0 || end > m->len))
		return msgskins;
	return nullptr;
}

const char *checktriangles(const struct model *m)
{
	int64_t end = int64_t(m->ofstriangles) +
	        md2trianglesize * int64_t(m->triangles);
	if (m->triangles > 0 && (m->ofstriangles < 0 || end > m->len))
		return msgtriangles;
	for (int32_t t = 0; t < m->triangles; t++) {
		int32_t v[3];
		triangle(m, t, v);
		for (int k = 0; k < 3; k++)
			if (v[k] >= m->vertices)
				return msgvertex;
	}
	return nullptr;
}

void triangle(const struct model *m, int32_t t, int32_t v[3])
{
	const unsigned char *tri =
	        m->data + m->ofstriangles + md2trianglesize * int64_t(t);
	for (int k = 0; k < 3; k++)
		v[k] = uint16_t(readle16(tri + 2 * size_t(k)));
}

static const unsigned char *framerecord(const struct model *m, int32_t f)
{
	return m->data + m->ofsframes + int64_t(f) * m->framesize;
}

// Two steps, each rounded to single precision.
static float scaled(const unsigned char *rec, int k, unsigned char b)
{
	return float(b) * readlefloat(rec + md2framescale + 4 * size_t(k));
}

static float coordinate(const unsigned char *rec, int k, unsigned char b)
{
	float product = scaled(rec, k, b);
	return product + readlefloat(rec + md2frametranslate + 4 * size_t(k));
}

void vertex(const struct model *m, int32_t f, int32_t v, float p[3])
{
	const unsigned char *rec = framerecord(m, f);
	const unsigned char *packed =
	        rec + md2framevertices + md2vertexsize * int64_t(v);
	for (int k = 0; k < 3; k++)
		p[k] = coordinate(rec, k, packed[k]);
}

// A coordinate only grows (or, for a negative scale, only shrinks) with
// its packed byte, rounding included, so the lowest and the highest byte
// give the box. Where the products overflow or meet 0 times infinity, the
// NaNs and infinities lie at those two bytes too.
struct box framebox(const struct model *m, int32_t f, struct zparts *z)
{
	struct box b = {{0, 0, 0}, {0, 0, 0}};
	if (z)
		*z = {0, {0, 0}};
	if (m->vertices == 0)
		return b;
	const unsigned char *rec = framerecord(m, f);
	const unsigned char *packed = rec + md2framevertices;
	unsigned char lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
	for (int32_t v = 0; v < m->vertices; v++, packed += md2vertexsize)
		for (int k = 0; k < 3; k++) {
			if (packed[k] < lo[k])
				lo[k] = packed[k];
			if (packed[k] > hi[k])
				hi[k] = packed[k];
		}
	for (int k = 0; k < 3; k++) {
		float a = coordinate(rec, k, lo[k]),
		      c = coordinate(rec, k, hi[k]);
		if (std::isnan(a) || std::isnan(c))
			b.lo[k] = b.hi[k] = NAN;
		else {
			b.lo[k] = a < c ? a : c;
			b.hi[k] = a < c ? c : a;
		}
	}
	if (z) {
		z->translation = readlefloat(rec + md2frametranslate + 8);
		z->scaled[0] = scaled(rec, 2, lo[2]);
		z->scaled[1] = scaled(rec, 2, hi[2]);
	}
	return b;
}

float nudgedlow(const struct zparts *z, float offset)
{
	float translation = z->translation + offset;
	float a = z->scaled[0] + translation, c = z->scaled[1] + translation;
	return a < c ? a : c;
}

bool boxfinite(const struct box *b)
{
	for (int k = 0; k < 3; k++)
		if (!std::isfinite(b->lo[k]) || !std::isfinite(b->hi[k]))
			return false;
	return true;
}

int framename(const struct model *m, int32_t f, char name[17])
{
	const unsigned char *field = framerecord(m, f) + md2framename;
	int n = 0;
	while (n < md2framenamesize && field[n]) {
		unsigned char c = field[n];
		name[n++] = c > ' ' && c < 0x7f ? char(c) : '?';
	}
	name[n] = 0;
	return n;
}

// A frame name's trailing digits: where they start and the number they
// make (at most 16 digits: no overflow), -1 without any.
static int trailingnumber(const char *name, int len, int64_t *number)
{
	int start = len;
	while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
		start--;
	*number = start == len ? -1 : 0;
	for (int k = start; k < len; k++)
		*number = 10 * *number + (name[k] - '0');
	return start;
}

int32_t animationrun(const struct model *m, int32_t first, char name[17])
{
	int len = framename(m, first, name);
	int64_t number;
	int stem = trailingnumber(name, len, &number);
	int32_t last = first;
	while (last + 1 < m->frames) {
		char next[17];
		int64_t following;
		int nlen = framename(m, last + 1, next);
		int nstem = trailingnumber(next, nlen, &following);
		bool numbered = number >= 0 && following == number + 1;
		bool plain = number < 0 && following < 0;
		if (nstem != stem || memcmp(next, name, size_t(stem)) != 0 ||
		    !(numbered || plain))
			break;
		number = following;
		last++;
	}
	int digits = len - stem;
	if (stem == 0)
		(void)snprintf(name, 17, "-");
	else if (digits >= 3)
		name[len - 2] = 0;
	else
		name[stem] = 0;
	return last;
}

const unsigned char *skinfield(const struct model *m, int32_t s)
{
	return m->data + m->ofsskins + md2skinsize * int64_t(s);
}
