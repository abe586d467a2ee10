// tilekvx: tiles of art files as KVX voxel models, a whole set in one run.
//
// Each model is the grid of tilestack's VOX of the tile at the given depth,
// in the same axes: x the slice, y the tile's column, z its row from the
// top. Index 255 is empty space, any other index a voxel of that colour.
// The KVX file is written by src/kvx.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../art/artfile.h"
#include "../io/le.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../kvx/kvx.h"
#include "../platform/platform.h"

// The art file's own lines are in artfile.h, shared with tilestack.
static const char *const msgusage =
        "tilekvx [-q] [-d depth] [-p palette.dat] [-o pattern] "
        "[-b | -P x,y,z] [-D defs.def] <tiles> <artfile.art>...";
static const char *const msgversion = "tilekvx " TOOLS_VERSION;
static const char *const msgdepth = "Depth must be from 1 to 256";
static const char *const msgpivot =
        "Pivot must lie within 8388607 voxels of the origin";
static const char *const msgshortpalette =
        "Palette file is shorter than 768 bytes";
static const char *const msgnod =
        "Output pattern has no %d, and more than one tile is asked for";
static const char *const msgpercent =
        "Output pattern has a % followed by neither d nor %";
static const char *const msgquote =
        "Output pattern has a double quote, which a definition line "
        "cannot hold";
static const char *const msgdefsinput =
        "Definitions file is an input file: nothing written";
static const char *const msgdefsmodel =
        "Definitions file is a model of this run: no definitions written";
static const char *const msgdefscreate = "Could not create definitions file";
static const char *const msgdefswrite = "Failure writing definitions file";
// Per-tile lines, after the tile's number and ": ".
static const char *const msgunheld = "held by no art file";
static const char *const fmttwice = "held by both %s and %s";
static const char *const msgempty = "empty, no model";
static const char *const msgnegative = "Tile size is negative";
static const char *const fmttoolarge =
        "Tile is %dx%d, larger than a KVX holds (256 wide, 255 high)";
static const char *const fmtplane =
        "An x plane takes %ld bytes, past the 65535 that a KVX's 16-bit "
        "offsets reach";
static const char *const msginput = "Output file is an input file";
static const char *const msgcreate = "Could not create output file";
static const char *const msgwrite = "Failure writing output file";
static const char *const fmtmodel = "%dx%dx%d, %lld voxels";

enum { exitok = 0, exitfail = 1 };

enum {
	maxdepth = kvxmaxx,
	maxwidth = kvxmaxy,
	maxheight = kvxmaxz,
	empty = kvxempty,
	maxentries = 256, // lines held back until their models are in place
};

enum { pivotcentre, pivotbottom, pivotgiven };

struct options {
	bool quiet;
	int depth;
	const char *palette;
	const char *pattern;
	int pivotmode;
	int32_t pivot[3]; // with -P, in 1/256 voxel
	const char *defs;
	const char *tiles;
	char **arts;
	int narts;
	int patternarg, defsarg; // where -o's and -D's values stand, or 0
};

// A range of tile numbers, both ends included.
struct span {
	int64_t lo, hi;
};

// One art file of the run: its directory, and where its blocks start.
struct artsource {
	const char *name;
	FILE *fh; // open while tiles of it are still to be made
	bool usable;
	bool seekable;
	int64_t pos; // where a stream that cannot seek stands
	int32_t first;
	int32_t count;
	int16_t sizx[maxtiles];
	int16_t sizy[maxtiles];
	int64_t start[maxtiles];
};

// A line of the run, held until the models before it are in place.
struct entry {
	int32_t tile;
	bool model;    // the line of a pended model
	bool withpath; // the output path follows the text
	bool isempty;  // a tile without voxels, quiet with -q
	bool failed;   // a pended model that did not reach its place
	char text[160];
};

static struct options opt;
static struct span *wanted;
static size_t nwanted;
static struct artsource *arts;
static unsigned char palette[palettesize];
static unsigned char tile[maxwidth * maxheight];
static struct kvxlayout layout;
static char *pathbuf;
static struct entry entries[maxentries];
static size_t nentries;
static size_t npended;
static int32_t *written;
static size_t nwritten, capwritten;
static bool failed;
// With many tiles, how far the run is, on standard error where a person
// watches it.
static int64_t ntotal, ndone;
static bool progress;

static bool parseargs(int argc, char **argv);
static bool checkpattern(void);
static bool readfullpalette(const char *path);
static bool defsisinput(void);
static void openarts(void);
static void reportlookup(void);
static int64_t countmade(void);
static void makefile(struct artsource *a);
static void maketile(struct artsource *a, int i);
static void commit(void);
static bool writedefs(void);
static int holders(int64_t n, int *firsttwo);
static bool requested(int64_t n);

static void usage(void)
{
	putline(msgusage);
}

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);

	/* arguments */
	if (helporversion(argc, argv, usage, msgversion))
		return exitok;
	if (!parseargs(argc, argv)) {
		putline(msgusage);
		return exitfail;
	}
	if (!checkpattern())
		return exitfail;
	// An output name the program expanded from a pattern itself (Windows)
	// is a slip, never the file meant.
	if ((opt.patternarg > 0 && fromwildcard(opt.patternarg)) ||
	    (opt.defsarg > 0 && fromwildcard(opt.defsarg))) {
		putline(msgcreate);
		return exitfail;
	}

	/* inputs */
	if (!readfullpalette(opt.palette))
		return exitfail;
	if (opt.defs && defsisinput()) {
		putline(msgdefsinput);
		return exitfail;
	}
	openarts();
	reportlookup();

	/* write data */
	ntotal = countmade();
	progress = ntotal > 100 && isterminal(stderr);
	for (int f = 0; f < opt.narts; f++)
		makefile(&arts[f]);
	commit();
	if (progress)
		(void)fputc('\n', stderr);
	// A run that wrote nothing has failed, however its tiles went.
	if (nwritten == 0 || (opt.defs && !writedefs()) || !stdoutok())
		failed = true;
	return failed ? exitfail : exitok;
}

// ------------------------------------------------------------- arguments

// A whole decimal integer, sign allowed; values far past any limit
// saturate rather than wrap.
static bool parsewhole(const char *s, int64_t *v)
{
	bool negative = *s == '-';
	if (*s == '-' || *s == '+')
		s++;
	if (*s == '\0')
		return false;
	int64_t n = 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return false;
		if (n < (int64_t(1) << 40))
			n = n * 10 + (*s - '0');
	}
	*v = negative ? -n : n;
	return true;
}

static int comparespans(const void *a, const void *b)
{
	const struct span *x = static_cast<const struct span *>(a);
	const struct span *y = static_cast<const struct span *>(b);
	return x->lo < y->lo ? -1 : x->lo > y->lo;
}

// "5", "1000-1099", "5,7,100-110": tile numbers 0 to 2147483647, kept
// sorted with overlaps merged, each number once.
static bool parsetiles(const char *s)
{
	size_t items = 1;
	for (const char *p = s; *p; p++)
		items += *p == ',';
	wanted = static_cast<struct span *>(calloc(items, sizeof *wanted));
	if (!wanted)
		return false;
	for (size_t k = 0; k < items; k++) {
		int64_t lo = -1, hi;
		for (; *s >= '0' && *s <= '9'; s++)
			if (lo < INT32_MAX)
				lo = (lo < 0 ? 0 : lo * 10) + (*s - '0');
		hi = lo;
		if (*s == '-') {
			hi = -1;
			for (s++; *s >= '0' && *s <= '9'; s++)
				if (hi < INT32_MAX)
					hi = (hi < 0 ? 0 : hi * 10) +
					        (*s - '0');
		}
		if (lo < 0 || hi < lo || hi > INT32_MAX)
			return false;
		if (*s != (k + 1 < items ? ',' : '\0'))
			return false;
		s++;
		wanted[k].lo = lo;
		wanted[k].hi = hi;
	}
	qsort(wanted, items, sizeof *wanted, comparespans);
	nwanted = 0;
	for (size_t k = 0; k < items; k++) {
		if (nwanted > 0 && wanted[k].lo <= wanted[nwanted - 1].hi + 1) {
			if (wanted[k].hi > wanted[nwanted - 1].hi)
				wanted[nwanted - 1].hi = wanted[k].hi;
			continue;
		}
		wanted[nwanted++] = wanted[k];
	}
	return true;
}

// Options may come before, between or after the tiles and the art files;
// "--" ends them. False for a wrong command line. A depth or a pivot out
// of range is a number, so its message is printed here.
static bool parseargs(int argc, char **argv)
{
	opt.depth = 1;
	opt.palette = "palette.dat";
	opt.pattern = "%d.kvx";
	opt.pivotmode = pivotcentre;
	opt.arts = static_cast<char **>(calloc(size_t(argc), sizeof(char *)));
	if (!opt.arts)
		return false;
	int npos = 0;
	bool optionsend = false, depthok = true, pivotok = true;
	const char *depthtext = nullptr, *pivottext = nullptr;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (optionsend || a[0] != '-' || a[1] == '\0') {
			opt.arts[npos++] = argv[i];
			continue;
		}
		if (strcmp(a, "--") == 0) {
			optionsend = true;
			continue;
		}
		if (strcmp(a, "-q") == 0) {
			opt.quiet = true;
			continue;
		}
		if (strcmp(a, "-b") == 0) {
			if (opt.pivotmode == pivotgiven)
				return false;
			opt.pivotmode = pivotbottom;
			continue;
		}
		if (a[2] != '\0' || !strchr("dpoPD", a[1]) || i + 1 == argc)
			return false;
		const char *value = argv[++i];
		switch (a[1]) {
		case 'd':
			depthtext = value;
			break;
		case 'p':
			opt.palette = value;
			break;
		case 'o':
			opt.pattern = value;
			opt.patternarg = i;
			break;
		case 'D':
			opt.defs = value;
			opt.defsarg = i;
			break;
		default:
			if (opt.pivotmode == pivotbottom)
				return false;
			opt.pivotmode = pivotgiven;
			pivottext = value;
			break;
		}
	}
	if (npos < 2)
		return false;
	opt.tiles = opt.arts[0];
	opt.arts++;
	opt.narts = npos - 1;
	if (!parsetiles(opt.tiles))
		return false;
	if (depthtext) {
		int64_t d;
		if (!parsewhole(depthtext, &d))
			return false;
		depthok = d >= 1 && d <= maxdepth;
		opt.depth = depthok ? static_cast<int>(d) : 1;
	}
	if (pivottext && !kvxparsepivot(pivottext, opt.pivot, &pivotok))
		return false;
	// Every wrong command line gets the usage line; these get a message
	// of their own and a usage line after it.
	if (!depthok)
		putline(msgdepth);
	if (!pivotok)
		putline(msgpivot);
	return depthok && pivotok;
}

static int64_t countwanted(void)
{
	int64_t n = 0;
	for (size_t k = 0; k < nwanted; k++)
		n += wanted[k].hi - wanted[k].lo + 1;
	return n;
}

// The output pattern: %d is the tile number and %% a %, nothing else may
// follow a %; without %d it names one file, so it serves one tile only.
static bool checkpattern(void)
{
	bool hasd = false;
	size_t len = 0;
	for (const char *p = opt.pattern; *p; p++, len++) {
		if (*p != '%')
			continue;
		if (p[1] != 'd' && p[1] != '%') {
			putline(msgpercent);
			return false;
		}
		hasd = hasd || p[1] == 'd';
		p++;
		len++;
	}
	if (!hasd && countwanted() > 1) {
		putline(msgnod);
		return false;
	}
	if (opt.defs && strchr(opt.pattern, '"')) {
		putline(msgquote);
		return false;
	}
	// Each %d becomes at most 10 digits.
	pathbuf = static_cast<char *>(malloc(len * 5 + 1));
	if (!pathbuf) {
		putline(msgalloc);
		return false;
	}
	return true;
}

// The output path of a tile.
static const char *outputpath(int32_t n)
{
	char *out = pathbuf;
	for (const char *p = opt.pattern; *p; p++) {
		if (*p != '%') {
			*out++ = *p;
			continue;
		}
		p++;
		if (*p == '%')
			*out++ = '%';
		else
			out += sprintf(out, "%d", n);
	}
	*out = '\0';
	return pathbuf;
}

// ----------------------------------------------------------------- inputs

// The first 768 bytes of the palette file; a shorter file would give the
// model black colours, so it is refused.
static bool readfullpalette(const char *path)
{
	FILE *fh = openinput(path);
	if (!fh) {
		putline(msgpalette);
		return false;
	}
	size_t n = readblock(palette, palettesize, fh);
	bool error = ferror(fh) != 0;
	(void)fclose(fh);
	if (error) {
		putline(msgpalette);
		return false;
	}
	if (n < palettesize) {
		putline(msgshortpalette);
		return false;
	}
	return true;
}

static bool isinput(const char *path)
{
	if (samepath(path, opt.palette))
		return true;
	for (int f = 0; f < opt.narts; f++)
		if (samepath(path, opt.arts[f]))
			return true;
	return false;
}

static bool defsisinput(void)
{
	return isinput(opt.defs);
}

// Whether any number from lo to hi is asked for.
static bool anyrequested(int64_t lo, int64_t hi)
{
	for (size_t k = 0; k < nwanted; k++)
		if (wanted[k].lo <= hi && wanted[k].hi >= lo)
			return true;
	return false;
}

static bool requested(int64_t n)
{
	size_t lo = 0, hi = nwanted;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (wanted[mid].hi < n)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < nwanted && wanted[lo].lo <= n;
}

// Reads each art file's directory once. A file that holds no tile asked
// for is closed at once, so that only those still to be read stay open.
static void openart(struct artsource *a)
{
	struct artfile art;
	int result = artopen(&art, a->name);
	if (result != artok) {
		printout("%s: %s\n", artmessage(result), a->name);
		failed = true;
		return;
	}
	a->fh = art.fh;
	a->seekable = art.seekable;
	a->pos = art.at;
	a->usable = true;
	a->first = art.first;
	a->count = art.count;
	memcpy(a->sizx, art.sizx, sizeof a->sizx);
	memcpy(a->sizy, art.sizy, sizeof a->sizy);
	memcpy(a->start, art.start, sizeof a->start);
	if (a->count == 0 ||
	    !anyrequested(a->first, int64_t(a->first) + a->count - 1)) {
		(void)fclose(a->fh);
		a->fh = nullptr;
	}
}

static void openarts(void)
{
	arts = static_cast<struct artsource *>(
	        calloc(size_t(opt.narts), sizeof *arts));
	if (!arts) {
		putline(msgalloc);
		exit(exitfail);
	}
	for (int f = 0; f < opt.narts; f++) {
		arts[f].name = opt.arts[f];
		openart(&arts[f]);
	}
}

// How many usable files hold tile n; the first two of them.
static int holders(int64_t n, int *firsttwo)
{
	int count = 0;
	for (int f = 0; f < opt.narts; f++) {
		const struct artsource *a = &arts[f];
		if (!a->usable || n < a->first ||
		    n >= int64_t(a->first) + a->count)
			continue;
		if (count < 2)
			firsttwo[count] = f;
		count++;
	}
	return count;
}

static int compareints(const void *a, const void *b)
{
	int64_t x = *static_cast<const int64_t *>(a);
	int64_t y = *static_cast<const int64_t *>(b);
	return x < y ? -1 : x > y;
}

static void printrun(int64_t lo, int64_t hi, int count, const int *two)
{
	char what[64];
	if (lo == hi)
		(void)snprintf(what, sizeof what, "%lld",
		               static_cast<long long>(lo));
	else
		(void)snprintf(what, sizeof what, "%lld-%lld",
		               static_cast<long long>(lo),
		               static_cast<long long>(hi));
	if (count == 0) {
		printout("%s: %s\n", what, msgunheld);
		return;
	}
	printout("%s: ", what);
	printout(fmttwice, arts[two[0]].name, arts[two[1]].name);
	printout("\n");
}

// The numbers asked for that no file holds, or that two files hold, in
// runs: the ends of the ranges asked for and of the files' ranges cut the
// numbers into pieces, in each of which the holders are the same.
static void reportlookup(void)
{
	size_t n = 0;
	int64_t *cuts = static_cast<int64_t *>(
	        calloc(2 * (nwanted + size_t(opt.narts)), sizeof(int64_t)));
	if (!cuts) {
		putline(msgalloc);
		exit(exitfail);
	}
	for (size_t k = 0; k < nwanted; k++) {
		cuts[n++] = wanted[k].lo;
		cuts[n++] = wanted[k].hi + 1;
	}
	for (int f = 0; f < opt.narts; f++) {
		if (!arts[f].usable || arts[f].count == 0)
			continue;
		cuts[n++] = arts[f].first;
		cuts[n++] = int64_t(arts[f].first) + arts[f].count;
	}
	qsort(cuts, n, sizeof *cuts, compareints);
	int64_t runlo = 0, runhi = -1;
	int runcount = 1, runtwo[2] = {0, 0};
	for (size_t k = 0; k + 1 < n; k++) {
		int64_t lo = cuts[k], hi = cuts[k + 1] - 1;
		if (hi < lo || !requested(lo))
			continue;
		int two[2] = {0, 0};
		int count = holders(lo, two);
		if (count == 1)
			continue;
		if (count > 1)
			count = 2;
		bool same = runhi + 1 == lo && runcount == count &&
		        (count == 0 ||
		         (two[0] == runtwo[0] && two[1] == runtwo[1]));
		if (same) {
			runhi = hi;
			continue;
		}
		if (runhi >= runlo)
			printrun(runlo, runhi, runcount, runtwo);
		runlo = lo;
		runhi = hi;
		runcount = count;
		runtwo[0] = two[0];
		runtwo[1] = two[1];
		failed = true;
	}
	if (runhi >= runlo)
		printrun(runlo, runhi, runcount, runtwo);
	free(cuts);
}

// ----------------------------------------------------------------- models

static struct entry *addentry(int32_t n)
{
	if (nentries == maxentries)
		commit();
	struct entry *e = &entries[nentries++];
	memset(e, 0, sizeof *e);
	e->tile = n;
	return e;
}

static void tileline(int32_t n, const char *text, bool withpath)
{
	struct entry *e = addentry(n);
	(void)snprintf(e->text, sizeof e->text, "%s", text);
	e->withpath = withpath;
	failed = true;
}

// A tile without voxels: no model, and no failure of the run.
static void emptyline(int32_t n)
{
	struct entry *e = addentry(n);
	e->isempty = true;
	(void)snprintf(e->text, sizeof e->text, "%s", msgempty);
}

// How many tiles the run makes: those asked for that one file holds.
static int64_t countmade(void)
{
	int64_t n = 0;
	for (int f = 0; f < opt.narts; f++) {
		const struct artsource *a = &arts[f];
		for (int i = 0; a->fh && i < a->count; i++) {
			int two[2];
			int64_t t = int64_t(a->first) + i;
			n += requested(t) && holders(t, two) == 1;
		}
	}
	return n;
}

// Every tile the file holds that is asked for, in the file's order.
static void makefile(struct artsource *a)
{
	if (!a->fh)
		return;
	for (int i = 0; i < a->count; i++) {
		int64_t n = int64_t(a->first) + i;
		int two[2];
		if (requested(n) && holders(n, two) == 1)
			maketile(a, i);
	}
	(void)fclose(a->fh);
	a->fh = nullptr;
}

// Reads tile i's block; bytes the file lacks are zero.
static bool readtile(struct artsource *a, int i, size_t size)
{
	bool ok = a->seekable ? seek64(a->fh, a->start[i], SEEK_SET)
	                      : moveby(a->fh, a->start[i] - a->pos, false);
	memset(tile, 0, size);
	if (ok)
		(void)readblock(tile, size, a->fh);
	a->pos = a->start[i] + int64_t(size);
	return ok && !ferror(a->fh);
}

// Every slice of a tile's model is the tile.
static const unsigned char *tileslice(const void *ctx, int x)
{
	(void)ctx;
	(void)x;
	return tile;
}

static bool writekvx(FILE *fh, const struct kvxgrid *g)
{
	int32_t pivot[3];
	kvxdefaultpivot(g->xsiz, g->ysiz, g->zsiz, opt.pivotmode == pivotbottom,
	                pivot);
	if (opt.pivotmode == pivotgiven)
		memcpy(pivot, opt.pivot, sizeof pivot);
	return kvxwrite(fh, g, &layout, pivot, palette);
}

static void writemodel(int32_t n, const struct kvxgrid *g)
{
	const char *path = outputpath(n);
	if (isinput(path)) {
		tileline(n, msginput, true);
		return;
	}
	FILE *fh = openoutput(path);
	if (!fh) {
		tileline(n, msgcreate, true);
		return;
	}
	bool ok = writekvx(fh, g);
	if (!pendoutput(fh, ok)) {
		tileline(n, msgwrite, true);
		return;
	}
	npended++;
	struct entry *e = addentry(n);
	e->model = true;
	e->withpath = true;
	(void)snprintf(e->text, sizeof e->text, fmtmodel, g->xsiz, g->ysiz,
	               g->zsiz, layout.voxels);
	if (pendingoutputs() >= maxpending)
		commit();
}

static void maketile(struct artsource *a, int i)
{
	int32_t n = a->first + i;
	int w = a->sizx[i], h = a->sizy[i];
	if (w < 0 || h < 0) {
		tileline(n, msgnegative, false);
		return;
	}
	if (w == 0 || h == 0) {
		emptyline(n);
		return;
	}
	if (w > maxwidth || h > maxheight) {
		char text[sizeof entries[0].text];
		(void)snprintf(text, sizeof text, fmttoolarge, w, h);
		tileline(n, text, false);
		return;
	}
	size_t size = size_t(w) * size_t(h);
	if (!readtile(a, i, size)) {
		tileline(n, msgart, false);
		return;
	}
	bool any = false;
	for (size_t k = 0; k < size && !any; k++)
		any = tile[k] != empty;
	if (!any) {
		emptyline(n);
		return;
	}
	struct kvxgrid g = {opt.depth, w, h, tileslice, nullptr};
	if (!kvxmeasure(&g, &layout)) {
		char text[sizeof entries[0].text];
		(void)snprintf(text, sizeof text, fmtplane, layout.largest);
		tileline(n, text, false);
		return;
	}
	writemodel(n, &g);
}

// Puts the pended models in place, one flush for all, and prints the held
// lines in order, each model's once it is known to be in place.
static void commit(void)
{
	static bool done[maxpending];
	if (npended > 0)
		commitoutputs(done);
	size_t k = 0;
	for (size_t j = 0; j < nentries; j++) {
		struct entry *e = &entries[j];
		if (e->model && !done[k++]) {
			(void)snprintf(e->text, sizeof e->text, "%s", msgwrite);
			e->failed = true;
			failed = true;
		} else if (e->model) {
			if (nwritten == capwritten) {
				capwritten = capwritten ? 2 * capwritten : 64;
				written = static_cast<int32_t *>(realloc(
				        written, capwritten * sizeof *written));
				if (!written) {
					putline(msgalloc);
					exit(exitfail);
				}
			}
			written[nwritten++] = e->tile;
			if (opt.quiet)
				continue;
		}
		if (opt.quiet && e->isempty)
			continue;
		if (e->withpath)
			printout("%d: %s%s%s\n", e->tile, e->text,
			         e->model && !e->failed ? ", " : ": ",
			         outputpath(e->tile));
		else
			printout("%d: %s\n", e->tile, e->text);
	}
	ndone += int64_t(nentries);
	nentries = 0;
	npended = 0;
	if (progress)
		(void)fprintf(stderr, "\r%lld of %lld tiles",
		              static_cast<long long>(ndone),
		              static_cast<long long>(ntotal));
}

// ------------------------------------------------------------ definitions

static int comparetiles(const void *a, const void *b)
{
	int32_t x = *static_cast<const int32_t *>(a);
	int32_t y = *static_cast<const int32_t *>(b);
	return x < y ? -1 : x > y;
}

// One line per model written, in tile order, each naming the model as the
// pattern made its path.
static bool writedefs(void)
{
	qsort(written, nwritten, sizeof *written, comparetiles);
	for (size_t k = 0; k < nwritten; k++) {
		if (samepath(opt.defs, outputpath(written[k]))) {
			putline(msgdefsmodel);
			return false;
		}
	}
	FILE *fh = openoutput(opt.defs);
	if (!fh) {
		printout("%s: %s\n", msgdefscreate, opt.defs);
		return false;
	}
	bool ok = true;
	for (size_t k = 0; ok && k < nwritten; k++)
		ok = fprintf(fh, "voxel \"%s\" { tile %d }\n",
		             outputpath(written[k]), written[k]) > 0;
	if (!closeoutput(fh, ok)) {
		printout("%s: %s\n", msgdefswrite, opt.defs);
		return false;
	}
	return true;
}
