// md2info: list the frames of MD2 models, tell the z offset that puts a
// model on the floor, or draw one frame as a picture.
//
//   md2info <model.md2>...
//   md2info -z <model.md2>
//   md2info -b <frame> <picture.bmp> <model.md2>
//
// The models are read by src/md2/model.cpp, the pictures drawn by
// src/md2/picture.cpp.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../io/bmp.h"
#include "../io/le.h"
#include "../io/stream.h"
#include "../md2/model.h"
#include "../md2/picture.h"
#include "../platform/platform.h"

static const char *const msgusage1 = "md2info <model.md2>...";
static const char *const msgusage2 = "md2info -z <model.md2>";
static const char *const msgusage3 =
        "md2info -b <frame> <picture.bmp> <model.md2>";
static const char *const msgversion = "md2info " TOOLS_VERSION;
static const char *const msgnoframes = "Model has no frames";
static const char *const msgrange = "Frame out of range in model";
static const char *const msgfinite =
        "Frame lies at no finite place: no picture written";
static const char *const msginput =
        "Picture file is the model: no picture written";

enum { exitok = 0, exitfail = 1 };

static int listfiles(int n, char **names);
static int printoffset(const char *name);
static int drawframe(const char *frametext, const char *bmpfile,
                     const char *name);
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
		failure = pic.scale > 0 && !pic.pixels ? msgmodelalloc
		                                       : msgfinite;
	freefile(m.data);
	free(pic.depth);
	if (failure) {
		free(pic.pixels);
		putline(failure);
		return exitfail;
	}

	/* write picture */
	unsigned char palette[768];
	picturepalette(palette);
	// A name expanded from a pattern (argument 3) is never the intended
	// output.
	FILE *fh = fromwildcard(3) ? nullptr : openoutput(bmpfile);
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
