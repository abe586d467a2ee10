// md2info: list the frames of MD2 models, tell the z offset that puts a
// model on the floor, or draw frames as pictures.
//
//   md2info <model.md2>...
//   md2info -z [-a <animation>|<frame>|<first>-<last>] [-h <height>]
//           <model.md2>...
//   md2info -b <frame>|<first>-<last> [-s] <picture.bmp> <model.md2>
//
// Options may stand anywhere among the names; "--" ends them. The models
// are read by src/md2/model.cpp, the pictures drawn by src/md2/picture.cpp.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../base/digits.h"
#include "../io/bmp.h"
#include "../io/pattern.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../md2/model.h"
#include "../md2/picture.h"
#include "../platform/platform.h"

static const char *const msgusage1 = "md2info <model.md2>...";
static const char *const msgusage2 =
        "md2info -z [-a <animation>|<frame>|<first>-<last>] [-h <height>] "
        "<model.md2>...";
static const char *const msgusage3 =
        "md2info -b <frame>|<first>-<last> [-s] <picture.bmp> <model.md2>";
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

// The command line: what to do, the option values as given and the names.
struct md2options {
	bool offset, ownscale;
	const char *choice;  // -a
	const char *height;  // -h
	const char *picture; // -b's frames
	char **names;
	int nnames;
	int picturearg; // argv index of names[0], -b's picture
};

// The frames that count for the floor: a range, or an animation.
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

static bool parseargs(int argc, char **argv, struct md2options *o);
static int listfiles(int n, char **names);
static void listskins(const struct model *m);
static void listanimations(const struct model *m, const float *low);
static void printsummary(const struct model *m, const float *low,
                         const struct zparts *z, const char *name);
static int printoffsets(const struct md2options *o);
static bool parsechoice(const struct md2options *o, struct choice *c);
static const char *chosenoffset(const struct model *m, const struct choice *c,
                                float *offset);
static bool flooroffset(const struct zparts *z, int32_t n, float height,
                        float *offset);
static void addframe(struct lowest *l, int32_t f, float z);
static int drawframes(const struct md2options *o);
static void printnumber(char *to, size_t size, float f);
static void usage(void);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (helporversion(argc, argv, usage, msgversion))
		return exitok;
	struct md2options o = {};
	if (!parseargs(argc, argv, &o)) {
		usage();
		free(o.names);
		return exitfail;
	}
	int status;
	if (o.offset)
		status = printoffsets(&o);
	else if (o.picture)
		status = drawframes(&o);
	else
		status = listfiles(o.nnames, o.names);
	free(o.names);
	return status;
}

static void usage(void)
{
	putline(msgusage1);
	putline(msgusage2);
	putline(msgusage3);
}

// Each option at most once; -a and -h only with -z, -s only with -b, and
// not -z with -b; at least one model, and with -b exactly a picture and a
// model. False for a wrong command line.
static bool parseargs(int argc, char **argv, struct md2options *o)
{
	o->names = static_cast<char **>(calloc(size_t(argc), sizeof(char *)));
	if (!o->names)
		return false;
	bool optionsend = false;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (optionsend || a[0] != '-' || a[1] == '\0') {
			if (o->nnames == 0)
				o->picturearg = i;
			o->names[o->nnames++] = argv[i];
			continue;
		}
		if (strcmp(a, "--") == 0) {
			optionsend = true;
			continue;
		}
		if (strcmp(a, "-z") == 0 && !o->offset) {
			o->offset = true;
			continue;
		}
		if (strcmp(a, "-s") == 0 && !o->ownscale) {
			o->ownscale = true;
			continue;
		}
		const char **value = nullptr;
		if (strcmp(a, "-a") == 0)
			value = &o->choice;
		else if (strcmp(a, "-h") == 0)
			value = &o->height;
		else if (strcmp(a, "-b") == 0)
			value = &o->picture;
		if (!value || *value || i + 1 == argc)
			return false;
		*value = argv[++i];
	}
	if (o->nnames < 1 || (o->offset && o->picture))
		return false;
	if ((o->choice || o->height) && !o->offset)
		return false;
	if (o->ownscale && !o->picture)
		return false;
	return !o->picture || o->nnames == 2;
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
		struct zparts *z = nullptr;
		if (!failure)
			failure = checkskins(&m);
		if (!failure && m.frames > 0) {
			low = static_cast<float *>(
			        calloc(size_t(m.frames), sizeof *low));
			z = static_cast<struct zparts *>(
			        malloc(size_t(m.frames) * sizeof *z));
			if (!low || !z)
				failure = msgmodelalloc;
		}
		if (failure) {
			free(low);
			free(z);
			freefile(m.data);
			printout("%s: %s\n", failure, escaped(names[f]));
			status = exitfail;
			continue;
		}
		printout(
		        "md2 version %d, %d frames, %d vertices, %d triangles, "
		        "%d skins %dx%d, frame size %d, %lld bytes: %s\n",
		        m.version, m.frames, m.vertices, m.triangles, m.skins,
		        m.skinwidth, m.skinheight, m.framesize,
		        static_cast<long long>(m.len), escaped(names[f]));
		listskins(&m);
		for (int32_t i = 0; i < m.frames; i++) {
			struct box b = framebox(&m, i, &z[i]);
			low[i] = boxfinite(&b) ? b.lo[2] : NAN;
			char name[17];
			printout("%d %s %f %f %f %f %f %f\n", i,
			         framename(&m, i, name) ? name : "-",
			         double(b.lo[0]), double(b.lo[1]),
			         double(b.lo[2]), double(b.hi[0]),
			         double(b.hi[1]), double(b.hi[2]));
		}
		listanimations(&m, low);
		printsummary(&m, low, z, names[f]);
		free(low);
		free(z);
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

// One line per animation, with its lowest point.
static void listanimations(const struct model *m, const float *low)
{
	int32_t first = 0;
	while (first < m->frames) {
		char name[17];
		int32_t last = animationrun(m, first, name);
		struct lowest l = {0, -1, -1};
		for (int32_t f = first; f <= last; f++)
			addframe(&l, f, low[f]);
		printout("animation %s frames %d-%d, ", name, first, last);
		if (m->vertices > 0 && l.bad < 0)
			printout("lowest z %f in frame %d\n", double(l.z),
			         l.at);
		else
			printout("no lowest point\n");
		first = last + 1;
	}
}

static void printsummary(const struct model *m, const float *low,
                         const struct zparts *z, const char *name)
{
	struct lowest l = {0, -1, -1};
	for (int32_t i = 0; i < m->frames; i++)
		addframe(&l, i, low[i]);
	char frame[17];
	float offset = 0;
	if (m->frames <= 0 || m->vertices <= 0) {
		printout("no vertices: no lowest point: %s\n", escaped(name));
	} else if (l.bad >= 0) {
		(void)framename(m, l.bad, frame);
		printout("frame %d \"%s\" lies at no finite place: no lowest "
		         "point: %s\n",
		         l.bad, frame, escaped(name));
	} else if (!flooroffset(z, m->frames, 0, &offset)) {
		(void)framename(m, l.at, frame);
		printout("lowest z %f in frame %d \"%s\", frame 0 %f; no "
		         "finite offset to the floor: %s\n",
		         double(l.z), l.at, frame, double(low[0]),
		         escaped(name));
	} else {
		(void)framename(m, l.at, frame);
		char text[32];
		printnumber(text, sizeof text, offset);
		printout("lowest z %f in frame %d \"%s\", frame 0 %f; offset "
		         "to the floor %s: %s\n",
		         double(l.z), l.at, frame, double(low[0]), text,
		         escaped(name));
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

// The offset alone, for FRAMENUDGE's command line; with several models,
// each offset followed by a blank and the model's name.
static int printoffsets(const struct md2options *o)
{
	struct choice c = {nullptr, 0, -1, 0};
	if (!parsechoice(o, &c))
		return exitfail;
	int status = exitok;
	for (int i = 0; i < o->nnames; i++) {
		const char *name = o->names[i];
		struct model m;
		float offset = 0;
		const char *failure = loadmodel(name, &m);
		if (!failure)
			failure = chosenoffset(&m, &c, &offset);
		if (failure == msgrange)
			printout("%s: frames 0 to %d: %s\n", failure,
			         m.frames - 1, escaped(name));
		else if (failure)
			printout("%s: %s\n", failure, escaped(name));
		freefile(m.data);
		if (failure) {
			status = exitfail;
			continue;
		}
		char text[32];
		printnumber(text, sizeof text, offset);
		if (o->nnames == 1)
			putline(text);
		else
			printout("%s %s\n", text, escaped(name));
	}
	return stdoutok() ? status : exitfail;
}

// A whole decimal number, or -1; one past the largest frame index stands
// for any larger number.
static int64_t wholenumber(const char *from, const char *to)
{
	int64_t n;
	if (scandigits(from, INT32_MAX, &n) != to)
		return -1;
	return n > INT32_MAX ? int64_t(INT32_MAX) + 1 : n;
}

// The -a and -h values: a frame ("7"), a range ("0-39") or else an
// animation's name; a height finite in single precision. False, with the
// line said, where one is wrong.
static bool parsechoice(const struct md2options *o, struct choice *c)
{
	const char *value = o->choice;
	if (value) {
		const char *dash = strchr(value, '-');
		const char *end = value + strlen(value);
		int64_t first = wholenumber(value, dash ? dash : end);
		int64_t last = dash ? wholenumber(dash + 1, end) : first;
		if (first >= 0 && last >= 0) {
			c->first = first;
			c->last = last;
		} else {
			c->animation = value;
		}
		if (!c->animation && first > last) {
			printout("%s: %s\n", msgbackwards, escaped(value));
			return false;
		}
	}
	if (o->height) {
		char *end = nullptr;
		double h = strtod(o->height, &end);
		if (!*o->height || *end || !(fabs(h) <= FLT_MAX)) {
			printout("%s: %s\n", msgheight, escaped(o->height));
			return false;
		}
		c->height = float(h);
	}
	return true;
}

// The offset that puts the lowest point of the chosen frames at the floor
// height; the message of a failure, or null.
static const char *chosenoffset(const struct model *m, const struct choice *c,
                                float *offset)
{
	if (m->frames == 0 || m->vertices == 0)
		return msgnoframes;
	int64_t first = c->first, last = c->last < 0 ? m->frames - 1 : c->last;
	if (!c->animation && last >= m->frames)
		return msgrange;
	struct zparts *z = static_cast<struct zparts *>(
	        malloc(size_t(m->frames) * sizeof *z));
	if (!z)
		return msgmodelalloc;
	int32_t n = 0;
	bool bad = false;
	for (int32_t f = 0; f < m->frames;) {
		int32_t end = f;
		bool chosen = f >= first && f <= last;
		if (c->animation) {
			char name[17];
			end = animationrun(m, f, name);
			chosen = strcmp(name, c->animation) == 0;
		}
		for (; chosen && f <= end; f++) {
			struct box b = framebox(m, f, &z[n++]);
			bad = bad || !boxfinite(&b);
		}
		f = end + 1;
	}
	const char *failure = nullptr;
	if (n == 0)
		failure = msgnoanimation;
	else if (bad || !flooroffset(z, n, c->height, offset))
		failure = msgnotfinite;
	free(z);
	return failure;
}

// The lowest point of the frames once the offset is added to their
// translations.
static float lowestafter(const struct zparts *z, int32_t n, float offset)
{
	float low = nudgedlow(&z[0], offset);
	for (int32_t f = 1; f < n; f++) {
		float v = nudgedlow(&z[f], offset);
		low = v < low ? v : low;
	}
	return low;
}

// Floats as unsigned numbers in the order of their values (-0 just below
// +0), so that a search can step through them.
static uint32_t floatkey(float f)
{
	uint32_t b;
	memcpy(&b, &f, sizeof b);
	return b >> 31 ? ~b : b | 0x80000000u;
}

static float keyfloat(uint32_t k)
{
	uint32_t b = k >> 31 ? k & 0x7fffffffu : ~k;
	float f;
	memcpy(&f, &b, sizeof f);
	return f;
}

static bool meets(const struct zparts *z, int32_t n, float bound, bool above,
                  uint64_t key)
{
	float v = lowestafter(z, n, keyfloat(uint32_t(key)));
	return above ? v > bound : v >= bound;
}

// The first offset key from lo to hi whose lowest point is at or above the
// bound (strictly above, where `above`), or hi + 1. The lowest point never
// falls as the offset grows: each addition rounds monotonically. The
// answer is nearly always a few floats from the guess, so the search looks
// there first, and through the whole range only when it is not there.
static uint64_t firstkey(const struct zparts *z, int32_t n, float bound,
                         bool above, uint64_t lo, uint64_t hi, uint64_t guess)
{
	const uint64_t near = 256;
	uint64_t from = guess > lo + near ? guess - near : lo;
	uint64_t to = guess + near < hi ? guess + near : hi;
	if ((from == lo || !meets(z, n, bound, above, from)) &&
	    meets(z, n, bound, above, to)) {
		lo = from;
		hi = to;
	}
	uint64_t end = hi + 1;
	while (lo < end) {
		uint64_t mid = lo + (end - lo) / 2;
		if (meets(z, n, bound, above, mid))
			end = mid;
		else
			lo = mid + 1;
	}
	return lo;
}

// The offset that, added by FRAMENUDGE to every translation, puts the
// lowest point of the frames at the floor height or the least above it
// that any single-precision offset gives: 0 where the model stands there
// already; else, of the offsets that put it there, the one nearest the
// difference of the two heights. The model moved by it gets 0, unless the
// offset's floats were coarser than those it lands among (a translation far
// from the floor): then the moved model, whose translations now lie near
// the floor, can be brought closer once more. False where no finite offset
// puts the lowest point at a finite place there.
static bool flooroffset(const struct zparts *z, int32_t n, float height,
                        float *offset)
{
	uint64_t lo = floatkey(-FLT_MAX), hi = floatkey(FLT_MAX);
	float now = lowestafter(z, n, 0);
	// Past the largest float no offset brings the point to the floor.
	double diff = double(height) - double(now);
	if (!(fabs(diff) <= FLT_MAX))
		return false;
	uint64_t guess = floatkey(float(diff));
	uint64_t first = firstkey(z, n, height, false, lo, hi, guess);
	if (first > hi)
		return false;
	float best = lowestafter(z, n, keyfloat(uint32_t(first)));
	if (!std::isfinite(best))
		return false;
	if (now == best) {
		*offset = 0;
		return true;
	}
	uint64_t last = firstkey(z, n, best, true, first, hi, first) - 1;
	uint64_t pick = guess < first ? first : guess;
	*offset = keyfloat(uint32_t(pick > last ? last : pick));
	return true;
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
		c = scandigits(c, INT32_MAX, &n[parts]);
		if (!c)
			return false;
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

// The picture of frame f: a range's name made from its pattern, a single
// frame's name as it is. Null where no memory can be had.
static char *picturename(const char *pattern, bool range, int64_t f)
{
	if (range)
		return patternname(pattern, static_cast<long long>(f));
	char *name = static_cast<char *>(malloc(strlen(pattern) + 1));
	if (name)
		memcpy(name, pattern, strlen(pattern) + 1);
	return name;
}

// One picture per frame, all at one scale, or each at its own with -s.
// Everything that can be known before the first picture is checked first;
// a failure after it leaves the pictures already written.
static int drawframes(const struct md2options *o)
{
	/* arguments */
	const char *bmpfile = o->names[0], *name = o->names[1];
	int64_t first = 0, last = 0;
	bool range = false;
	if (!parseframes(o->picture, &first, &last, &range)) {
		printout("%s: %s\n", msgnotframe, escaped(o->picture));
		return exitfail;
	}
	if (range && patternnumbers(bmpfile) != 1) {
		printout("%s: %s\n", msgpattern, escaped(bmpfile));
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
	if (!failure && (first < 0 || last >= m.frames)) {
		printout("%s: frames 0 to %d\n", msgrange, m.frames - 1);
		freefile(m.data);
		return exitfail;
	}

	/* the pictures must not take the model's place, nor a non-picture's */
	for (int64_t f = first; !failure && f <= last; f++) {
		char *path = picturename(bmpfile, range, f);
		if (!path)
			failure = msgmodelalloc;
		else if (samepath(path, name))
			failure = msginput;
		else if (!mayreplacewithpicture(path))
			failure = msgnotbmp;
		else if (!drawable(&m, int32_t(f)))
			failure = msgfinite;
		free(path);
	}
	struct picture pic = {};
	if (!failure && !o->ownscale && planpicture(&m, -1, &pic) != pictureok)
		failure = msgmodelalloc; // a frame in range is finite

	/* write pictures */
	unsigned char palette[768];
	picturepalette(palette);
	for (int64_t f = first; !failure && f <= last; f++) {
		if (o->ownscale) {
			if (planpicture(&m, int32_t(f), &pic) != pictureok) {
				failure = msgmodelalloc;
				break;
			}
		}
		if (drawpicture(&m, int32_t(f), &pic) != pictureok) {
			failure = msgfinite;
			break;
		}
		char *path = picturename(bmpfile, range, f);
		// A name expanded from a pattern is never the intended output.
		FILE *fh = !path || fromwildcard(o->picturearg)
		        ? nullptr
		        : openoutput(path);
		free(path);
		if (!fh) {
			failure = msgcreatepicture;
			break;
		}
		bool ok = writebmp(fh, pic.pixels, pic.w, pic.h, palette);
		if (!closeoutput(fh, ok))
			failure = msgwritepicture;
	}
	freepicture(&pic);
	freefile(m.data);
	if (failure) {
		putline(failure);
		return exitfail;
	}
	return exitok;
}
