// artinfo: list the tiles of art files, or draw one tile, or a sheet of them
// all, as a picture.
//
//   artinfo <artfile.art>...
//   artinfo -b <tilenum> <picture.bmp> <artfile.art> [palette.dat]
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
#include "../io/bmp.h"
#include "../io/font.h"
#include "../io/stream.h"
#include "../io/usage.h"
#include "../platform/platform.h"

// The art file's own lines are in src/art, shared with tilestack.
static const char *const msgusage1 = "artinfo <artfile.art>...";
static const char *const msgusage2 =
        "artinfo -b <tilenum> <picture.bmp> <artfile.art> [palette.dat]";
static const char *const msgusage3 =
        "artinfo -s <sheet.bmp> <artfile.art> [palette.dat]";
static const char *const msgversion = "artinfo " TOOLS_VERSION;
static const char *const msgnegative = "Tile size is negative";
static const char *const msgempty = "Tile is empty: no picture written";
static const char *const msginput =
        "Picture file is an input file: no picture written";
static const char *const msgnotiles =
        "Art file has no tiles: no picture written";

enum { exitok = 0, exitfail = 1 };

// The animation types of a tile's word, bits 6 and 7.
static const char *const animations[] = {"none", "oscillating", "forward",
                                         "backward"};

static void usage(void);
static int listfiles(int argc, char **argv);
static int drawtile(const char *tiletext, const char *bmpfile,
                    const char *artfile, const char *palfile);
static int drawsheet(const char *bmpfile, const char *artfile,
                     const char *palfile);
static void listtile(const struct artfile *a, int i);
static int signedbyte(uint32_t b);
static void eightbitcolours(const unsigned char *palette,
                            unsigned char *colours);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (helporversion(argc, argv, usage, msgversion))
		return exitok;
	if (argc >= 5 && argc <= 6 && strcmp(argv[1], "-b") == 0)
		return drawtile(argv[2], argv[3], argv[4],
		                argc > 5 ? argv[5] : "palette.dat");
	if (argc >= 4 && argc <= 5 && strcmp(argv[1], "-s") == 0)
		return drawsheet(argv[2], argv[3],
		                 argc > 4 ? argv[4] : "palette.dat");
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
			printout("%s: %s\n", artmessage(result), names[f]);
			status = exitfail;
			continue;
		}
		printout("art version %d, stored count %d, tiles %d to %d "
		         "(%d), ",
		         art.version, art.storedtiles, art.first, art.last,
		         art.count);
		if (art.length >= 0)
			printout("%lld bytes: %s\n",
			         static_cast<long long>(art.length), names[f]);
		else
			printout("length unknown: %s\n", names[f]);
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

static int drawtile(const char *tiletext, const char *bmpfile,
                    const char *artfile, const char *palfile)
{
	/* the picture must not take an input's place, nor a non-picture's */
	if (samepath(bmpfile, artfile) || samepath(bmpfile, palfile)) {
		putline(msginput);
		return exitfail;
	}
	if (!mayreplacewithpicture(bmpfile)) {
		putline(msgnotbmp);
		return exitfail;
	}

	/* palette */
	unsigned char palette[palettesize];
	if (!readpalette(palfile, palette)) {
		putline(msgpalette);
		return exitfail;
	}

	/* tile */
	int32_t tilenum = parseint(tiletext);
	struct artfile art;
	int result = artopen(&art, artfile);
	const char *failure = result == artok ? nullptr : artmessage(result);
	if (!failure && (tilenum < 0 || tilenum >= art.count))
		failure = msgrange;
	if (!failure && arttilenegative(&art, tilenum))
		failure = msgnegative;
	if (!failure && arttilesize(&art, tilenum) == 0)
		failure = msgempty;
	unsigned char *tile = nullptr;
	if (!failure) {
		result = artreadtile(&art, tilenum, &tile);
		if (result == tileshort || result == tilemissing)
			result = tileok;
		if (result != tileok)
			failure = result == tilenomemory ? msgalloc : msgart;
	}
	artclose(&art);
	if (failure) {
		putline(failure);
		return exitfail;
	}

	/* picture: the art file holds a tile column by column, byte x * h + y
	   is column x of row y, row 0 at the top */
	int w = art.sizx[tilenum], h = art.sizy[tilenum];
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
	// A name expanded from a pattern (argument 3) is never the intended
	// output.
	FILE *bmpfh = fromwildcard(3) ? nullptr : openoutput(bmpfile);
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
// position) and under them the tile in a frame one pixel wide, or a word
// where there is nothing to draw. Text is the font at twice its size.
static const int sheetmax = 4095; // pixels a side at most
static const int margin = 8;      // around the sheet, and between cells
static const int textsize = 2;    // the font's size in the sheet
static const int lineh = textline * textsize;
static const int labelh = 2 * lineh;
static const int enlargeto = 96; // the largest side enlarged to about this
static const int maxenlarge = 16;
static const int checkside = 4; // squares of the checkerboard under 255

static const unsigned char background[3] = {40, 40, 40};
static const unsigned char ink[3] = {255, 255, 255};
static const unsigned char framecolour[3] = {110, 110, 110};
static const unsigned char markcolour[3] = {255, 96, 96};
static const unsigned char checklight[3] = {204, 204, 204};
static const unsigned char checkdark[3] = {153, 153, 153};

// A scale: each tile pixel drawn up x up, or every down-th pixel drawn.
struct scale {
	int up, down;
};

struct layout {
	const struct artfile *art;
	struct scale sc;
	int columns, rows;
	int cellw, cellh;
	int top; // the first row of cells
	int w, h;
	char scaletext[16]; // "4", or "1/3" for a shrink
	char title[96];
};

static void planlayout(struct layout *l);
static void drawcell(unsigned char *rgb, const struct layout *l, int i,
                     const unsigned char *tile, const unsigned char *colours);

static int drawsheet(const char *bmpfile, const char *artfile,
                     const char *palfile)
{
	/* the sheet must not take an input's place, nor a non-picture's */
	if (samepath(bmpfile, artfile) || samepath(bmpfile, palfile)) {
		putline(msginput);
		return exitfail;
	}
	if (!mayreplacewithpicture(bmpfile)) {
		putline(msgnotbmp);
		return exitfail;
	}

	/* palette */
	unsigned char palette[palettesize], colours[palettesize];
	if (!readpalette(palfile, palette)) {
		putline(msgpalette);
		return exitfail;
	}
	eightbitcolours(palette, colours);

	/* tiles */
	struct artfile art;
	int result = artopen(&art, artfile);
	const char *failure = result == artok ? nullptr : artmessage(result);
	if (!failure && art.count == 0)
		failure = msgnotiles;
	struct layout l = {};
	l.art = &art;
	unsigned char *rgb = nullptr;
	if (!failure) {
		planlayout(&l);
		rgb = static_cast<unsigned char *>(
		        malloc(size_t(l.w) * size_t(l.h) * 3));
		if (!rgb)
			failure = msgallocpicture;
	}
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
		if (!arttilenegative(&art, i) && arttilesize(&art, i) > 0)
			result = artreadtile(&art, i, &tile);
		if (result == tileshort || result == tilemissing)
			result = tileok;
		if (result == tileok)
			drawcell(rgb, &l, i, tile, colours);
		else
			failure = result == tilenomemory ? msgalloc : msgart;
		free(tile);
	}
	artclose(&art);
	if (failure) {
		free(rgb);
		putline(failure);
		return exitfail;
	}

	/* write picture */
	// A name expanded from a pattern (argument 2) is never the intended
	// output.
	FILE *bmpfh = fromwildcard(2) ? nullptr : openoutput(bmpfile);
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
	printout("scale %s: tiles %d to %d, grid %d x %d, %d x %d pixels\n",
	         l.scaletext, art.first, art.last, l.columns, l.rows, l.w, l.h);
	return exitok;
}

// A side of a tile as drawn at a scale.
static int64_t drawn(int side, struct scale sc)
{
	return (int64_t(side) * sc.up + sc.down - 1) / sc.down;
}

static void labels(const struct artfile *a, int i, char *number, char *position)
{
	(void)snprintf(number, 16, "%lld",
	               static_cast<long long>(a->first) + i);
	(void)snprintf(position, 16, "POS %d", i);
}

// The sheet's size at a scale: false where it is over the limit.
static bool fits(struct layout *l, int maxw, int maxh)
{
	int64_t tilew = drawn(maxw, l->sc) + 2, tileh = drawn(maxh, l->sc) + 2;
	int64_t cellw = textwidth("NEGATIVE", textsize);
	int64_t cellh = textheight(textsize);
	for (int i = 0; i < l->art->count; i++) {
		char number[16], position[16];
		labels(l->art, i, number, position);
		int64_t n = textwidth(number, textsize);
		int64_t p = textwidth(position, textsize);
		cellw = n > cellw ? n : cellw;
		cellw = p > cellw ? p : cellw;
	}
	cellw = tilew > cellw ? tilew : cellw;
	cellh = labelh + (tileh > cellh ? tileh : cellh);
	// A margin on each side, and one between cells.
	int64_t w = margin + int64_t(l->columns) * (cellw + margin);
	int64_t titlew = margin + textwidth(l->title, textsize) + margin;
	w = titlew > w ? titlew : w;
	int64_t h = l->top + l->rows * (cellh + margin);
	if (w > sheetmax || h > sheetmax)
		return false;
	l->cellw = int(cellw);
	l->cellh = int(cellh);
	l->w = int(w);
	l->h = int(h);
	return true;
}

// The grid, and the largest scale, up to the enlargement for small tiles,
// at which the sheet fits.
static void planlayout(struct layout *l)
{
	const struct artfile *a = l->art;
	int columns = 1;
	while (columns * columns < a->count)
		columns++;
	l->columns = columns;
	l->rows = (a->count + columns - 1) / columns;
	l->top = margin + lineh + margin;
	int maxw = 0, maxh = 0;
	for (int i = 0; i < a->count; i++)
		if (!arttilenegative(a, i) && arttilesize(a, i) > 0) {
			maxw = a->sizx[i] > maxw ? a->sizx[i] : maxw;
			maxh = a->sizy[i] > maxh ? a->sizy[i] : maxh;
		}
	int side = maxw > maxh ? maxw : maxh;
	l->sc.up = side > 0 ? enlargeto / side : maxenlarge;
	if (l->sc.up < 1)
		l->sc.up = 1;
	if (l->sc.up > maxenlarge)
		l->sc.up = maxenlarge;
	l->sc.down = 1;
	for (;;) {
		if (l->sc.down > 1)
			(void)snprintf(l->scaletext, sizeof l->scaletext,
			               "1/%d", l->sc.down);
		else
			(void)snprintf(l->scaletext, sizeof l->scaletext, "%d",
			               l->sc.up);
		(void)snprintf(l->title, sizeof l->title,
		               "TILES %d TO %d, SCALE %s", a->first, a->last,
		               l->scaletext);
		if (fits(l, maxw, maxh))
			return;
		if (l->sc.up > 1)
			l->sc.up--;
		else
			l->sc.down++;
	}
}

// One cell: its labels, and the tile in its frame, index 255 as a
// checkerboard; or the word for a tile with nothing to draw.
static void drawcell(unsigned char *rgb, const struct layout *l, int i,
                     const unsigned char *tile, const unsigned char *colours)
{
	int cx = margin + (i % l->columns) * (l->cellw + margin);
	int cy = l->top + (i / l->columns) * (l->cellh + margin);
	char number[16], position[16];
	labels(l->art, i, number, position);
	drawtext(rgb, l->w, l->h, 3, cx, cy, textsize, number, ink);
	drawtext(rgb, l->w, l->h, 3, cx, cy + lineh, textsize, position, ink);
	cy += labelh;
	if (!tile) {
		drawtext(rgb, l->w, l->h, 3, cx, cy, textsize,
		         arttilenegative(l->art, i) ? "NEGATIVE" : "EMPTY",
		         markcolour);
		return;
	}
	int tw = l->art->sizx[i], th = l->art->sizy[i];
	int dw = int(drawn(tw, l->sc)), dh = int(drawn(th, l->sc));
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
			size_t sx = size_t(u) * size_t(l->sc.down) /
			        size_t(l->sc.up);
			size_t sy = size_t(v) * size_t(l->sc.down) /
			        size_t(l->sc.up);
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
}

// Palette values are 6-bit; 0 to 63 scale to 0 to 255, rounded, and larger
// ones give 255.
static void eightbitcolours(const unsigned char *palette,
                            unsigned char *colours)
{
	for (size_t k = 0; k < palettesize; k++) {
		unsigned v = palette[k];
		colours[k] = static_cast<unsigned char>(
		        v > 63 ? 255 : (v * 255 + 31) / 63);
	}
}
