// artinfo: list the tiles of art files, or draw one tile, or a sheet of them
// all, as a picture.
//
//   artinfo <artfile.art>...
//   artinfo -b <position> <picture.bmp> <artfile.art> [palette.dat]
//   artinfo -t <tile> <picture.bmp> <artfile.art> [palette.dat]
//   artinfo -s <sheet.bmp> <artfile.art> [palette.dat]
//
// Art files are read by tilestack's rules, so that a position listed here
// is the tilenum that tilestack takes, and the picture shows the bytes that
// tilestack would stack.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../art/artfile.h"
#include "../art/palette.h"
#include "../base/digits.h"
#include "../io/bmp.h"
#include "../io/font.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../platform/platform.h"

// The art file's own lines are in src/art, shared with tilestack; here
// they are followed by the file's name.
static const char *const msgusage1 = "artinfo <artfile.art>...";
static const char *const msgusage2 =
        "artinfo -b <position> <picture.bmp> <artfile.art> [palette.dat]";
static const char *const msgusage3 =
        "artinfo -t <tile> <picture.bmp> <artfile.art> [palette.dat]";
static const char *const msgusage4 =
        "artinfo -s <sheet.bmp> <artfile.art> [palette.dat]";
static const char *const msgversion = "artinfo " TOOLS_VERSION;
static const char *const msgnegative = "Tile size is negative";
static const char *const msgempty = "Tile is empty: no picture written";
static const char *const msgcut = "Art file ends inside the tile";
static const char *const fmtlarge =
        "Tile is %dx%d, larger than a picture may be (%d pixels a side)";
static const char *const msgnotposition = "Position must be a whole number";
static const char *const msgnottile = "Tile must be a whole number";
static const char *const fmtpositions = "positions 0 to %d";
static const char *const fmtattile = " (tile %lld is at position %lld)";
static const char *const fmttiles = "tiles %d to %d";
static const char *const fmtatposition = " (position %lld is tile %lld)";
static const char *const msginput =
        "Picture file is an input file: no picture written";
static const char *const msgnotiles =
        "Art file has no tiles: no picture written";

enum { exitok = 0, exitfail = 1 };

// Pixels a side at most, of a tile's picture and of the sheet.
static const int picturemax = 4095;

// The animation types of a tile's word, bits 6 and 7.
static const char *const animations[] = {"none", "oscillating", "forward",
                                         "backward"};

enum { listing, byposition, bytile, sheet };

// The command line: what to do, the option's value, and the names in the
// order given, each with its place among the arguments.
struct command {
	int mode;
	const char *value;
	int valuearg;
	int nnames;
	char **names;
	int *nameargs;
};

static void usage(void);
static bool parseargs(int argc, char **argv, struct command *c);
static int listfiles(int argc, char **argv);
static int drawtile(const struct command *c);
static int drawsheet(const struct command *c);
static void listtile(const struct artfile *a, int i);
static int signedbyte(uint32_t b);
static void eightbitcolours(const unsigned char *palette,
                            unsigned char *colours);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (helporversion(argc, argv, usage, msgversion))
		return exitok;
	struct command c = {};
	if (!parseargs(argc, argv, &c)) {
		free(c.names);
		free(c.nameargs);
		usage();
		return exitfail;
	}
	int status = exitok;
	if (c.mode == byposition || c.mode == bytile)
		status = drawtile(&c);
	else if (c.mode == sheet)
		status = drawsheet(&c);
	else
		status = listfiles(c.nnames, c.names);
	free(c.names);
	free(c.nameargs);
	return status;
}

static void usage(void)
{
	putline(msgusage1);
	putline(msgusage2);
	putline(msgusage3);
	putline(msgusage4);
}

// Options may come before, between or after the names; "--" ends them, and
// "-" alone is a name. One of -b, -t and -s at most, each with its value.
// False for a wrong command line.
static bool parseargs(int argc, char **argv, struct command *c)
{
	c->mode = listing;
	c->names = static_cast<char **>(calloc(size_t(argc), sizeof(char *)));
	c->nameargs = static_cast<int *>(calloc(size_t(argc), sizeof(int)));
	if (!c->names || !c->nameargs)
		return false;
	bool optionsend = false;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (optionsend || a[0] != '-' || a[1] == '\0') {
			c->nameargs[c->nnames] = i;
			c->names[c->nnames++] = argv[i];
			continue;
		}
		if (strcmp(a, "--") == 0) {
			optionsend = true;
			continue;
		}
		if (c->mode != listing || a[2] != '\0' || i + 1 == argc)
			return false;
		if (a[1] == 'b')
			c->mode = byposition;
		else if (a[1] == 't')
			c->mode = bytile;
		else if (a[1] == 's')
			c->mode = sheet;
		else
			return false;
		c->valuearg = ++i;
		c->value = argv[i];
	}
	switch (c->mode) {
	case listing:
		return c->nnames >= 1;
	case sheet:
		return c->nnames >= 1 && c->nnames <= 2;
	default:
		return c->nnames >= 2 && c->nnames <= 3;
	}
}

// One header line per file, then a line per tile; a file that cannot be
// listed gets its message line in its place.
static int listfiles(int n, char **names)
{
	int status = exitok;
	for (int f = 0; f < n; f++) {
		struct artfile art;
		int result = artopen(&art, names[f]);
		artclose(&art);
		if (result != artok) {
			printout("%s: %s\n", artmessage(result),
			         escaped(names[f]));
			status = exitfail;
			continue;
		}
		printout("art version %d, stored count %d, tiles %d to %d "
		         "(%d), ",
		         art.version, art.storedtiles, art.first, art.last,
		         art.count);
		if (art.length >= 0)
			printout("%lld bytes: %s\n",
			         static_cast<long long>(art.length),
			         escaped(names[f]));
		else
			printout("length unknown: %s\n", escaped(names[f]));
		for (int i = 0; i < art.count; i++)
			listtile(&art, i);
	}
	// The listing is the result: one that did not reach its reader is a
	// failed run.
	if (!stdoutok())
		status = exitfail;
	return status;
}

// position, tile number, width, height, block offset, the tile's word and
// its fields (animation frames, animation type, x and y centre offsets,
// speed); then a mark where tilestack would not find the block whole.
static void listtile(const struct artfile *a, int i)
{
	int64_t start = a->start[i];
	const char *mark = "";
	if (arttilenegative(a, i))
		mark = " negative";
	else if (artwhole(a, i) == tilemissing)
		mark = " missing";
	else if (artwhole(a, i) == tileshort)
		mark = " short";
	uint32_t word = static_cast<uint32_t>(a->picanm[i]);
	int frames = int(word & 0x3f);
	const char *type = animations[(word >> 6) & 3];
	int xoffset = signedbyte((word >> 8) & 0xff);
	int yoffset = signedbyte((word >> 16) & 0xff);
	int speed = int((word >> 24) & 0x0f);
	printout("%d %lld %d %d %lld %08x %d %s %d %d %d%s\n", i,
	         static_cast<long long>(a->first) + i, a->sizx[i], a->sizy[i],
	         static_cast<long long>(start), static_cast<unsigned>(word),
	         frames, type, xoffset, yoffset, speed, mark);
}

static int signedbyte(uint32_t b)
{
	return b > 127 ? int(b) - 256 : int(b);
}

// A failure's line; one of the art file's own names the file.
static void failureline(const char *failure, const char *artfile)
{
	if (failure == msgart)
		printout("%s: %s\n", failure, escaped(artfile));
	else
		putline(failure);
}

// A whole decimal number, digits after an optional minus and nothing else;
// values far past any tile number stay far past it rather than wrap.
static bool wholenumber(const char *s, int64_t *v)
{
	bool negative = *s == '-';
	int64_t n;
	const char *end =
	        scandigits(negative ? s + 1 : s, (int64_t(1) << 40) - 1, &n);
	if (!end || *end != '\0')
		return false;
	*v = negative ? -n : n;
	return true;
}

// The line for a tile the file does not have, with the valid range, and
// where the number the user gave is of the other kind, what it means so.
static void rangeline(const struct artfile *a, bool bytilenumber, int64_t n)
{
	long long first = a->first, count = a->count, v = n;
	printout("%s: ", msgrange);
	if (bytilenumber) {
		printout(fmttiles, a->first, a->last);
		if (v >= 0 && v < count)
			printout(fmtatposition, v, first + v);
	} else {
		printout(fmtpositions, a->count - 1);
		if (v >= first && v < first + count)
			printout(fmtattile, v, v - first);
	}
	printout("\n");
}

// Which position of the art file the command line asks for, or -1 after
// its line is printed.
static int findtile(const struct command *c, const struct artfile *a, int64_t n)
{
	bool bytilenumber = c->mode == bytile;
	if (a->count == 0) {
		putline(msgnotiles);
		return -1;
	}
	int64_t i = bytilenumber ? n - a->first : n;
	if (i < 0 || i >= a->count) {
		rangeline(a, bytilenumber, n);
		return -1;
	}
	return int(i);
}

// Why tile i gets no picture, or null.
static const char *nopicture(const struct artfile *a, int i, char *text,
                             size_t size)
{
	if (arttilenegative(a, i))
		return msgnegative;
	if (arttilesize(a, i) == 0)
		return msgempty;
	if (artwhole(a, i) != tileok)
		return msgcut;
	if (a->sizx[i] > picturemax || a->sizy[i] > picturemax) {
		(void)snprintf(text, size, fmtlarge, a->sizx[i], a->sizy[i],
		               picturemax);
		return text;
	}
	return nullptr;
}

// Whether a picture may be written at the path: never over an input, nor
// over a file that is not a picture; a refusal prints its line.
static bool maydraw(const char *bmpfile, const char *artfile,
                    const char *palfile)
{
	if (samepath(bmpfile, artfile) || samepath(bmpfile, palfile)) {
		putline(msginput);
		return false;
	}
	if (!mayreplacewithpicture(bmpfile)) {
		putline(msgnotbmp);
		return false;
	}
	return true;
}

static int drawtile(const struct command *c)
{
	const char *bmpfile = c->names[0], *artfile = c->names[1];
	const char *palfile = c->nnames > 2 ? c->names[2] : "palette.dat";

	/* arguments */
	int64_t n = 0;
	if (!wholenumber(c->value, &n)) {
		printout("%s: %s\n",
		         c->mode == bytile ? msgnottile : msgnotposition,
		         escaped(c->value));
		return exitfail;
	}

	/* the picture must not take an input's place, nor a non-picture's */
	if (!maydraw(bmpfile, artfile, palfile))
		return exitfail;

	/* palette */
	unsigned char palette[palettesize];
	if (!readpalette(palfile, palette)) {
		printout("%s: %s\n", msgpalette, escaped(palfile));
		return exitfail;
	}

	/* tile */
	struct artfile art;
	int result = artopen(&art, artfile);
	if (result != artok) {
		printout("%s: %s\n", artmessage(result), escaped(artfile));
		return exitfail;
	}
	int i = findtile(c, &art, n);
	if (i < 0) {
		artclose(&art);
		return exitfail;
	}
	char text[96];
	const char *failure = nopicture(&art, i, text, sizeof text);
	unsigned char *tile = nullptr;
	if (!failure) {
		result = artreadtile(&art, i, &tile);
		if (result == tileshort || result == tilemissing)
			failure = msgcut;
		else if (result == tilenomemory)
			failure = msgalloc;
		else if (result != tileok)
			failure = msgart;
	}
	artclose(&art);
	if (failure) {
		failureline(failure, artfile);
		free(tile);
		return exitfail;
	}

	/* picture: the art file holds a tile column by column, byte x * h + y
	   is column x of row y, row 0 at the top */
	int w = art.sizx[i], h = art.sizy[i];
	unsigned char *pixels =
	        static_cast<unsigned char *>(malloc(size_t(w) * size_t(h)));
	if (!pixels) {
		putline(msgallocpicture);
		free(tile);
		return exitfail;
	}
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			pixels[size_t(y) * size_t(w) + size_t(x)] =
			        tile[size_t(x) * size_t(h) + size_t(y)];
	free(tile);

	/* write picture */
	unsigned char colours[palettesize];
	eightbitcolours(palette, colours);
	// A name expanded from a pattern is never the intended output.
	FILE *bmpfh =
	        fromwildcard(c->nameargs[0]) ? nullptr : openoutput(bmpfile);
	if (!bmpfh) {
		putline(msgcreatepicture);
		free(pixels);
		return exitfail;
	}
	bool ok = writebmp(bmpfh, pixels, w, h, colours);
	ok = closeoutput(bmpfh, ok);
	free(pixels);
	if (!ok) {
		putline(msgwritepicture);
		return exitfail;
	}
	return exitok;
}

// The contact sheet: a title line, then a cell per tile, left to right and
// top to bottom, in columns of about the square root of the tile count.
// Each cell holds two label lines (the tile number, then "POS" and the
// position) and under them the tile in a frame one pixel wide at a scale of
// its own, and the scale under it; or a word where there is nothing to
// draw. Text is the font at twice its size.
static const int margin = 8;   // around the sheet, and between cells
static const int textsize = 2; // the font's size in the sheet
static const int lineh = textline * textsize;
static const int labelh = 2 * lineh;
static const int scalegap = 4;   // between a tile's frame and its scale
static const int enlargeto = 96; // a tile's longer side enlarged to about
static const int maxenlarge = 16;
static const int checkside = 4; // squares of the checkerboard under 255

static const unsigned char background[3] = {40, 40, 40};
static const unsigned char ink[3] = {255, 255, 255};
static const unsigned char framecolour[3] = {110, 110, 110};
static const unsigned char markcolour[3] = {255, 96, 96};
static const unsigned char checklight[3] = {204, 204, 204};
static const unsigned char checkdark[3] = {153, 153, 153};

// The words for a tile drawn without pixels; the widest first.
static const char *const marknegative = "NEGATIVE";
static const char *const markempty = "EMPTY";
static const char *const markshort = "SHORT";
static const char *const markmissing = "MISSING";

// A scale: each tile pixel drawn up x up, or every down-th pixel drawn.
struct scale {
	int up, down;
};

struct layout {
	const struct artfile *art;
	struct scale sc[maxtiles];
	int columns, rows;
	int boxw, boxh; // the largest tile as drawn, its frame not counted
	int cellw, cellh;
	int top; // the first row of cells
	int w, h;
	char title[64];
};

static void planlayout(struct layout *l);
static const char *markof(const struct artfile *a, int i, int result);
static void drawcell(unsigned char *rgb, const struct layout *l, int i,
                     const unsigned char *tile, const char *mark,
                     const unsigned char *colours);

static int drawsheet(const struct command *c)
{
	const char *bmpfile = c->value, *artfile = c->names[0];
	const char *palfile = c->nnames > 1 ? c->names[1] : "palette.dat";

	/* the sheet must not take an input's place, nor a non-picture's */
	if (!maydraw(bmpfile, artfile, palfile))
		return exitfail;

	/* palette */
	unsigned char palette[palettesize], colours[palettesize];
	if (!readpalette(palfile, palette)) {
		printout("%s: %s\n", msgpalette, escaped(palfile));
		return exitfail;
	}
	eightbitcolours(palette, colours);

	/* tiles */
	struct artfile art;
	int result = artopen(&art, artfile);
	if (result != artok) {
		printout("%s: %s\n", artmessage(result), escaped(artfile));
		return exitfail;
	}
	if (art.count == 0) {
		artclose(&art);
		putline(msgnotiles);
		return exitfail;
	}
	struct layout l = {};
	l.art = &art;
	planlayout(&l);
	const char *failure = nullptr;
	unsigned char *rgb = static_cast<unsigned char *>(
	        malloc(size_t(l.w) * size_t(l.h) * 3));
	if (!rgb)
		failure = msgallocpicture;
	if (!failure) {
		for (size_t k = 0; k < size_t(l.w) * size_t(l.h); k++)
			memcpy(rgb + 3 * k, background, 3);
		drawtext(rgb, l.w, l.h, 3, margin, margin, textsize, l.title,
		         ink);
	}
	// One tile in memory at a time, in file order, so a pipe serves too.
	for (int i = 0; !failure && i < art.count; i++) {
		unsigned char *tile = nullptr;
		result = tileok;
		const char *mark = markof(&art, i, result);
		if (!mark) {
			result = artreadtile(&art, i, &tile);
			mark = markof(&art, i, result);
		}
		if (result == tilenomemory)
			failure = msgalloc;
		else if (result == tileunreadable)
			failure = msgart;
		else
			drawcell(rgb, &l, i, mark ? nullptr : tile, mark,
			         colours);
		free(tile);
	}
	artclose(&art);
	if (failure) {
		free(rgb);
		failureline(failure, artfile);
		return exitfail;
	}

	/* write picture */
	// A name expanded from a pattern is never the intended output.
	FILE *bmpfh = fromwildcard(c->valuearg) ? nullptr : openoutput(bmpfile);
	if (!bmpfh) {
		putline(msgcreatepicture);
		free(rgb);
		return exitfail;
	}
	bool ok = writebmp24(bmpfh, rgb, l.w, l.h);
	ok = closeoutput(bmpfh, ok);
	free(rgb);
	if (!ok) {
		putline(msgwritepicture);
		return exitfail;
	}
	printout("tiles %d to %d, grid %d x %d, %d x %d pixels\n", art.first,
	         art.last, l.columns, l.rows, l.w, l.h);
	return exitok;
}

// The word for tile i, drawn in place of its pixels, or null where it has
// pixels to draw: from its sizes and the file's length, and once it is
// read, from what the reader found.
static const char *markof(const struct artfile *a, int i, int result)
{
	if (arttilenegative(a, i))
		return marknegative;
	if (arttilesize(a, i) == 0)
		return markempty;
	int whole = result == tileok ? artwhole(a, i) : result;
	if (whole == tilemissing)
		return markmissing;
	if (whole == tileshort)
		return markshort;
	return nullptr;
}

// Whether tile i is drawn with its pixels, as far as is known before it is
// read.
static bool drawable(const struct artfile *a, int i)
{
	return markof(a, i, tileok) == nullptr;
}

// A side of a tile as drawn at a scale.
static int64_t drawn(int side, struct scale sc)
{
	return (int64_t(side) * sc.up + sc.down - 1) / sc.down;
}

// The scale a tile is drawn at on its own: its longer side enlarged by a
// whole factor to about enlargeto, at most maxenlarge times.
static struct scale ownscale(int w, int h)
{
	int side = w > h ? w : h;
	struct scale sc = {enlargeto / side, 1};
	if (sc.up < 1)
		sc.up = 1;
	if (sc.up > maxenlarge)
		sc.up = maxenlarge;
	return sc;
}

// The tile's own scale, made smaller where the tile would not fit the box:
// a smaller whole enlargement, or a shrink by a whole factor.
static struct scale fitscale(int w, int h, int boxw, int boxh)
{
	struct scale sc = ownscale(w, h);
	if ((drawn(w, sc) <= boxw && drawn(h, sc) <= boxh) || boxw < 1 ||
	    boxh < 1)
		return sc;
	int up = boxw / w < boxh / h ? boxw / w : boxh / h;
	if (up >= 1)
		return {up, 1};
	int across = (w + boxw - 1) / boxw, down = (h + boxh - 1) / boxh;
	return {1, across > down ? across : down};
}

static void labels(const struct artfile *a, int i, char *number, char *position)
{
	(void)snprintf(number, 16, "%lld",
	               static_cast<long long>(a->first) + i);
	(void)snprintf(position, 16, "POS %d", i);
}

static void scaletext(struct scale sc, char *text, size_t size)
{
	if (sc.down > 1)
		(void)snprintf(text, size, "SCALE 1/%d", sc.down);
	else
		(void)snprintf(text, size, "SCALE %d", sc.up);
}

static int widest(int a, int b)
{
	return a > b ? a : b;
}

// The grid; the box that holds the largest tile at its own scale, made
// smaller where the sheet would pass the limit; each tile's scale in it;
// and the cells, wide enough for every text they hold.
static void planlayout(struct layout *l)
{
	const struct artfile *a = l->art;
	int columns = 1;
	while (columns * columns < a->count)
		columns++;
	l->columns = columns;
	l->rows = (a->count + columns - 1) / columns;
	l->top = margin + lineh + margin;
	l->boxw = l->boxh = 0;
	for (int i = 0; i < a->count; i++)
		if (drawable(a, i)) {
			struct scale sc = ownscale(a->sizx[i], a->sizy[i]);
			l->boxw = widest(l->boxw, int(drawn(a->sizx[i], sc)));
			l->boxh = widest(l->boxh, int(drawn(a->sizy[i], sc)));
		}
	// A cell is a frame (2 pixels), its labels and its scale line, and a
	// margin follows it.
	int maxboxw = (picturemax - margin) / l->columns - margin - 2;
	int maxboxh = (picturemax - l->top) / l->rows - margin - labelh - 2 -
	        scalegap - lineh;
	l->boxw = l->boxw < maxboxw ? l->boxw : maxboxw;
	l->boxh = l->boxh < maxboxh ? l->boxh : maxboxh;
	int cellw = widest(l->boxw + 2, textwidth(marknegative, textsize));
	for (int i = 0; i < a->count; i++) {
		char number[16], position[16], scale[24];
		labels(a, i, number, position);
		cellw = widest(cellw, textwidth(number, textsize));
		cellw = widest(cellw, textwidth(position, textsize));
		l->sc[i].up = l->sc[i].down = 1;
		if (!drawable(a, i))
			continue;
		l->sc[i] = fitscale(a->sizx[i], a->sizy[i], l->boxw, l->boxh);
		scaletext(l->sc[i], scale, sizeof scale);
		cellw = widest(cellw, textwidth(scale, textsize));
	}
	l->cellw = cellw;
	l->cellh = labelh + l->boxh + 2 + scalegap + lineh;
	(void)snprintf(l->title, sizeof l->title, "TILES %d TO %d", a->first,
	               a->last);
	// A margin on each side, and one between cells.
	l->w = widest(margin + l->columns * (l->cellw + margin),
	              margin + textwidth(l->title, textsize) + margin);
	l->h = l->top + l->rows * (l->cellh + margin);
}

// One cell: its labels, and the tile in its frame, index 255 as a
// checkerboard, with its scale under it; or the word for a tile with
// nothing to draw.
static void drawcell(unsigned char *rgb, const struct layout *l, int i,
                     const unsigned char *tile, const char *mark,
                     const unsigned char *colours)
{
	int cx = margin + (i % l->columns) * (l->cellw + margin);
	int cy = l->top + (i / l->columns) * (l->cellh + margin);
	char number[16], position[16], scale[24];
	labels(l->art, i, number, position);
	drawtext(rgb, l->w, l->h, 3, cx, cy, textsize, number, ink);
	drawtext(rgb, l->w, l->h, 3, cx, cy + lineh, textsize, position, ink);
	cy += labelh;
	if (!tile) {
		drawtext(rgb, l->w, l->h, 3, cx, cy, textsize, mark,
		         markcolour);
		return;
	}
	struct scale sc = l->sc[i];
	int tw = l->art->sizx[i], th = l->art->sizy[i];
	int dw = int(drawn(tw, sc)), dh = int(drawn(th, sc));
	for (int y = 0; y < dh + 2; y++)
		for (int x = 0; x < dw + 2; x++) {
			unsigned char *to = rgb +
			        3 *
			                (size_t(cy + y) * size_t(l->w) +
			                 size_t(cx + x));
			if (x == 0 || y == 0 || x == dw + 1 || y == dh + 1) {
				memcpy(to, framecolour, 3);
				continue;
			}
			int u = x - 1, v = y - 1;
			size_t sx = size_t(u) * size_t(sc.down) / size_t(sc.up);
			size_t sy = size_t(v) * size_t(sc.down) / size_t(sc.up);
			unsigned c = tile[sx * size_t(th) + sy];
			if (c == 255)
				memcpy(to,
				       (u / checkside + v / checkside) % 2
				               ? checkdark
				               : checklight,
				       3);
			else
				memcpy(to, colours + 3 * size_t(c), 3);
		}
	scaletext(sc, scale, sizeof scale);
	drawtext(rgb, l->w, l->h, 3, cx, cy + dh + 2 + scalegap, textsize,
	         scale, ink);
}

// Palette values are 6-bit; 0 to 63 scale to 0 to 255, rounded, and larger
// ones give 255.
static void eightbitcolours(const unsigned char *palette,
                            unsigned char *colours)
{
	for (size_t k = 0; k < palettesize; k++)
		colours[k] = eightbit(palette[k]);
}
