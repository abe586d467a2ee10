#include "model.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../io/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

static bool readheader(const unsigned char *h, struct model *m);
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
		const unsigned char *tri = m->data + m->ofstriangles +
		        md2trianglesize * int64_t(t);
		for (int k = 0; k < 3; k++)
			if (uint16_t(readle16(tri + 2 * size_t(k))) >=
			    m->vertices)
				return msgvertex;
	}
	return nullptr;
}

static const unsigned char *framerecord(const struct model *m, int32_t f)
{
	return m->data + m->ofsframes + int64_t(f) * m->framesize;
}

// Two steps, each rounded to single precision.
static float coordinate(const unsigned char *rec, int k, unsigned char b)
{
	float scaled =
	        float(b) * readlefloat(rec + md2framescale + 4 * size_t(k));
	return scaled + readlefloat(rec + md2frametranslate + 4 * size_t(k));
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
struct box framebox(const struct model *m, int32_t f)
{
	struct box b = {{0, 0, 0}, {0, 0, 0}};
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
	return b;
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

int animationlength(const char *name, int len)
{
	while (len > 0 && name[len - 1] >= '0' && name[len - 1] <= '9')
		len--;
	return len;
}

const unsigned char *skinfield(const struct model *m, int32_t s)
{
	return m->data + m->ofsskins + md2skinsize * int64_t(s);
}
