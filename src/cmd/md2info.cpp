// md2info: list the frames of MD2 models, tell the z offset that puts a
// model on the floor, or draw one frame as a picture.
//
//   md2info <model.md2>...
//   md2info -z [-a <animation>|-a <first>-<last>] [-h <height>] <model.md2>...
//   md2info -b <frame>|<first>-<last> <picture.bmp> <model.md2>
//
// The models are read by src/md2/model.cpp, the pictures drawn by
// src/md2/picture.cpp.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../io/bmp.h"
#include "../io/le.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../md2/model.h"
#include "../md2/picture.h"
#include "../platform/platform.h"

static const char *const msgusage1 = "md2info <model.md2>...";
static const char *const msgusage2 =
        "md2info -z [-a <animation>|-a <first>-<last>] [-h <height>] "
        "<model.md2>...";
static const char *const msgusage3 =
        "md2info -b <frame>|<first>-<last> <picture.bmp> <model.md2>";
static const char *const msgversion = "md2info " TOOLS_VERSION;
static const char *const msgnoframes = "Model has no frames";
static const char *const msgrange = "Frame out of range in model";
static const char *const msgnoanimation = "Model has no such animation";
static const char *const msgnotfinite = "Offset to the floor is not finite";
static const char *const msgheight = "Floor height is not a finite number";
static const char *const msgbackwards = "Frame range runs backwards";
static const char *const msgfinite =
        "Frame lies at no finite place: no picture written";
static const char *const msginput =
        "Picture file is the model: no picture written";
static const char *const msgnotframe =
        "Frame must be a number or <first>-<last>";
static const char *const msgpattern =
        "Picture name needs one %d for a range of frames";

enum { exitok = 0, exitfail = 1 };

// The frames that count for the floor: all, a range, or an animation.
struct choice {
	const char *animation; // null for a range
	int64_t first, last;   // last -1: every frame
	float height;
};

// The lowest point of a set of frames: the lowest z and the first frame
// that has it. A frame at no finite place among them leaves the set
// without one, whatever the order of the frames; bad names the first.
struct lowest {
	float z;
	int32_t at, bad;
};

static int listfiles(int n, char **names);
static void listskins(const struct model *m);
static void listanimations(const struct model *m, const float *low);
static void printsummary(const struct model *m, const float *low,
                         const char *name);
static int printoffsets(int argc, char **argv);
static bool parsechoice(int *argc, char ***argv, struct choice *c);
static const char *chosenoffset(const struct model *m, const struct choice *c,
                                float *offset);
static void addframe(struct lowest *l, int32_t f, float z);
static float framelow(const struct model *m, int32_t f);
static int drawframe(const char *frametext, const char *bmpfile,
                     const char *name);
static void printnumber(char *to, size_t size, float f);
static void usage(void);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (helporversion(argc, argv, usage, msgversion))
		return exitok;
	if (argc >= 3 && strcmp(argv[1], "-z") == 0)
		return printoffsets(argc - 2, argv + 2);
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

// Per file: a header line, a line per skin, a line per frame (index, name,
// box), a line per animation and a summary line naming the file; a file
// that cannot be listed gets one line naming it. Each frame's box is taken
// once.
static int listfiles(int n, char **names)
{
	int status = exitok;
	for (int f = 0; f < n; f++) {
		struct model m;
		const char *failure = loadmodel(names[f], &m);
		float *low = nullptr;
		if (!failure)
			failure = checkskins(&m);
		if (!failure && m.frames > 0) {
			low = static_cast<float *>(
			        malloc(size_t(m.frames) * sizeof *low));
			if (!low)
				failure = msgmodelalloc;
		}
		if (failure) {
			freefile(m.data);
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
		listskins(&m);
		for (int32_t i = 0; i < m.frames; i++) {
			struct box b = framebox(&m, i);
			low[i] = boxfinite(&b) ? b.lo[2] : NAN;
			char name[17];
			printout("%d %s %f %f %f %f %f %f\n", i,
			         framename(&m, i, name) ? name : "-",
			         double(b.lo[0]), double(b.lo[1]),
			         double(b.lo[2]), double(b.hi[0]),
			         double(b.hi[1]), double(b.hi[2]));
		}
		listanimations(&m, low);
		printsummary(&m, low, names[f]);
		free(low);
		freefile(m.data);
	}
	// The listing is the result: one that did not reach its reader is a
	// failed run.
	if (!stdoutok())
		status = exitfail;
	return status;
}

// Each skin's name as it stands in its 64 bytes, up to a NUL if it has
// one, in quotes: a quote, a backslash and bytes other than printable
// ASCII written as C writes them (\", \\, \xhh).
static void listskins(const struct model *m)
{
	for (int32_t s = 0; s < m->skins; s++) {
		const unsigned char *field = skinfield(m, s);
		char text[md2skinsize * 4 + 1];
		char *p = text;
		for (int k = 0; k < md2skinsize && field[k]; k++) {
			unsigned char c = field[k];
			if (c == '"' || c == '\\') {
				*p++ = '\\';
				*p++ = char(c);
			} else if (c >= ' ' && c < 0x7f) {
				*p++ = char(c);
			} else {
				p += snprintf(p, 5, "\\x%02x", c);
			}
		}
		*p = 0;
		printout("skin %d \"%s\"\n", s, text);
	}
}

// One line per run of frames whose names differ only in their trailing
// digits, with its lowest point.
static void listanimations(const struct model *m, const float *low)
{
	int32_t first = 0;
	while (first < m->frames) {
		char name[17], next[17];
		int len = animationlength(name, framename(m, first, name));
		struct lowest l = {0, -1, -1};
		int32_t last = first;
		for (;;) {
			addframe(&l, last, low[last]);
			if (last + 1 == m->frames)
				break;
			int nlen = animationlength(
			        next, framename(m, last + 1, next));
			if (nlen != len || memcmp(next, name, size_t(len)) != 0)
				break;
			last++;
		}
		name[len] = 0;
		printout("animation %s frames %d-%d, ", len ? name : "-", first,
		         last);
		if (m->vertices > 0 && l.bad < 0)
			printout("lowest z %f in frame %d\n", double(l.z),
			         l.at);
		else
			printout("no lowest point\n");
		first = last + 1;
	}
}

static void printsummary(const struct model *m, const float *low,
                         const char *name)
{
	struct lowest l = {0, -1, -1};
	for (int32_t i = 0; i < m->frames; i++)
		addframe(&l, i, low[i]);
	char frame[17];
	if (m->frames <= 0 || m->vertices <= 0) {
		printout("no vertices: no lowest point: %s\n", name);
	} else if (l.bad >= 0) {
		(void)framename(m, l.bad, frame);
		printout("frame %d \"%s\" lies at no finite place: no lowest "
		         "point: %s\n",
		         l.bad, frame, name);
	} else {
		(void)framename(m, l.at, frame);
		char offset[32];
		printnumber(offset, sizeof offset, -l.z);
		printout("lowest z %f in frame %d \"%s\", frame 0 %f; offset "
		         "to the floor %s: %s\n",
		         double(l.z), l.at, frame, double(low[0]), offset,
		         name);
	}
}

static void addframe(struct lowest *l, int32_t f, float z)
{
	if (std::isnan(z)) {
		if (l->bad < 0)
			l->bad = f;
	} else if (l->at < 0 || z < l->z) {
		l->z = z;
		l->at = f;
	}
}

// The lowest z of frame f, NaN where the frame lies at no finite place.
static float framelow(const struct model *m, int32_t f)
{
	struct box b = framebox(m, f);
	return boxfinite(&b) ? b.lo[2] : NAN;
}

// The offset alone, for FRAMENUDGE's command line; with several models,
// each offset followed by a blank and the model's name.
static int printoffsets(int argc, char **argv)
{
	struct choice c = {nullptr, 0, -1, 0};
	if (!parsechoice(&argc, &argv, &c)) {
		usage();
		return exitfail;
	}
	if (c.first > c.last && c.last >= 0) {
		putline(msgbackwards);
		return exitfail;
	}
	if (!std::isfinite(c.height)) {
		putline(msgheight);
		return exitfail;
	}
	int status = exitok;
	for (int i = 0; i < argc; i++) {
		struct model m;
		float offset = 0;
		const char *failure = loadmodel(argv[i], &m);
		if (!failure)
			failure = chosenoffset(&m, &c, &offset);
		freefile(m.data);
		if (failure) {
			printout("%s: %s\n", failure, argv[i]);
			status = exitfail;
			continue;
		}
		char text[32];
		printnumber(text, sizeof text, offset);
		if (argc == 1)
			putline(text);
		else
			printout("%s %s\n", text, argv[i]);
	}
	return stdoutok() ? status : exitfail;
}

// A whole decimal number, or -1; one past the largest frame index stands
// for any larger number.
static int64_t wholenumber(const char *from, const char *to)
{
	if (to == from)
		return -1;
	int64_t n = 0;
	for (const char *p = from; p < to; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		n = 10 * n + (*p - '0');
		if (n > INT32_MAX)
			n = int64_t(INT32_MAX) + 1;
	}
	return n;
}

// The -a and -h options, each at most once, before the models; false if
// they are wrong or no model follows. A height that is not a number is
// left NaN for the caller to report.
static bool parsechoice(int *argc, char ***argv, struct choice *c)
{
	bool animation = false, height = false;
	while (*argc >= 2 && (*argv)[0][0] == '-') {
		const char *option = (*argv)[0], *value = (*argv)[1];
		if (strcmp(option, "-a") == 0 && !animation) {
			animation = true;
			const char *dash = strchr(value, '-');
			int64_t first = dash ? wholenumber(value, dash) : -1;
			int64_t last = dash
			        ? wholenumber(dash + 1, dash + strlen(dash))
			        : -1;
			if (first >= 0 && last >= 0) {
				c->first = first;
				c->last = last;
			} else {
				c->animation = value;
			}
		} else if (strcmp(option, "-h") == 0 && !height) {
			height = true;
			char *end = nullptr;
			double h = strtod(value, &end);
			c->height = *value && !*end && fabs(h) <= FLT_MAX
			        ? float(h)
			        : NAN;
		} else {
			return false;
		}
		*argc -= 2;
		*argv += 2;
	}
	return *argc >= 1 && (*argv)[0][0] != '-';
}

// The offset that puts the lowest point of the chosen frames at the floor
// height; the message of a failure, or null.
static const char *chosenoffset(const struct model *m, const struct choice *c,
                                float *offset)
{
	if (m->frames == 0 || m->vertices == 0)
		return msgnoframes;
	struct lowest l = {0, -1, -1};
	if (c->animation) {
		for (int32_t f = 0; f < m->frames; f++) {
			char name[17];
			int len = animationlength(name, framename(m, f, name));
			name[len] = 0;
			if (strcmp(len ? name : "-", c->animation) == 0)
				addframe(&l, f, framelow(m, f));
		}
		if (l.at < 0 && l.bad < 0)
			return msgnoanimation;
	} else {
		int64_t last = c->last < 0 ? m->frames - 1 : c->last;
		if (last >= m->frames)
			return msgrange;
		for (int64_t f = c->first; f <= last; f++)
			addframe(&l, int32_t(f), framelow(m, int32_t(f)));
	}
	double off = double(c->height) - double(l.z);
	if (l.bad >= 0 || !(fabs(off) <= FLT_MAX))
		return msgnotfinite;
	*offset = float(off);
	return nullptr;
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
		// A name expanded from a pattern (argument 3) is never the
		// intended output.
		FILE *fh = fromwildcard(3) ? nullptr : openoutput(path);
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
