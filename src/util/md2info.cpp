// md2info: list the frames of MD2 models, tell the z offset that puts a
// model on the floor, or draw one frame as a picture.
//
//   md2info <model.md2>...
//   md2info -z <model.md2>
//   md2info -b <frame>|<first>-<last> <picture.bmp> <model.md2>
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
        "md2info -b <frame>|<first>-<last> <picture.bmp> <model.md2>";
static const char *const msgversion = "md2info " TOOLS_VERSION;
static const char *const msgnoframes = "Model has no frames";
static const char *const msgrange = "Frame out of range in model";
static const char *const msgfinite =
        "Frame lies at no finite place: no picture written";
static const char *const msginput =
        "Picture file is the model: no picture written";
static const char *const msgnotframe =
        "Frame must be a number or <first>-<last>";
static const char *const msgpattern =
        "Picture name needs one %d for a range of frames";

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

// Frames as "7" or "0-39"; false if the text is neither. A number too
// large for any model stays one past every frame.
static bool parseframes(const char *text, int64_t *first, int64_t *last,
                        bool *range)
{
	int64_t n[2] = {0, 0};
	int parts = 0;
	bool negative = *text == '-';
	const char *c = negative ? text + 1 : text;
	while (parts < 2) {
		if (*c < '0' || *c > '9')
			return false;
		for (; *c >= '0' && *c <= '9'; c++)
			if (n[parts] <= INT32_MAX)
				n[parts] = 10 * n[parts] + (*c - '0');
		parts++;
		if (*c == 0)
			break;
		if (*c != '-' || negative || parts == 2)
			return false;
		c++;
	}
	*range = parts == 2;
	*first = negative ? -n[0] : n[0];
	*last = *range ? n[1] : *first;
	return !*range || *first <= *last;
}

// A range's picture name holds %d once, for the frame number.
static bool onepattern(const char *pattern)
{
	const char *at = strstr(pattern, "%d");
	return at && !strstr(at + 2, "%d");
}

// The picture of frame f: a single frame's name as it is.
static void picturename(const char *pattern, bool range, int64_t f, char *to,
                        size_t size)
{
	const char *at = range ? strstr(pattern, "%d") : nullptr;
	if (!at)
		(void)snprintf(to, size, "%s", pattern);
	else
		(void)snprintf(to, size, "%.*s%lld%s", int(at - pattern),
		               pattern, static_cast<long long>(f), at + 2);
}

// One picture per frame, all at one scale. Everything that can be known
// before the first picture is checked first; a failure after it leaves the
// pictures already written.
static int drawframe(const char *frametext, const char *bmpfile,
                     const char *name)
{
	/* arguments */
	int64_t first = 0, last = 0;
	bool range = false;
	if (!parseframes(frametext, &first, &last, &range)) {
		putline(msgnotframe);
		return exitfail;
	}
	if (range && !onepattern(bmpfile)) {
		putline(msgpattern);
		return exitfail;
	}

	/* model */
	struct model m;
	const char *failure = loadmodel(name, &m);
	if (failure) {
		putline(failure);
		return exitfail;
	}
	failure = checktriangles(&m);
	if (!failure && (m.frames == 0 || m.vertices == 0))
		failure = msgnoframes;
	if (!failure && (first < 0 || last >= m.frames))
		failure = msgrange;

	/* the pictures must not take the model's place, nor a non-picture's */
	size_t size = strlen(bmpfile) + 24;
	char *path = static_cast<char *>(malloc(size));
	if (!failure && !path)
		failure = msgmodelalloc;
	for (int64_t f = first; !failure && f <= last; f++) {
		picturename(bmpfile, range, f, path, size);
		if (samepath(path, name))
			failure = msginput;
		else if (!mayreplacewithpicture(path))
			failure = msgnotbmp;
		else if (!drawable(&m, int32_t(f)))
			failure = msgfinite;
	}
	struct picture pic = {};
	if (!failure && planpicture(&m, &pic) != pictureok)
		failure = msgmodelalloc; // a frame in range is finite

	/* write pictures */
	unsigned char palette[768];
	picturepalette(palette);
	for (int64_t f = first; !failure && f <= last; f++) {
		picturename(bmpfile, range, f, path, size);
		if (drawpicture(&m, int32_t(f), &pic) != pictureok) {
			failure = msgfinite;
			break;
		}
		FILE *fh = openoutput(path);
		if (!fh) {
			failure = msgcreatepicture;
			break;
		}
		bool ok = writebmp(fh, pic.pixels, pic.w, pic.h, palette);
		if (!closeoutput(fh, ok))
			failure = msgwritepicture;
	}
	freepicture(&pic);
	free(path);
	freefile(m.data);
	if (failure) {
		putline(failure);
		return exitfail;
	}
	return exitok;
}
