// tilekvx: tiles of art files as KVX voxel models, a whole set in one run.
//
// Each model is the grid of tilestack's VOX of the tile at the given depth,
// in the same axes: x the slice, y the tile's column, z its row from the
// top. Index 255 is empty space, any other index a voxel of that colour.
// The KVX file is written by src/kvx.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../art/artfile.h"
#include "../art/tiles.h"
#include "../base/digits.h"
#include "../io/pattern.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../kvx/kvx.h"
#include "../platform/platform.h"

// The art file's own lines are in artfile.h, shared with tilestack and
// artinfo.
// Two lines, so that the usage fits 80 columns.
static const char *const msgusage1 =
        "tilekvx [-q] [-d depth] [-p palette.dat] [-o pattern]";
static const char *const msgusage2 =
        "        [-b | -P x,y,z] [-D defs.def] <tiles> <artfile.art>...";
static const char *const msgversion = "tilekvx " TOOLS_VERSION;
static const char *const msgdepth = "Depth must be from 1 to 256";
static const char *const msgpivot =
        "Pivot must lie within 8388607 voxels of the origin";
static const char *const msgpivotform =
        "Pivot must be three numbers x,y,z in voxels";
static const char *const msgtiles = "Bad tile list";
static const char *const msgshortpalette =
        "Palette file is shorter than 768 bytes";
static const char *const msgnod =
        "Output pattern has no %d, and more than one tile is asked for";
static const char *const msgpercent =
        "Output pattern has a % that is not %d, %0Nd or %%";
static const char *const msgquote =
        "Output pattern has a double quote, which a definition line "
        "cannot hold";
static const char *const msgcontrol =
        "Output pattern has a control character, which a definition line "
        "cannot hold";
static const char *const msgfolder = "Output folder does not exist";
static const char *const msgoutside =
        "Model is not in the definitions file's folder";
static const char *const msgdefsinput =
        "Definitions file is an input file: nothing written";
static const char *const msgdefsmodel =
        "Definitions file is a model of this run: no definitions written";
static const char *const msgdefscreate = "Could not create definitions file";
static const char *const msgdefswrite = "Failure writing definitions file";
static const char *const msgchanged = "Art file changed while the run read it";
static const char *const msgnofiles = "Too many open files";
// Per-tile lines, after the tile's number and ": ".
static const char *const msgunheld = "held by no art file";
static const char *const msgheld = "held by ";
static const char *const msgempty = "empty, no model";
static const char *const msgnegative = "Tile size is negative";
static const char *const msgcut = "Art file ends inside the tile";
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
	char **arts;
	int narts;
	int patternarg, defsarg; // where -o's and -D's values stand, or 0
};

// One art file of the run. It is read for its directory at the start and
// closed, and opened again when its tiles are made, so that a run of any
// number of files holds one open; a stream that cannot be opened again (a
// pipe) stays open.
struct artin {
	const char *name;
	struct fileid id;
	bool known;  // id holds the file's identity
	bool usable; // its directory was read
	struct artfile art;
};

// What a held line says about its tile.
enum { lineplain, linepath, linemodel, lineempty, linefile };

// A line of the run, held until the models before it are in place. The
// line of a model exists before the model is pended, so that its result
// is read from the slot it was given.
struct entry {
	int32_t tile;
	int kind;
	size_t slot;      // of a model: its place among the pended
	char *path;       // the output path, with linepath and linemodel
	const char *name; // the art file, with linefile
	char text[160];
};

static struct options opt;
static struct tilelist tiles;
static struct artin *arts;
static int *holderlist; // room for every file's index
static struct fileid paletteid;
static bool paletteknown;
static struct fileid defsid;
static bool defsknown; // the definitions file existed at the start
static bool defsmodel; // and is the path of a model
static unsigned char palette[palettesize];
static struct kvxlayout layout;
static struct entry entries[maxentries];
static size_t nentries;
static size_t npended;
static size_t pendcap;
static int32_t *written;
static size_t nwritten, capwritten;
static bool failed;
// With many tiles, how far the run is, on standard error where a person
// watches it; where the lines go to the same terminal, erased before each,
// so that the two never share a line.
static int64_t ntotal, ndone;
static bool progress, erasing;
static int progresslen;

static bool parseargs(int argc, char **argv);
static bool checkpattern(void);
static bool readfullpalette(const char *path);
static bool checkdefs(void);
static bool checkfolder(void);
static void readarts(void);
static int openarts(void);
static void reportlookup(void);
static int64_t countmade(void);
static void makefile(struct artin *a);
static void commit(size_t upto);
static bool writedefs(void);

static void usage(void)
{
	putline(msgusage1);
	putline(msgusage2);
}

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);

	/* arguments */
	if (helporversion(argc, argv, usage, msgversion))
		return exitok;
	if (!parseargs(argc, argv)) {
		usage();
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
	readarts();
	if ((opt.defs && !checkdefs()) || !checkfolder())
		return exitfail;
	reportlookup();

	/* write data */
	// Room for the art file being read, the definitions file, and each
	// art file that stays open (a pipe); pendinglimit keeps the standard
	// streams' own.
	pendcap = pendinglimit(2 + openarts());
	ntotal = countmade();
	progress = ntotal > 100 && isterminal(stderr);
	erasing = progress && isterminal(stdout);
	for (int f = 0; f < opt.narts; f++)
		makefile(&arts[f]);
	commit(nentries);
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
	int64_t n;
	const char *end = scandigits(s, (int64_t(1) << 40) - 1, &n);
	if (!end || *end != '\0')
		return false;
	*v = negative ? -n : n;
	return true;
}

static void argline(const char *message, const char *value)
{
	printout("%s: %s\n", message, escaped(value));
}

// The values of -d and -P, read once the whole line is known; false, with
// the value's line, for one that is wrong.
static bool parsevalues(const char *depth, const char *pivot)
{
	if (depth) {
		int64_t d = 0;
		if (!parsewhole(depth, &d) || d < 1 || d > maxdepth) {
			argline(msgdepth, depth);
			return false;
		}
		opt.depth = static_cast<int>(d);
	}
	bool inrange = true;
	if (pivot && !kvxparsepivot(pivot, opt.pivot, &inrange)) {
		argline(msgpivotform, pivot);
		return false;
	}
	if (!inrange) {
		argline(msgpivot, pivot);
		return false;
	}
	return true;
}

// Options may come before, between or after the tiles and the art files;
// "--" ends them. False for a wrong command line; a value that is wrong
// has its own line first.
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
	bool optionsend = false;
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
	const char *list = opt.arts[0];
	opt.arts++;
	opt.narts = npos - 1;
	int result = parsetiles(list, &tiles);
	if (result == tilesnomemory) {
		putline(msgalloc);
		exit(exitfail);
	}
	if (result != tilesok) {
		argline(msgtiles, list);
		return false;
	}
	return parsevalues(depthtext, pivottext);
}

static bool hascontrol(const char *s)
{
	for (; *s; s++)
		if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f)
			return true;
	return false;
}

// The output pattern as the names are made from it (src/io/pattern); with
// no number it names one file, so it serves one tile only.
static bool checkpattern(void)
{
	int numbers = patternnumbers(opt.pattern);
	if (numbers < 0) {
		putline(msgpercent);
		return false;
	}
	if (numbers == 0 && tilecount(&tiles) > 1) {
		putline(msgnod);
		return false;
	}
	if (opt.defs && strchr(opt.pattern, '"')) {
		putline(msgquote);
		return false;
	}
	if (opt.defs && hascontrol(opt.pattern)) {
		putline(msgcontrol);
		return false;
	}
	return true;
}

// The output path of a tile, in a new block the caller frees.
static char *outputpath(int32_t n)
{
	char *path = patternname(opt.pattern, n);
	if (!path) {
		putline(msgalloc);
		exit(exitfail);
	}
	return path;
}

// ----------------------------------------------------------------- inputs

static void nameline(const char *message, const char *name)
{
	printout("%s: %s\n", message, escaped(name));
}

// Why a file could not be opened, as a line says it: a shortage of
// descriptors by its name, anything else as the caller's message.
static const char *openfailure(const char *message)
{
	return errno == EMFILE || errno == ENFILE ? msgnofiles : message;
}

// The first 768 bytes of the palette file; a shorter file would give the
// model black colours, so it is refused.
static bool readfullpalette(const char *path)
{
	FILE *fh = openinput(path);
	if (!fh) {
		nameline(openfailure(msgpalette), path);
		return false;
	}
	paletteknown = streamid(fh, &paletteid);
	size_t n = readblock(palette, palettesize, fh);
	bool error = ferror(fh) != 0;
	(void)fclose(fh);
	if (error) {
		nameline(msgpalette, path);
		return false;
	}
	if (n < palettesize) {
		putline(msgshortpalette);
		return false;
	}
	return true;
}

static bool sameid(const struct fileid *a, const struct fileid *b)
{
	return a->volume == b->volume && a->index == b->index;
}

// Whether the file is an input of the run, by the identities taken as
// the inputs were read.
static bool isinputid(const struct fileid *id)
{
	if (paletteknown && sameid(id, &paletteid))
		return true;
	for (int f = 0; f < opt.narts; f++)
		if (arts[f].known && sameid(id, &arts[f].id))
			return true;
	return false;
}

// Whether the path leads to an input: one look at the path, its identity
// left in id.
static bool isinput(const char *path, struct fileid *id)
{
	return pathid(path, id) && isinputid(id);
}

// Where a path's parts start and end: the parts between separators, "."
// and empty ones left out.
static size_t pathparts(const char *path, const char **part, size_t *len,
                        size_t room)
{
	size_t n = 0;
	const char *p = path;
	while (*p) {
		while (*p && isseparator(*p))
			p++;
		const char *q = p;
		while (*q && !isseparator(*q))
			q++;
		bool dot = q - p == 1 && *p == '.';
		if (q > p && !dot && n < room) {
			part[n] = p;
			len[n] = size_t(q - p);
		}
		n += q > p && !dot;
		p = q;
	}
	return n;
}

// A model's path as the definitions file's folder sees it, in a new block
// the caller frees, with '/' between its parts: the model's path with the
// parts of the definitions file's folder taken off its front, as both
// paths are written. Null where the model's path does not begin with
// those parts (it lies outside that folder, or is written from another
// one: one absolute and one not), or goes up with "..".
static char *defsname(const char *model)
{
	enum { room = 512 };
	static const char *dpart[room], *mpart[room];
	static size_t dlen[room], mlen[room];
	size_t nd = pathparts(opt.defs, dpart, dlen, room);
	size_t nm = pathparts(model, mpart, mlen, room);
	if (nd == 0 || nd > room || nm > room || nm < nd ||
	    isseparator(*opt.defs) != isseparator(*model))
		return nullptr;
	nd--; // the definitions file's own name
	for (size_t k = 0; k < nd; k++)
		if (dlen[k] != mlen[k] ||
		    memcmp(dpart[k], mpart[k], dlen[k]) != 0)
			return nullptr;
	char *name = static_cast<char *>(malloc(strlen(model) + 1));
	if (!name) {
		putline(msgalloc);
		exit(exitfail);
	}
	char *out = name;
	for (size_t k = nd; k < nm; k++) {
		if (mlen[k] == 2 && memcmp(mpart[k], "..", 2) == 0) {
			free(name);
			return nullptr;
		}
		if (k > nd)
			*out++ = '/';
		memcpy(out, mpart[k], mlen[k]);
		out += mlen[k];
	}
	*out = '\0';
	return name;
}

// Before any model: the definitions file is no input, and the models lie
// in its folder (the first tile's tells, as every name is made alike).
static bool checkdefs(void)
{
	defsknown = pathid(opt.defs, &defsid);
	if (defsknown && isinputid(&defsid)) {
		putline(msgdefsinput);
		return false;
	}
	char *model = outputpath(int32_t(tiles.spans[0].lo));
	char *name = defsname(model);
	if (!name)
		nameline(msgoutside, model);
	free(model);
	free(name);
	return name != nullptr;
}

// The folder the pattern puts the models in must be there: one line, not
// one a model. A folder whose name holds a number varies with the tile,
// and each model says it for itself.
static bool checkfolder(void)
{
	size_t end = strlen(opt.pattern);
	while (end > 0 && !isseparator(opt.pattern[end - 1]))
		end--;
	while (end > 1 && isseparator(opt.pattern[end - 1]))
		end--;
	if (end == 0 || isseparator(opt.pattern[end - 1]))
		return true;
	char *text = static_cast<char *>(malloc(end + 1));
	if (!text) {
		putline(msgalloc);
		exit(exitfail);
	}
	memcpy(text, opt.pattern, end);
	text[end] = '\0';
	bool ok = true;
	if (patternnumbers(text) == 0) {
		char *folder = patternname(text, 0);
		ok = folder && isdirectory(folder);
		if (!ok && folder)
			nameline(msgfolder, folder);
		free(folder);
	}
	free(text);
	return ok;
}

// Whether a tile asked for lies in the file.
static bool anyasked(const struct artin *a)
{
	int64_t first = a->art.first;
	return a->art.count > 0 &&
	        tilesanyin(&tiles, first, first + a->art.count - 1);
}

// Reads the file's directory. A file given twice is read once; a file is
// closed after it, unless it cannot be opened again (a pipe) and tiles of
// it are asked for.
static void readart(struct artin *a, int f)
{
	int result = artopen(&a->art, a->name);
	const char *failure = artmessage(result);
	if (result == artunreadable)
		failure = openfailure(msgart);
	if (result != artok) {
		nameline(failure, a->name);
		failed = true;
		// Still an input: no model may take its place.
		a->known = pathid(a->name, &a->id);
		return;
	}
	a->known = streamid(a->art.fh, &a->id);
	for (int g = 0; a->known && g < f; g++) {
		if (arts[g].known && sameid(&arts[g].id, &a->id)) {
			artclose(&a->art);
			return;
		}
	}
	a->usable = true;
	if (a->art.seekable || !anyasked(a))
		artclose(&a->art);
}

static void readarts(void)
{
	arts = static_cast<struct artin *>(
	        calloc(size_t(opt.narts), sizeof *arts));
	holderlist = static_cast<int *>(calloc(size_t(opt.narts), sizeof(int)));
	if (!arts || !holderlist) {
		putline(msgalloc);
		exit(exitfail);
	}
	for (int f = 0; f < opt.narts; f++) {
		arts[f].name = opt.arts[f];
		readart(&arts[f], f);
	}
}

// The art files that stay open, as they cannot be opened again (pipes).
static int openarts(void)
{
	int n = 0;
	for (int f = 0; f < opt.narts; f++)
		n += arts[f].art.fh != nullptr;
	return n;
}

// The files that hold tile n, in the order given, into list; their count.
static int holders(int64_t n, int *list)
{
	int count = 0;
	for (int f = 0; f < opt.narts; f++) {
		const struct artin *a = &arts[f];
		if (a->usable && n >= a->art.first &&
		    n < int64_t(a->art.first) + a->art.count)
			list[count++] = f;
	}
	return count;
}

static int holdercount(int64_t n)
{
	return holders(n, holderlist);
}

static int compareints(const void *a, const void *b)
{
	int64_t x = *static_cast<const int64_t *>(a);
	int64_t y = *static_cast<const int64_t *>(b);
	return x < y ? -1 : x > y;
}

// "5: held by no art file", "5-9: held by a.art, b.art and c.art".
static void printrun(int64_t lo, int64_t hi, int count, const int *list)
{
	if (count > 1 || tilesalonein(&tiles, lo, hi))
		failed = true;
	printout("%lld", static_cast<long long>(lo));
	if (hi > lo)
		printout("-%lld", static_cast<long long>(hi));
	if (count == 0) {
		printout(": %s\n", msgunheld);
		return;
	}
	printout(": %s", msgheld);
	for (int k = 0; k < count; k++) {
		const char *between = k == 0 ? ""
		        : k + 1 < count      ? ", "
		                             : " and ";
		printout("%s%s", between, escaped(arts[list[k]].name));
	}
	printout("\n");
}

// The numbers asked for that no file holds, or that several files hold, in
// runs: the ends of the ranges asked for and of the files' ranges cut the
// numbers into pieces, in each of which the holders are the same. Numbers
// of a range that no file holds are no failure, since a range names the
// tiles there are; a number asked for alone is.
static void reportlookup(void)
{
	size_t n = 0;
	int64_t *cuts = static_cast<int64_t *>(calloc(
	        2 * (tiles.nspans + size_t(opt.narts)), sizeof(int64_t)));
	int *run = static_cast<int *>(calloc(size_t(opt.narts), sizeof(int)));
	if (!cuts || !run) {
		putline(msgalloc);
		exit(exitfail);
	}
	for (size_t k = 0; k < tiles.nspans; k++) {
		cuts[n++] = tiles.spans[k].lo;
		cuts[n++] = tiles.spans[k].hi + 1;
	}
	for (int f = 0; f < opt.narts; f++) {
		const struct artfile *a = &arts[f].art;
		if (!arts[f].usable || a->count == 0)
			continue;
		cuts[n++] = a->first;
		cuts[n++] = int64_t(a->first) + a->count;
	}
	qsort(cuts, n, sizeof *cuts, compareints);
	int64_t runlo = 0, runhi = -1;
	int runcount = 0;
	for (size_t k = 0; k + 1 < n; k++) {
		int64_t lo = cuts[k], hi = cuts[k + 1] - 1;
		if (hi < lo || !tilelisted(&tiles, lo))
			continue;
		int count = holdercount(lo);
		if (count == 1)
			continue;
		bool same = runhi + 1 == lo && runcount == count &&
		        memcmp(run, holderlist, size_t(count) * sizeof *run) ==
		                0;
		if (same) {
			runhi = hi;
			continue;
		}
		if (runhi >= runlo)
			printrun(runlo, runhi, runcount, run);
		runlo = lo;
		runhi = hi;
		runcount = count;
		memcpy(run, holderlist, size_t(count) * sizeof *run);
	}
	if (runhi >= runlo)
		printrun(runlo, runhi, runcount, run);
	free(cuts);
	free(run);
}

// ----------------------------------------------------------------- models

static struct entry *addentry(int32_t n, int kind)
{
	if (nentries == maxentries)
		commit(nentries);
	struct entry *e = &entries[nentries++];
	memset(e, 0, sizeof *e);
	e->tile = n;
	e->kind = kind;
	return e;
}

// A line of an art file, held in turn with the tiles' lines.
static void fileline(const char *text, const char *name)
{
	struct entry *e = addentry(0, linefile);
	(void)snprintf(e->text, sizeof e->text, "%s", text);
	e->name = name;
}

static void tileline(int32_t n, const char *text)
{
	struct entry *e = addentry(n, lineplain);
	(void)snprintf(e->text, sizeof e->text, "%s", text);
	failed = true;
}

// How many tiles the run makes: those asked for that one file holds.
static int64_t countmade(void)
{
	int64_t n = 0;
	for (int f = 0; f < opt.narts; f++) {
		const struct artin *a = &arts[f];
		for (int i = 0; a->usable && i < a->art.count; i++) {
			int64_t t = int64_t(a->art.first) + i;
			n += tilelisted(&tiles, t) && holdercount(t) == 1;
		}
	}
	return n;
}

// Opens the file again for its tiles, once more after the pending models
// are put in place where the descriptors ran out. It must be the file that
// was read: the same file with the same directory.
static bool reopenart(struct artin *a)
{
	if (a->art.fh)
		return true;
	static struct artfile now;
	int result = artopen(&now, a->name);
	bool shortage =
	        result == artunreadable && (errno == EMFILE || errno == ENFILE);
	if (shortage && nentries > 0) {
		commit(nentries);
		result = artopen(&now, a->name);
	}
	if (result == artunreadable) {
		fileline(openfailure(msgart), a->name);
		return false;
	}
	struct fileid id;
	const struct artfile *was = &a->art;
	size_t sides = size_t(was->count) * sizeof was->sizx[0];
	bool same = result == artok && streamid(now.fh, &id) &&
	        sameid(&id, &a->id) && now.first == was->first &&
	        now.count == was->count &&
	        memcmp(now.sizx, was->sizx, sides) == 0 &&
	        memcmp(now.sizy, was->sizy, sides) == 0;
	if (!same) {
		artclose(&now);
		fileline(msgchanged, a->name);
		return false;
	}
	a->art = now;
	return true;
}

static void maketile(struct artin *a, int i);

// Every tile the file holds that is asked for, in the file's order.
static void makefile(struct artin *a)
{
	if (!a->usable || !anyasked(a))
		return;
	bool any = false;
	for (int i = 0; i < a->art.count && !any; i++) {
		int64_t n = int64_t(a->art.first) + i;
		any = tilelisted(&tiles, n) && holdercount(n) == 1;
	}
	if (!any)
		return;
	if (!reopenart(a)) {
		failed = true;
		return;
	}
	for (int i = 0; i < a->art.count; i++) {
		int64_t n = int64_t(a->art.first) + i;
		if (tilelisted(&tiles, n) && holdercount(n) == 1)
			maketile(a, i);
	}
	artclose(&a->art);
}

// Every slice of a tile's model is the tile.
static const unsigned char *tileslice(const void *ctx, int x)
{
	(void)x;
	return static_cast<const unsigned char *>(ctx);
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

// Opens a model's output; where the descriptors ran out, the pending
// models are put in place first (every held line but the model's own) and
// the open is tried once more.
static FILE *openmodel(const char *path)
{
	FILE *fh = openoutput(path);
	if (!fh && (errno == EMFILE || errno == ENFILE) && npended > 0) {
		commit(nentries - 1);
		fh = openoutput(path);
	}
	return fh;
}

static void modelfailed(struct entry *e, const char *text)
{
	(void)snprintf(e->text, sizeof e->text, "%s", text);
	failed = true;
}

// The model's line is held before its output is pended: whatever commits
// in between, the result it reads is its own.
static void writemodel(int32_t n, const struct kvxgrid *g)
{
	struct entry *e = addentry(n, linepath);
	e->path = outputpath(n);
	struct fileid id;
	if (isinput(e->path, &id)) {
		modelfailed(e, msginput);
		return;
	}
	FILE *fh = openmodel(e->path);
	e = &entries[nentries - 1];
	if (!fh) {
		modelfailed(e, openfailure(msgcreate));
		return;
	}
	bool ok = writekvx(fh, g);
	if (!pendoutput(fh, ok)) {
		modelfailed(e, msgwrite);
		return;
	}
	if (defsknown && sameid(&id, &defsid))
		defsmodel = true;
	e->kind = linemodel;
	e->slot = npended++;
	(void)snprintf(e->text, sizeof e->text, fmtmodel, g->xsiz, g->ysiz,
	               g->zsiz, layout.voxels);
	if (npended >= pendcap)
		commit(nentries);
}

// Whether the tile holds a voxel, looked for eight bytes at a time (a
// word of empty bytes is all ones on any host): a sprite's empty margin
// may be long.
static bool anyvoxel(const unsigned char *tile, size_t n)
{
	size_t k = 0;
	for (; k + 8 <= n; k += 8) {
		uint64_t word;
		memcpy(&word, tile + k, sizeof word);
		if (word != UINT64_MAX)
			return true;
	}
	for (; k < n; k++)
		if (tile[k] != empty)
			return true;
	return false;
}

// The tile's line: a model written, or why there is none.
static void tilemodel(int32_t n, int w, int h, const unsigned char *tile)
{
	if (!anyvoxel(tile, size_t(w) * size_t(h))) {
		addentry(n, lineempty);
		return;
	}
	// Every slice is measured: a middle one stores only the surface of
	// each column, in more and shorter slabs than the outer ones, and may
	// be the largest.
	struct kvxgrid g = {opt.depth, w, h, tileslice, tile};
	if (!kvxmeasure(&g, &layout)) {
		char text[sizeof entries[0].text];
		(void)snprintf(text, sizeof text, fmtplane, layout.largest);
		tileline(n, text);
		return;
	}
	writemodel(n, &g);
}

static void maketile(struct artin *a, int i)
{
	int32_t n = a->art.first + i;
	int w = a->art.sizx[i], h = a->art.sizy[i];
	if (w < 0 || h < 0) {
		tileline(n, msgnegative);
		return;
	}
	if (w == 0 || h == 0) {
		addentry(n, lineempty);
		return;
	}
	if (w > maxwidth || h > maxheight) {
		char text[sizeof entries[0].text];
		(void)snprintf(text, sizeof text, fmttoolarge, w, h);
		tileline(n, text);
		return;
	}
	// No model is made of bytes the file does not hold.
	unsigned char *tile;
	int read = artreadtile(&a->art, i, &tile);
	if (read == tileok)
		tilemodel(n, w, h, tile);
	else if (read == tileshort || read == tilemissing)
		tileline(n, msgcut);
	else if (read == tilenomemory)
		tileline(n, msgalloc);
	else
		tileline(n, msgart);
	free(tile);
}

static void recordwritten(int32_t n)
{
	if (nwritten == capwritten) {
		capwritten = capwritten ? 2 * capwritten : 64;
		written = static_cast<int32_t *>(
		        realloc(written, capwritten * sizeof *written));
		if (!written) {
			putline(msgalloc);
			exit(exitfail);
		}
	}
	written[nwritten++] = n;
}

static void printentry(const struct entry *e)
{
	if (e->kind == lineempty)
		printout("%d: %s\n", e->tile, msgempty);
	else if (e->kind == linemodel)
		printout("%d: %s, %s\n", e->tile, e->text, escaped(e->path));
	else if (e->kind == linepath)
		printout("%d: %s: %s\n", e->tile, e->text, escaped(e->path));
	else if (e->kind == linefile)
		printout("%s: %s\n", e->text, escaped(e->name));
	else
		printout("%d: %s\n", e->tile, e->text);
}

static void eraseprogress(void)
{
	if (!erasing || progresslen == 0)
		return;
	(void)fprintf(stderr, "\r%*s\r", progresslen, "");
	progresslen = 0;
}

// Puts the pended models in place, one flush for all, and prints the first
// `upto` held lines in order, each model's once it is known to be in place;
// the lines after them stay held.
static void commit(size_t upto)
{
	static bool done[maxpending];
	if (npended > 0)
		commitoutputs(done);
	npended = 0;
	for (size_t j = 0; j < upto; j++) {
		struct entry *e = &entries[j];
		if (e->kind == linemodel && !done[e->slot]) {
			(void)snprintf(e->text, sizeof e->text, "%s", msgwrite);
			e->kind = linepath;
			failed = true;
		} else if (e->kind == linemodel) {
			recordwritten(e->tile);
		}
		bool quiet = opt.quiet &&
		        (e->kind == linemodel || e->kind == lineempty);
		if (!quiet) {
			eraseprogress();
			printentry(e);
		}
		free(e->path);
		ndone += e->kind != linefile;
	}
	memmove(entries, entries + upto, (nentries - upto) * sizeof *entries);
	nentries -= upto;
	// The count only grows, so each text covers the one before.
	if (progress && upto > 0) {
		progresslen = fprintf(stderr, "\r%lld of %lld tiles",
		                      static_cast<long long>(ndone),
		                      static_cast<long long>(ntotal)) -
		        1;
		if (progresslen < 0)
			progresslen = 0;
	}
}

// ------------------------------------------------------------ definitions

static int comparetiles(const void *a, const void *b)
{
	int32_t x = *static_cast<const int32_t *>(a);
	int32_t y = *static_cast<const int32_t *>(b);
	return x < y ? -1 : x > y;
}

// Whether the definitions file is one of the models: seen as the models
// were written where it existed at the start; otherwise, where it exists
// now, looked up model by model.
static bool defsisamodel(void)
{
	if (defsmodel)
		return true;
	struct fileid now;
	if (defsknown || !pathid(opt.defs, &now))
		return false;
	for (size_t k = 0; k < nwritten; k++) {
		char *path = outputpath(written[k]);
		struct fileid id;
		bool same = pathid(path, &id) && sameid(&id, &now);
		free(path);
		if (same)
			return true;
	}
	return false;
}

// One line per model written, in tile order, each naming the model as the
// definitions file's folder sees it.
static bool writedefs(void)
{
	qsort(written, nwritten, sizeof *written, comparetiles);
	if (defsisamodel()) {
		putline(msgdefsmodel);
		return false;
	}
	FILE *fh = openoutput(opt.defs);
	if (!fh) {
		nameline(openfailure(msgdefscreate), opt.defs);
		return false;
	}
	bool ok = true;
	for (size_t k = 0; ok && k < nwritten; k++) {
		char *path = outputpath(written[k]);
		char *name = defsname(path);
		ok = name &&
		        fprintf(fh, "voxel \"%s\" { tile %d }\n", name,
		                written[k]) > 0;
		free(name);
		free(path);
	}
	if (!closeoutput(fh, ok)) {
		nameline(msgdefswrite, opt.defs);
		return false;
	}
	return true;
}
