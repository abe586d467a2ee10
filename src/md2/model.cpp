#include "model.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../io/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

static const char *checkframes(const struct model *m);

const char *loadmodel(const char *name, struct model *m)
{
	memset(m, 0, sizeof *m);
	FILE *fh = openinput(name);
	if (!fh)
		return msgopen;
	int64_t len = filesize64(fh);
	if (len < 0 || uint64_t(len) >= SIZE_MAX) {
		(void)fclose(fh);
		return msgread;
	}
	m->data = static_cast<unsigned char *>(allocfile(size_t(len)));
	if (!m->data) {
		(void)fclose(fh);
		return msgmodelalloc;
	}
	size_t got = readblock(m->data, size_t(len), fh);
	bool bad = ferror(fh) || got != size_t(len);
	(void)fclose(fh);
	m->len = len;
	const char *failure = bad ? msgread : nullptr;
	if (!failure &&
	    (len < headersize || readle32(m->data) != 0x32504449 ||
	     readle32(m->data + 4) != 8))
		failure = msgnotmd2;
	if (!failure) {
		const unsigned char *h = m->data;
		m->version = readle32(h + 4);
		m->skinwidth = readle32(h + 8);
		m->skinheight = readle32(h + 12);
		m->framesize = readle32(h + 16);
		m->skins = readle32(h + 20);
		m->vertices = readle32(h + 24);
		m->texcoords = readle32(h + 28);
		m->triangles = readle32(h + 32);
		m->glcommands = readle32(h + 36);
		m->frames = readle32(h + 40);
		m->ofstriangles = readle32(h + 52);
		m->ofsframes = readle32(h + 56);
		failure = checkframes(m);
	}
	if (failure) {
		freefile(m->data);
		m->data = nullptr;
	}
	return failure;
}

// Every frame and its vertices inside the file, in 64-bit arithmetic that
// no header value can overflow.
static const char *checkframes(const struct model *m)
{
	if (m->frames < 0 || m->vertices < 0)
		return msgnotmd2;
	if (m->frames == 0)
		return nullptr;
	if (int64_t(m->framesize) < framehead + 4 * int64_t(m->vertices))
		return msgframesize;
	int64_t end = int64_t(m->ofsframes) +
	        int64_t(m->frames) * int64_t(m->framesize);
	if (m->ofsframes < 0 || end > m->len)
		return msgframes;
	return nullptr;
}

const char *checktriangles(const struct model *m)
{
	if (m->triangles < 0)
		return msgnotmd2;
	int64_t end = int64_t(m->ofstriangles) + 12 * int64_t(m->triangles);
	if (m->triangles > 0 && (m->ofstriangles < 0 || end > m->len))
		return msgtriangles;
	for (int32_t t = 0; t < m->triangles; t++) {
		const unsigned char *tri =
		        m->data + m->ofstriangles + 12 * int64_t(t);
		for (int k = 0; k < 3; k++)
			if (uint16_t(readle16(tri + 2 * size_t(k))) >=
			    m->vertices)
				return msgvertex;
	}
	return nullptr;
}

void vertex(const struct model *m, int32_t f, int32_t v, float p[3])
{
	const unsigned char *rec =
	        m->data + m->ofsframes + int64_t(f) * m->framesize;
	const unsigned char *packed = rec + framehead + 4 * int64_t(v);
	// Two steps, each rounded to single precision.
	for (int k = 0; k < 3; k++) {
		float scaled =
		        float(packed[k]) * readlefloat(rec + 4 * size_t(k));
		p[k] = scaled + readlefloat(rec + 12 + 4 * size_t(k));
	}
}

struct box framebox(const struct model *m, int32_t f)
{
	struct box b = {{0, 0, 0}, {0, 0, 0}};
	for (int32_t v = 0; v < m->vertices; v++) {
		float p[3];
		vertex(m, f, v, p);
		for (int k = 0; k < 3; k++) {
			if (v == 0 || p[k] < b.lo[k])
				b.lo[k] = p[k];
			if (v == 0 || p[k] > b.hi[k])
				b.hi[k] = p[k];
		}
	}
	return b;
}

float lowestz(const struct model *m, int32_t *frame)
{
	float low = 0;
	for (int32_t f = 0; f < m->frames; f++) {
		float z = framebox(m, f).lo[2];
		if (f == 0 || z < low) {
			low = z;
			*frame = f;
		}
	}
	return low;
}
