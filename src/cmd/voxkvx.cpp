// voxkvx: voxel models made in the editors (.vox) into KVX with the game's
// palette, and back; KVX and tilestack's classic VOX read as well.
//
// The input is told apart by its bytes, the output by its extension. Every
// model becomes one grid in KVX axes (see vox.h); the KVX carries the
// game's palette, each colour of the model replaced by the nearest there,
// unless the model is in that palette already.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../art/palette.h"
#include "../base/digits.h"
#include "../base/le.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../kvx/kvx.h"
#include "../kvx/kvxread.h"
#include "../platform/platform.h"
#include "../vox/vox.h"

static const char *const msgusage =
        "voxkvx [-q] [-p palette.dat] [-b | -P x,y,z] [-m model] [-t tile] "
        "<in> <out>";
static const char *const msgusagelist = "voxkvx -l <in>...";
static const char *const msgversion = "voxkvx " TOOLS_VERSION;
static const char *const msgpivot =
        "Pivot must lie within 8388607 voxels of the origin";
static const char *const msgtile = "Tile must be from 0 to 2147483647";
// Lines about a file, after its name and ": ".
static const char *const msgopen = "Failure opening input file";
static const char *const msgnotfile =
        "Not a file that can be read twice (a pipe or a device)";
static const char *const msgunknown =
        "Neither a .vox (\"VOX \"), a KVX nor a classic VOX (its length "
        "fits neither)";
static const char *const msgempty = "No voxel to write";
static const char *const msgalloc = "Could not allocate memory for the model";
static const char *const fmtnomodel =
        "No model %d: the file holds models 0 to %d";
static const char *const msgnovisible = "Every model is hidden";
static const char *const fmtscene =
        "Scene is %lldx%lldx%lld, larger than a KVX holds (256 x 256 x 255)";
static const char *const msgextension =
        "Output name ends in neither .kvx nor .vox";
static const char *const msgquote =
        "Output name has a double quote, which a definition line cannot "
        "hold";
static const char *const msgtilevox =
        "A definition line names a KVX: -t needs a .kvx output";
static const char *const msgpalette = "Failure opening palette file";
static const char *const msgshortpalette =
        "Palette file is shorter than 768 bytes";
static const char *const msgsixbit =
        "Palette file has a byte above 63: not a 6-bit palette";
static const char *const fmtplane =
        "An x plane takes %ld bytes, past the 65535 that a KVX's 16-bit "
        "offsets reach";
static const char *const msginput = "Output file is an input file";
static const char *const msgcreate = "Could not create output file";
static const char *const msgwrite = "Failure writing output file";
static const char *const fmtmodelline = "%s: %dx%dx%d, %lld voxels";
static const char *const fmtcolours =
        ", %d of %d colours replaced, largest distance %ld";
static const char *const fmtdefinition = "voxel \"%s\" { tile %ld }\n";

enum { exitok = 0, exitfail = 1 };

enum { pivotcentre, pivotbottom, pivotgiven };

enum { inputvox, inputkvx, inputclassic };

struct voxkvxoptions {
	bool quiet;
	bool list;
	const char *palette;
	int pivotmode;
	int32_t pivot[3];
	long model; // -1: the whole scene
	long tile;  // -1: no definition line
	char **inputs;
	int ninputs;
	const char *output;
	int outputarg;
};

// The model a run converts: its grid, and the colour of each index as
// 8-bit red, green, blue; a KVX's or classic VOX's 6-bit palette as it is.
struct voxkvxmodel {
	struct voxgrid g;
	long long voxels;
	int kind;
	bool haspivot;
	int32_t pivot[3];
	unsigned char rgb[768];
	unsigned char sixbit[768];
};

static struct voxkvxoptions opt;
static struct voxkvxmodel model;
static unsigned char game[kvxpalettesize];
static struct kvxlayout layout;

static bool parseargs(int argc, char **argv);
static int listinputs(void);
static bool checkoutput(bool *kvxout);
static bool readgamepalette(void);
static bool readinput(const char *name);
static void mapcolours(int *used, int *replaced, long *largest);
static bool writeoutput(bool kvxout, long long *voxels);
static void printmodel(bool kvxout, long long voxels, int used, int replaced,
                       long largest);

static void usage(void)
{
	putline(msgusage);
	putline(msgusagelist);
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
	if (opt.list)
		return listinputs();
	bool kvxout = false;
	if (!checkoutput(&kvxout))
		return exitfail;

	/* inputs */
	if (kvxout && !readgamepalette())
		return exitfail;
	if (!readinput(opt.inputs[0]))
		return exitfail;

	/* colours */
	int used = 0, replaced = 0;
	long largest = 0;
	if (kvxout)
		mapcolours(&used, &replaced, &largest);

	/* write data */
	long long voxels = 0;
	if (!writeoutput(kvxout, &voxels))
		return exitfail;
	printmodel(kvxout, voxels, used, replaced, largest);
	return stdoutok() ? exitok : exitfail;
}

// ------------------------------------------------------------- arguments

// A whole decimal number from 0 to 2147483647; false if it is none, with
// *inrange false if it is one past that range.
static bool parsecount(const char *s, long *v, bool *inrange)
{
	int64_t n;
	const char *end = scandigits(s, INT32_MAX, &n);
	if (!end || *end != '\0')
		return false;
	*inrange = n <= INT32_MAX;
	*v = *inrange ? long(n) : 0;
	return true;
}

// Options may stand anywhere; "--" ends them. False for a wrong command
// line; a pivot or tile out of range has its message printed here.
static bool parseargs(int argc, char **argv)
{
	opt.palette = "palette.dat";
	opt.pivotmode = pivotcentre;
	opt.model = -1;
	opt.tile = -1;
	opt.inputs = static_cast<char **>(calloc(size_t(argc), sizeof(char *)));
	if (!opt.inputs)
		return false;
	int npos = 0, lastpos = 0, others = 0;
	bool optionsend = false, pivotok = true, tileok = true;
	const char *pivottext = nullptr;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (optionsend || a[0] != '-' || a[1] == '\0') {
			opt.inputs[npos++] = argv[i];
			lastpos = i;
			continue;
		}
		if (strcmp(a, "--") == 0) {
			optionsend = true;
			continue;
		}
		if (strcmp(a, "-l") == 0) {
			opt.list = true;
			continue;
		}
		others++;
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
		if (a[2] != '\0' || !strchr("pPmt", a[1]) || i + 1 == argc)
			return false;
		const char *value = argv[++i];
		bool inrange = true;
		switch (a[1]) {
		case 'p':
			opt.palette = value;
			break;
		case 'm':
			if (!parsecount(value, &opt.model, &inrange))
				return false;
			if (!inrange)
				opt.model = INT32_MAX;
			break;
		case 't':
			if (!parsecount(value, &opt.tile, &tileok))
				return false;
			break;
		default:
			if (opt.pivotmode == pivotbottom)
				return false;
			opt.pivotmode = pivotgiven;
			pivottext = value;
			break;
		}
	}
	if (opt.list) {
		opt.ninputs = npos;
		return others == 0 && npos >= 1;
	}
	if (npos != 2)
		return false;
	opt.ninputs = 1;
	opt.output = opt.inputs[1];
	opt.outputarg = lastpos;
	if (pivottext && !kvxparsepivot(pivottext, opt.pivot, &pivotok))
		return false;
	if (!pivotok)
		putline(msgpivot);
	if (!tileok)
		putline(msgtile);
	return pivotok && tileok;
}

// A line about a file: its name, shown escaped, and the fault.
static void fileline(const char *name, const char *text)
{
	printout("%s: %s\n", escaped(name), text);
}

// The output's format by its extension, and what a definition line needs.
static bool checkoutput(bool *kvxout)
{
	size_t n = strlen(opt.output);
	const char *ext = n >= 4 ? opt.output + n - 4 : "";
	bool kvx = ext[0] == '.' && (ext[1] | 0x20) == 'k' &&
	        (ext[2] | 0x20) == 'v' && (ext[3] | 0x20) == 'x';
	bool vox = ext[0] == '.' && (ext[1] | 0x20) == 'v' &&
	        (ext[2] | 0x20) == 'o' && (ext[3] | 0x20) == 'x';
	const char *fault = nullptr;
	if (!kvx && !vox)
		fault = msgextension;
	else if (opt.tile >= 0 && !kvx)
		fault = msgtilevox;
	else if (opt.tile >= 0 && strchr(opt.output, '"'))
		fault = msgquote;
	if (fault) {
		fileline(opt.output, fault);
		return false;
	}
	*kvxout = kvx;
	return true;
}

// ----------------------------------------------------------------- inputs

// The game's palette: 768 bytes of 6-bit values.
static bool readgamepalette(void)
{
	FILE *fh = openinput(opt.palette);
	if (!fh) {
		fileline(opt.palette, msgpalette);
		return false;
	}
	size_t n = readblock(game, sizeof game, fh);
	bool error = ferror(fh) != 0;
	(void)fclose(fh);
	const char *fault = nullptr;
	if (error)
		fault = msgpalette;
	else if (n < sizeof game)
		fault = msgshortpalette;
	for (size_t k = 0; !fault && k < sizeof game; k++)
		if (game[k] > 63)
			fault = msgsixbit;
	if (fault) {
		fileline(opt.palette, fault);
		return false;
	}
	return true;
}

// The opened input, its length and kind by its first bytes.
static FILE *openkind(const char *name, int64_t *length, int *kind)
{
	FILE *fh = openinput(name);
	if (!fh) {
		fileline(name, msgopen);
		return nullptr;
	}
	const char *fault = nullptr;
	unsigned char head[28];
	memset(head, 0, sizeof head);
	*length = canseek(fh) ? filesize64(fh) : -1;
	if (*length < 0)
		fault = msgnotfile;
	else if (readblock(head, sizeof head, fh) < sizeof head && ferror(fh))
		fault = msgopen;
	else if (*length >= 8 && memcmp(head, "VOX ", 4) == 0)
		*kind = inputvox;
	else if (*length >= 12 && isclassicvox(head, *length))
		*kind = inputclassic;
	else if (*length >= 28 && iskvx(head, *length))
		*kind = inputkvx;
	else
		fault = msgunknown;
	if (fault || !seek64(fh, 0, SEEK_SET)) {
		fileline(name, fault ? fault : msgopen);
		(void)fclose(fh);
		return nullptr;
	}
	return fh;
}

// The scene (or the model -m names) into the grid, with its box checked
// against what a KVX holds.
static bool readscene(FILE *fh, const struct voxfile *v, char *why)
{
	int64_t lo[3], hi[3];
	if (opt.model >= v->nmodels) {
		(void)snprintf(why, voxwhysize, fmtnomodel, int(opt.model),
		               v->nmodels - 1);
		return false;
	}
	if (!voxbox(v, int(opt.model), lo, hi)) {
		(void)snprintf(why, voxwhysize, "%s", msgnovisible);
		return false;
	}
	int64_t size[3] = {hi[0] - lo[0] + 1, hi[1] - lo[1] + 1,
	                   hi[2] - lo[2] + 1};
	if (size[0] > voxgridmaxx || size[1] > voxgridmaxy ||
	    size[2] > voxgridmaxz) {
		(void)snprintf(why, voxwhysize, fmtscene,
		               static_cast<long long>(size[0]),
		               static_cast<long long>(size[1]),
		               static_cast<long long>(size[2]));
		return false;
	}
	if (!voxplacevoxels(fh, v, int(opt.model), lo, hi, &model.g, why))
		return false;
	for (size_t k = 0; k < 256; k++)
		memcpy(model.rgb + 3 * k, v->rgba + 4 * k, 3);
	return true;
}

static bool readkvxinput(FILE *fh, int64_t length, char *why)
{
	struct kvxmodel k;
	bool ok = kvxread(fh, length, &k, why);
	model.g.voxels = k.voxels;
	if (!ok)
		return false;
	model.g.xsiz = k.xsiz;
	model.g.ysiz = k.ysiz;
	model.g.zsiz = k.zsiz;
	model.haspivot = true;
	memcpy(model.pivot, k.pivot, sizeof model.pivot);
	memcpy(model.sixbit, k.palette, sizeof model.sixbit);
	return true;
}

// Eight voxels of the grid at once, to skip empty space, as most of a model
// is: all ones where all eight are empty.
static const uint64_t emptyword = ~uint64_t(0);

// The colours the grid's voxels have: empty space is skipped eight voxels
// at a time, and a colour is marked, not counted, so that runs of one
// colour wait on no counter.
static void findcolours(const struct voxgrid *g, bool *uses)
{
	size_t n = size_t(g->xsiz) * size_t(g->ysiz) * size_t(g->zsiz);
	const unsigned char *p = g->voxels;
	bool seen[256] = {};
	size_t k = 0;
	for (; k + 8 <= n; k += 8) {
		uint64_t w;
		memcpy(&w, p + k, sizeof w);
		if (w == emptyword)
			continue;
		for (size_t i = 0; i < 8; i++)
			seen[p[k + i]] = true;
	}
	for (; k < n; k++)
		seen[p[k]] = true;
	for (size_t c = 0; c < 256; c++)
		uses[c] = seen[c] && c != voxgridempty;
}

// Reads the whole input and closes it before any output is made.
static bool readinput(const char *name)
{
	int64_t length;
	FILE *fh = openkind(name, &length, &model.kind);
	if (!fh)
		return false;
	char why[voxwhysize] = "";
	bool ok = true;
	if (model.kind == inputvox) {
		struct voxfile v;
		ok = readvox(fh, length, &v, why) && readscene(fh, &v, why);
		freevox(&v);
	} else if (opt.model > 0) {
		(void)snprintf(why, sizeof why, fmtnomodel, int(opt.model), 0);
		ok = false;
	} else if (model.kind == inputkvx) {
		ok = readkvxinput(fh, length, why);
	} else {
		ok = readclassicvox(fh, &model.g, model.sixbit, why);
	}
	(void)fclose(fh);
	if (ok && model.kind != inputvox)
		for (int k = 0; k < 768; k++)
			model.rgb[k] = eightbit(model.sixbit[k]);
	if (ok)
		model.voxels = countvoxels(&model.g);
	if (ok && model.voxels == 0) {
		(void)snprintf(why, sizeof why, "%s", msgempty);
		ok = false;
	}
	if (!ok)
		fileline(name, why);
	return ok;
}

// ---------------------------------------------------------------- colours

static long distance(const unsigned char *a, const unsigned char *b)
{
	long d = 0;
	for (int c = 0; c < 3; c++)
		d += long(a[c] - b[c]) * (a[c] - b[c]);
	return d;
}

// Whether the model is in the game's palette already: a 6-bit palette
// equal to it, or a .vox whose colours the model uses are its entries
// scaled to 8 bits (scaled back, each is the entry again).
static bool ingamepalette(const bool *uses)
{
	if (model.kind != inputvox)
		return memcmp(model.sixbit, game, sizeof game) == 0;
	for (int k = 0; k < 255; k++)
		for (int c = 0; uses[k] && c < 3; c++)
			if ((model.rgb[3 * k + c] * 63 + 127) / 255 !=
			    game[3 * k + c])
				return false;
	return true;
}

// Gives every voxel a game palette index: its own where the model is in
// that palette, else the nearest colour there (the squared difference of
// red, green and blue, the lower index on a tie), never 255, which the
// game draws as nothing.
static void mapcolours(int *used, int *replaced, long *largest)
{
	bool uses[256];
	findcolours(&model.g, uses);
	size_t n = size_t(model.g.xsiz) * size_t(model.g.ysiz) *
	        size_t(model.g.zsiz);
	unsigned char *p = model.g.voxels;
	unsigned char gamergb[768];
	for (size_t k = 0; k < 768; k++)
		gamergb[k] = eightbit(game[k]);
	bool keep = ingamepalette(uses);
	bool same = true;
	unsigned char map[256];
	for (size_t k = 0; k < 256; k++) {
		map[k] = static_cast<unsigned char>(k);
		if (!uses[k])
			continue;
		if (!keep) {
			long best = -1;
			for (size_t j = 0; j < 255; j++) {
				long d = distance(model.rgb + 3 * k,
				                  gamergb + 3 * j);
				if (best < 0 || d < best) {
					best = d;
					map[k] = static_cast<unsigned char>(j);
				}
			}
		}
		long d = distance(model.rgb + 3 * k,
		                  gamergb + 3 * size_t(map[k]));
		(*used)++;
		*replaced += d > 0;
		if (d > *largest)
			*largest = d;
		same = same && map[k] == k;
	}
	if (same)
		return;
	size_t k = 0;
	for (; k + 8 <= n; k += 8) {
		uint64_t w;
		memcpy(&w, p + k, sizeof w);
		if (w == emptyword)
			continue;
		for (size_t i = 0; i < 8; i++)
			p[k + i] = map[p[k + i]];
	}
	for (; k < n; k++)
		p[k] = map[p[k]];
}

// ---------------------------------------------------------------- output

static const unsigned char *sliceof(const void *ctx, int x)
{
	const struct voxgrid *g = static_cast<const struct voxgrid *>(ctx);
	return g->voxels + size_t(x) * size_t(g->ysiz) * size_t(g->zsiz);
}

static void choosepivot(void)
{
	if (opt.pivotmode == pivotgiven)
		return;
	if (opt.pivotmode == pivotcentre && model.haspivot) {
		memcpy(opt.pivot, model.pivot, sizeof opt.pivot);
		return;
	}
	kvxdefaultpivot(model.g.xsiz, model.g.ysiz, model.g.zsiz,
	                opt.pivotmode == pivotbottom, opt.pivot);
}

static bool writeoutput(bool kvxout, long long *voxels)
{
	struct kvxgrid grid = {model.g.xsiz, model.g.ysiz, model.g.zsiz,
	                       sliceof, &model.g};
	if (kvxout && !kvxmeasure(&grid, &layout)) {
		char text[voxwhysize];
		(void)snprintf(text, sizeof text, fmtplane, layout.largest);
		fileline(opt.inputs[0], text);
		return false;
	}
	// A swapped argument must not cost an input.
	if (samepath(opt.output, opt.inputs[0]) ||
	    (kvxout && samepath(opt.output, opt.palette))) {
		fileline(opt.output, msginput);
		return false;
	}
	// A name the program expanded from a pattern (Windows) is a slip,
	// never the file meant.
	FILE *fh =
	        fromwildcard(opt.outputarg) ? nullptr : openoutput(opt.output);
	if (!fh) {
		fileline(opt.output, msgcreate);
		return false;
	}
	bool ok;
	if (kvxout) {
		choosepivot();
		ok = kvxwrite(fh, &grid, &layout, opt.pivot, game);
		*voxels = layout.voxels;
	} else {
		ok = writevox(fh, &model.g, model.rgb, model.voxels);
		*voxels = model.voxels;
	}
	if (!closeoutput(fh, ok)) {
		fileline(opt.output, msgwrite);
		return false;
	}
	return true;
}

// A pivot coordinate in voxels: 1/256ths as an exact decimal.
static void printcoordinate(int32_t v)
{
	int64_t a = v < 0 ? -int64_t(v) : v;
	int64_t frac = (a % 256) * 390625; // eight decimals of 1/256
	printout("%s%lld", v < 0 ? "-" : "", static_cast<long long>(a / 256));
	if (frac == 0)
		return;
	char digits[9];
	(void)snprintf(digits, sizeof digits, "%08lld",
	               static_cast<long long>(frac));
	size_t n = 8;
	while (digits[n - 1] == '0')
		n--;
	digits[n] = '\0';
	printout(".%s", digits);
}

static void printmodel(bool kvxout, long long voxels, int used, int replaced,
                       long largest)
{
	if (!opt.quiet) {
		printout(fmtmodelline, escaped(opt.output), model.g.xsiz,
		         model.g.ysiz, model.g.zsiz, voxels);
		if (kvxout) {
			printout(", pivot ");
			for (int k = 0; k < 3; k++) {
				if (k > 0)
					printout(",");
				printcoordinate(opt.pivot[k]);
			}
			printout(fmtcolours, replaced, used, largest);
		}
		printout("\n");
	}
	if (opt.tile >= 0)
		printout(fmtdefinition, escaped(opt.output), opt.tile);
}

// ---------------------------------------------------------------- listing

// The places in the order of their models, each model's in the scene's
// order: model k's are order[first[k]] to order[first[k + 1] - 1].
static bool placesbymodel(const struct voxfile *v, int **first, int **order)
{
	*first =
	        static_cast<int *>(calloc(size_t(v->nmodels) + 1, sizeof(int)));
	*order = static_cast<int *>(
	        malloc((size_t(v->nplaces) + 1) * sizeof(int)));
	if (!*first || !*order)
		return false;
	for (int j = 0; j < v->nplaces; j++)
		(*first)[v->places[j].model + 1]++;
	for (int k = 0; k < v->nmodels; k++)
		(*first)[k + 1] += (*first)[k];
	int *next = static_cast<int *>(
	        malloc((size_t(v->nmodels) + 1) * sizeof(int)));
	if (!next)
		return false;
	memcpy(next, *first, (size_t(v->nmodels) + 1) * sizeof(int));
	for (int j = 0; j < v->nplaces; j++)
		(*order)[next[v->places[j].model]++] = j;
	free(next);
	return true;
}

static bool listvox(FILE *fh, const char *name, int64_t length)
{
	struct voxfile v;
	char why[voxwhysize] = "";
	int *first = nullptr, *order = nullptr;
	bool ok = readvox(fh, length, &v, why);
	if (ok && !placesbymodel(&v, &first, &order)) {
		(void)snprintf(why, sizeof why, "%s", msgalloc);
		ok = false;
	}
	if (!ok) {
		fileline(name, why);
		freevox(&v);
		free(first);
		free(order);
		return false;
	}
	for (int k = 0; k < v.nmodels; k++) {
		const struct voxmodel *m = &v.models[k];
		bool placed = false;
		for (int i = first[k]; i < first[k + 1]; i++) {
			const struct voxplace *p = &v.places[order[i]];
			placed = true;
			printout("%s: model %d", escaped(name), k);
			if (p->name[0])
				printout(" \"%s\"", escaped(p->name));
			printout(", %dx%dx%d, %d voxels, at %lld,%lld,%lld to "
			         "%lld,%lld,%lld",
			         m->size[0], m->size[1], m->size[2], m->count,
			         static_cast<long long>(p->lo[0]),
			         static_cast<long long>(p->lo[1]),
			         static_cast<long long>(p->lo[2]),
			         static_cast<long long>(p->hi[0]),
			         static_cast<long long>(p->hi[1]),
			         static_cast<long long>(p->hi[2]));
			if (p->rotation != 4)
				printout(", rotation %d", p->rotation);
			printout("%s\n", p->hidden ? ", hidden" : "");
		}
		if (!placed)
			printout(
			        "%s: model %d, %dx%dx%d, %d voxels, not in the "
			        "scene\n",
			        escaped(name), k, m->size[0], m->size[1],
			        m->size[2], m->count);
	}
	int64_t lo[3], hi[3];
	if (voxbox(&v, -1, lo, hi)) {
		long long size[3];
		for (int i = 0; i < 3; i++)
			size[i] = hi[i] - lo[i] + 1;
		printout("%s: scene %lldx%lldx%lld\n", escaped(name), size[0],
		         size[1], size[2]);
	} else
		fileline(name, msgnovisible);
	freevox(&v);
	free(first);
	free(order);
	return true;
}

// One input of the listing; false if it could not be read.
static bool listinput(const char *name)
{
	int64_t length;
	int kind;
	FILE *fh = openkind(name, &length, &kind);
	if (!fh)
		return false;
	if (kind == inputvox) {
		bool ok = listvox(fh, name, length);
		(void)fclose(fh);
		return ok;
	}
	model.kind = kind;
	char why[voxwhysize] = "";
	bool ok;
	if (kind == inputkvx)
		ok = readkvxinput(fh, length, why);
	else
		ok = readclassicvox(fh, &model.g, model.sixbit, why);
	(void)fclose(fh);
	if (!ok) {
		fileline(name, why);
	} else {
		printout("%s: model 0, %dx%dx%d, %lld voxels\n", escaped(name),
		         model.g.xsiz, model.g.ysiz, model.g.zsiz,
		         countvoxels(&model.g));
		printout("%s: scene %dx%dx%d\n", escaped(name), model.g.xsiz,
		         model.g.ysiz, model.g.zsiz);
	}
	freefile(model.g.voxels);
	model.g.voxels = nullptr;
	return ok;
}

static int listinputs(void)
{
	bool ok = true;
	for (int k = 0; k < opt.ninputs; k++)
		ok = listinput(opt.inputs[k]) && ok;
	return ok && stdoutok() ? exitok : exitfail;
}
