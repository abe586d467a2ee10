// md2info: list the frames of MD2 models, tell the z offset that puts a
// model on the floor, or draw one frame as a picture.
//
//   md2info <model.md2>...
//   md2info -z <model.md2>
//   md2info -b <frame> <picture.bmp> <model.md2>
//
// A vertex of a frame is its packed x, y and z bytes times the frame's scale
// plus its translation, in single precision, as FRAMENUDGE's offset adds
// to the translation. Every count and offset in the file is checked against
// its length before it is followed.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../io/bmp.h"
#include "../io/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

static const char *const msgusage1 = "md2info <model.md2>...";
static const char *const msgusage2 = "md2info -z <model.md2>";
static const char *const msgusage3 =
        "md2info -b <frame> <picture.bmp> <model.md2>";
static const char *const msgversion = "md2info " TOOLS_VERSION;
static const char *const msgopen = "Could not open model";
static const char *const msgread = "Could not read model";
static const char *const msgnotmd2 = "Not an MD2 file";
static const char *const msgframes = "Frames lie outside the file";
static const char *const msgframesize = "Frame size too small for its vertices";
static const char *const msgtriangles = "Triangles lie outside the file";
static const char *const msgvertex = "Triangle names a vertex the model lacks";
static const char *const msgnoframes = "Model has no frames";
static const char *const msgrange = "Frame out of range in model";
static const char *const msgalloc = "Could not allocate memory for model";
static const char *const msgfinite =
        "Frame lies at no finite place: no picture written";
static const char *const msginput =
        "Picture file is the model: no picture written";

enum { exitok = 0, exitfail = 1 };

enum {
	headersize = 68,
	framehead = 40, // scale, translation, name
	maxside = 512   // the picture's longer side, about
};

// One model, loaded whole, and what its header says.
struct model {
	unsigned char *data;
	int64_t len;
	int32_t version, skinwidth, skinheight, framesize, skins, vertices;
	int32_t texcoords, triangles, glcommands, frames;
	int32_t ofsframes, ofstriangles;
};

// A frame's box.
struct box {
	float lo[3], hi[3];
};

static int listfiles(int n, char **names);
static int printoffset(const char *name);
static int drawframe(const char *frametext, const char *bmpfile,
                     const char *name);
static const char *loadmodel(const char *name, struct model *m);
static const char *checkframes(const struct model *m);
static const char *checktriangles(const struct model *m);
static void vertex(const struct model *m, int32_t f, int32_t v, float p[3]);
static struct box framebox(const struct model *m, int32_t f);
static float lowestz(const struct model *m, int32_t *frame);
static void printnumber(char *to, size_t size, float f);
static void usage(void);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (argc == 2 && strcmp(argv[1], "--version") == 0) {
		putline(msgversion);
		return exitok;
	}
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		usage();
		return exitok;
	}
	if (argc == 3 && strcmp(argv[1], "-z") == 0)
		return printoffset(argv[2]);
	if (argc == 5 && strcmp(argv[1], "-b") == 0)
		return drawframe(argv[2], argv[3], argv[4]);
	if (argc < 2 || argv[1][0] == '-') {
		usage();
		return exitfail;
	}
	return listfiles(argc - 1, argv + 1);
}

static void usage(void)
{
	putline(msgusage1);
	putline(msgusage2);
	putline(msgusage3);
}

// Per file: a header line, a line per frame (index, name, box), and a
// summary line; a file that cannot be listed gets one line naming it.
static int listfiles(int n, char **names)
{
	int status = exitok;
	for (int f = 0; f < n; f++) {
		struct model m;
		const char *failure = loadmodel(names[f], &m);
		if (failure) {
			printout("%s: %s\n", failure, names[f]);
			status = exitfail;
			continue;
		}
		printout(
		        "md2 version %d, %d frames, %d vertices, %d triangles, "
		        "%d skins %dx%d, frame size %d, %lld bytes: %s\n",
		        m.version, m.frames, m.vertices, m.triangles, m.skins,
		        m.skinwidth, m.skinheight, m.framesize,
		        static_cast<long long>(m.len), names[f]);
		for (int32_t i = 0; i < m.frames; i++) {
			struct box b = framebox(&m, i);
			char name[17];
			const unsigned char *rec =
			        m.data + m.ofsframes + int64_t(i) * m.framesize;
			for (int k = 0; k < 16; k++) {
				unsigned char c = rec[24 + k];
				name[k] = c >= 0x21 && c < 0x7f ? char(c) : '?';
				if (c == 0) {
					name[k] = 0;
					break;
				}
			}
			name[16] = 0;
			printout("%d %s %f %f %f %f %f %f\n", i,
			         name[0] ? name : "-", double(b.lo[0]),
			         double(b.lo[1]), double(b.lo[2]),
			         double(b.hi[0]), double(b.hi[1]),
			         double(b.hi[2]));
		}
		if (m.frames == 0 || m.vertices == 0) {
			printout("no vertices: no lowest point\n");
		} else {
			int32_t at = 0;
			float low = lowestz(&m, &at);
			char offset[32];
			printnumber(offset, sizeof offset, -low);
			printout("lowest z %f in frame %d, frame 0 %f; "
			         "offset to the floor %s\n",
			         double(low), at, double(framebox(&m, 0).lo[2]),
			         offset);
		}
		freefile(m.data);
	}
	// The listing is the result: one that did not reach its reader is a
	// failed run.
	if (!stdoutok())
		status = exitfail;
	return status;
}

// The offset alone, for FRAMENUDGE's command line.
static int printoffset(const char *name)
{
	struct model m;
	const char *failure = loadmodel(name, &m);
	if (!failure && (m.frames == 0 || m.vertices == 0)) {
		failure = msgnoframes;
		freefile(m.data);
	}
	if (failure) {
		printout("%s: %s\n", failure, name);
		return exitfail;
	}
	int32_t at = 0;
	char offset[32];
	printnumber(offset, sizeof offset, -lowestz(&m, &at));
	freefile(m.data);
	putline(offset);
	return stdoutok() ? exitok : exitfail;
}

// Enough digits that strtod, rounded to single precision, gives the same
// float back; 0 for either zero.
static void printnumber(char *to, size_t size, float f)
{
	if (f == 0.0f)
		(void)snprintf(to, size, "0");
	else
		(void)snprintf(to, size, "%.9g", double(f));
}

// Loads the whole file and checks its header and frames; the message of a
// failure, or null with m filled (release m->data with freefile).
static const char *loadmodel(const char *name, struct model *m)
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
		return msgalloc;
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

static const char *checktriangles(const struct model *m)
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

static void vertex(const struct model *m, int32_t f, int32_t v, float p[3])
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

static struct box framebox(const struct model *m, int32_t f)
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

static float lowestz(const struct model *m, int32_t *frame)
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

// ---------------------------------------------------------------- picture

enum { background = 0, floorline = 1, frameline = 2, shades = 16 };

// The picture: two views side by side at one scale, along y (x across, z
// up) and along x (y across, z up), with a depth buffer each.
struct picture {
	int w, h;
	unsigned char *pixels;
	float *depth;
	float scale, z0; // z0: the z of the top row
	float left[2];   // the across coordinate at each view's left edge
	int x0[2];       // each view's first column
};

static void plot(struct picture *pic, int view, float a, float z, float d,
                 unsigned char shade)
{
	int x = pic->x0[view] + int(floorf((a - pic->left[view]) * pic->scale));
	int y = int(floorf((pic->z0 - z) * pic->scale));
	if (x < 0 || x >= pic->w || y < 0 || y >= pic->h)
		return;
	size_t i = size_t(y) * size_t(pic->w) + size_t(x);
	if (d < pic->depth[i]) {
		pic->depth[i] = d;
		pic->pixels[i] = shade;
	}
}

// Fills a triangle by sampling it finely enough that no pixel inside is
// missed; the models are small, the picture 512 pixels.
static void filltriangle(struct picture *pic, int view, const float *p[3],
                         unsigned char shade)
{
	int across = view == 0 ? 0 : 1, deep = view == 0 ? 1 : 0;
	float span = 0;
	for (int i = 0; i < 3; i++) {
		const float *a = p[i], *b = p[(i + 1) % 3];
		float d = fabsf(a[across] - b[across]) + fabsf(a[2] - b[2]);
		if (d > span)
			span = d;
	}
	int steps = int(span * pic->scale * 2) + 2;
	if (steps > 4096)
		steps = 4096;
	for (int i = 0; i <= steps; i++) {
		for (int j = 0; i + j <= steps; j++) {
			float u = float(i) / float(steps);
			float v = float(j) / float(steps);
			float q[3];
			for (int k = 0; k < 3; k++)
				q[k] = p[0][k] + u * (p[1][k] - p[0][k]) +
				        v * (p[2][k] - p[0][k]);
			plot(pic, view, q[across], q[2], q[deep], shade);
		}
	}
}

// A triangle's shade from its normal: lit from the viewer and above, so
// that faces turned away read darker.
static unsigned char shadeof(const float *p[3], int view)
{
	float e1[3], e2[3], n[3];
	for (int k = 0; k < 3; k++) {
		e1[k] = p[1][k] - p[0][k];
		e2[k] = p[2][k] - p[0][k];
	}
	n[0] = e1[1] * e2[2] - e1[2] * e2[1];
	n[1] = e1[2] * e2[0] - e1[0] * e2[2];
	n[2] = e1[0] * e2[1] - e1[1] * e2[0];
	float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	if (len == 0)
		return shades;
	const float light[3] = {view == 0 ? 0.3f : -0.8f,
	                        view == 0 ? -0.8f : 0.3f, 0.5f};
	float dot = fabsf(n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) /
	        (len * 1.0198f);
	int level = int(dot * (255 - shades));
	return static_cast<unsigned char>(shades + (level > 239 ? 239 : level));
}

// False if the frame cannot be drawn: pic->pixels then says whether for
// want of memory (null) or because the frame lies at no finite place.
static bool buildpicture(const struct model *m, int32_t f, struct picture *pic)
{
	struct box b = framebox(m, f);
	for (int k = 0; k < 3; k++)
		if (!std::isfinite(b.lo[k]) || !std::isfinite(b.hi[k]))
			return false;
	float zlo = b.lo[2] < 0 ? b.lo[2] : 0, zhi = b.hi[2] > 0 ? b.hi[2] : 0;
	float xr = b.hi[0] - b.lo[0], yr = b.hi[1] - b.lo[1], zr = zhi - zlo;
	float across = xr + yr > 0 ? xr + yr : 1;
	if (zr <= 0)
		zr = 1;
	const int margin = 8;
	float scale = (maxside - 3 * margin) / across;
	if ((maxside - 2 * margin) / zr < scale)
		scale = (maxside - 2 * margin) / zr;
	// A frame so large that no scale shows it.
	if (!std::isfinite(xr) || !std::isfinite(yr) ||
	    !std::isfinite(across) || !std::isfinite(zr) ||
	    !std::isfinite(zhi) || !(scale > 0) || !std::isfinite(scale) ||
	    !std::isfinite(zhi + margin / scale))
		return false;
	pic->scale = scale;
	pic->x0[0] = margin;
	pic->x0[1] = 2 * margin + int(ceilf(xr * scale));
	pic->w = pic->x0[1] + int(ceilf(yr * scale)) + margin;
	pic->h = 2 * margin + int(ceilf(zr * scale)) + 1;
	pic->z0 = zhi + margin / scale;
	pic->left[0] = b.lo[0];
	pic->left[1] = b.lo[1];
	size_t n = size_t(pic->w) * size_t(pic->h);
	pic->pixels = static_cast<unsigned char *>(calloc(n, 1));
	pic->depth = static_cast<float *>(malloc(n * sizeof(float)));
	if (!pic->pixels || !pic->depth) {
		free(pic->pixels);
		pic->pixels = nullptr;
		return false;
	}
	for (size_t i = 0; i < n; i++)
		pic->depth[i] = INFINITY;
	for (int view = 0; view < 2; view++) {
		for (int32_t t = 0; t < m->triangles; t++) {
			const unsigned char *tri =
			        m->data + m->ofstriangles + 12 * int64_t(t);
			float v[3][3];
			const float *p[3];
			for (int k = 0; k < 3; k++) {
				vertex(m, f,
				       uint16_t(readle16(tri + 2 * size_t(k))),
				       v[k]);
				p[k] = v[k];
			}
			filltriangle(pic, view, p, shadeof(p, view));
		}
		if (m->triangles == 0)
			for (int32_t i = 0; i < m->vertices; i++) {
				float p[3];
				vertex(m, f, i, p);
				plot(pic, view, p[view == 0 ? 0 : 1], p[2],
				     p[view == 0 ? 1 : 0], 255);
			}
	}
	// The floor across both views, over the model; and a line between
	// the views.
	int floory = int(floorf(pic->z0 * scale));
	for (int x = 0; x < pic->w; x++)
		if (floory >= 0 && floory < pic->h)
			pic->pixels[size_t(floory) * size_t(pic->w) +
			            size_t(x)] = floorline;
	int between = pic->x0[1] - margin / 2;
	for (int y = 0; y < pic->h; y++)
		if (pic->pixels[size_t(y) * size_t(pic->w) + size_t(between)] ==
		    background)
			pic->pixels[size_t(y) * size_t(pic->w) +
			            size_t(between)] = frameline;
	return true;
}

static int drawframe(const char *frametext, const char *bmpfile,
                     const char *name)
{
	/* the picture must not take the model's place, nor a non-picture's */
	if (samepath(bmpfile, name)) {
		putline(msginput);
		return exitfail;
	}
	if (!mayreplacewithpicture(bmpfile)) {
		putline(msgnotbmp);
		return exitfail;
	}

	/* model */
	struct model m;
	const char *failure = loadmodel(name, &m);
	if (failure) {
		putline(failure);
		return exitfail;
	}
	long long f = strtoll(frametext, nullptr, 10);
	failure = checktriangles(&m);
	if (!failure && m.vertices == 0)
		failure = msgnoframes;
	if (!failure && (f < 0 || f >= m.frames))
		failure = msgrange;
	struct picture pic = {};
	if (!failure && !buildpicture(&m, int32_t(f), &pic))
		failure = pic.scale > 0 && !pic.pixels ? msgalloc : msgfinite;
	freefile(m.data);
	free(pic.depth);
	if (failure) {
		free(pic.pixels);
		putline(failure);
		return exitfail;
	}

	/* write picture */
	unsigned char palette[768] = {0};
	const unsigned char fixed[3][3] = {
	        {24, 28, 36}, {230, 40, 40}, {70, 76, 90}};
	memcpy(palette, fixed, sizeof fixed);
	for (int i = shades; i < 256; i++)
		for (int k = 0; k < 3; k++)
			palette[3 * i + k] = static_cast<unsigned char>(
			        60 + (i - shades) * 195 / (255 - shades));
	FILE *fh = openoutput(bmpfile);
	if (!fh) {
		free(pic.pixels);
		putline(msgcreatepicture);
		return exitfail;
	}
	bool ok = writebmp(fh, pic.pixels, pic.w, pic.h, palette);
	ok = closeoutput(fh, ok);
	free(pic.pixels);
	if (!ok) {
		putline(msgwritepicture);
		return exitfail;
	}
	return exitok;
}
