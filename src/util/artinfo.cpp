// artinfo: list the tiles of art files, or draw one tile as a picture.
//
//   artinfo <artfile.art>...
//   artinfo -b <tilenum> <picture.bmp> <artfile.art> [palette.dat]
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
#include "../io/stream.h"
#include "../platform/platform.h"

// The art file's own lines are in artfile.h, shared with tilestack.
static const char *const msgusage1 = "artinfo <artfile.art>...";
static const char *const msgusage2 =
        "artinfo -b <tilenum> <picture.bmp> <artfile.art> [palette.dat]";
static const char *const msgversion = "artinfo " TOOLS_VERSION;
static const char *const msgnegative = "Tile size is negative";
static const char *const msgempty = "Tile is empty: no picture written";
static const char *const msginput =
        "Picture file is an input file: no picture written";

enum { exitok = 0, exitfail = 1 };

static int64_t tilestart[maxtiles]; // where tilestack reads each block

static int listfiles(int argc, char **argv);
static int drawtile(const char *tiletext, const char *bmpfile,
                    const char *artfile, const char *palfile);
static const char *readart(FILE *fh);
static void listtile(int i, int64_t filesize);
static bool writetile(FILE *fh, const unsigned char *tile, int w, int h,
                      const unsigned char *palette);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (argc == 2 && strcmp(argv[1], "--version") == 0) {
		putline(msgversion);
		return exitok;
	}
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		putline(msgusage1);
		putline(msgusage2);
		return exitok;
	}
	if (argc >= 5 && argc <= 6 && strcmp(argv[1], "-b") == 0)
		return drawtile(argv[2], argv[3], argv[4],
		                argc > 5 ? argv[5] : "palette.dat");
	if (argc < 2 || strcmp(argv[1], "-b") == 0 || argv[1][0] == '-') {
		putline(msgusage1);
		putline(msgusage2);
		return exitfail;
	}
	return listfiles(argc - 1, argv + 1);
}

// One header line per file, then a line per tile; a file that cannot be
// listed gets its message line in its place.
static int listfiles(int n, char **names)
{
	int status = exitok;
	for (int f = 0; f < n; f++) {
		FILE *fh = openinput(names[f]);
		const char *failure = fh ? nullptr : msgart;
		int64_t size = -1;
		bool seekable = false;
		if (fh) {
			seekable = canseek(fh);
			size = seekable ? filesize64(fh) : -1;
			failure = readart(fh);
			(void)fclose(fh);
		}
		if (failure) {
			printout("%s: %s\n", failure, names[f]);
			status = exitfail;
			continue;
		}
		// The reader stands after the tables, or at the end of a
		// file that is shorter.
		int64_t base = 16 + 8 * int64_t(numtiles);
		if (size >= 0 && size < base)
			base = size;
		tilestarts(base, seekable, tilestart);
		printout("art version %d, stored count %d, tiles %d to %d "
		         "(%d), ",
		         artversion, storedtiles, localtilestart, localtileend,
		         numtiles);
		if (size >= 0)
			printout("%lld bytes: %s\n",
			         static_cast<long long>(size), names[f]);
		else
			printout("length unknown: %s\n", names[f]);
		for (int i = 0; i < numtiles; i++)
			listtile(i, size);
	}
	// The listing is the result: one that did not reach its reader is a
	// failed run.
	if (!stdoutok())
		status = exitfail;
	return status;
}

// position, tile number, width, height, block offset, picanm; then a mark
// where tilestack would not find the block whole.
static void listtile(int i, int64_t filesize)
{
	int32_t size = tilesize(i);
	int64_t start = tilestart[i];
	const char *mark = "";
	if (tilenegative(i))
		mark = " negative";
	else if (size == 0 || filesize < 0)
		mark = "";
	else if (start >= filesize)
		mark = " missing";
	else if (start + size > filesize)
		mark = " short";
	printout("%d %lld %d %d %lld %08x%s\n", i,
	         static_cast<long long>(localtilestart) + i, tilesizx[i],
	         tilesizy[i], static_cast<long long>(start),
	         static_cast<unsigned>(picanm[i]), mark);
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
	FILE *artfh = openinput(artfile);
	const char *failure = artfh ? readart(artfh) : msgart;
	if (!failure && (tilenum < 0 || tilenum >= numtiles))
		failure = msgrange;
	if (!failure && tilenegative(tilenum))
		failure = msgnegative;
	if (!failure && tilesize(tilenum) == 0)
		failure = msgempty;
	if (failure) {
		putline(failure);
		if (artfh)
			(void)fclose(artfh);
		return exitfail;
	}
	if (!seektile(artfh, tilenum)) {
		putline(msgart);
		(void)fclose(artfh);
		return exitfail;
	}
	size_t size = static_cast<size_t>(tilesize(tilenum));
	unsigned char *tile = static_cast<unsigned char *>(calloc(size, 1));
	if (!tile) {
		putline(msgalloc);
		(void)fclose(artfh);
		return exitfail;
	}
	(void)readblock(tile, size, artfh);
	bool arterror = ferror(artfh) != 0;
	(void)fclose(artfh);
	if (arterror) {
		putline(msgart);
		free(tile);
		return exitfail;
	}

	/* write picture */
	// A name expanded from a pattern (argument 3) is never the intended
	// output.
	FILE *bmpfh = fromwildcard(3) ? nullptr : openoutput(bmpfile);
	if (!bmpfh) {
		putline(msgcreatepicture);
		free(tile);
		return exitfail;
	}
	bool ok = writetile(bmpfh, tile, tilesizx[tilenum], tilesizy[tilenum],
	                    palette);
	ok = closeoutput(bmpfh, ok);
	free(tile);
	if (!ok) {
		putline(msgwritepicture);
		return exitfail;
	}
	return exitok;
}

// The tile directory, read as tilestack reads it; the message line of a
// failure, or null.
static const char *readart(FILE *fh)
{
	switch (readartdirectory(fh)) {
	case artok:
		return nullptr;
	case artbadversion:
		return msgbadversion;
	case arttoomany:
		return msgtoomany;
	default:
		return msgart;
	}
}

// The tile as a picture. The art file holds a tile column by column: byte
// x * h + y is column x of row y, row 0 at the top. Palette values are
// 6-bit; 0 to 63 scale to 0 to 255, rounded, and larger ones give 255.
static bool writetile(FILE *fh, const unsigned char *tile, int w, int h,
                      const unsigned char *palette)
{
	unsigned char colours[palettesize];
	for (size_t k = 0; k < palettesize; k++) {
		unsigned v = palette[k];
		colours[k] = static_cast<unsigned char>(
		        v > 63 ? 255 : (v * 255 + 31) / 63);
	}
	size_t n = size_t(w) * size_t(h);
	unsigned char *pixels = static_cast<unsigned char *>(malloc(n));
	if (!pixels)
		return false;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			pixels[size_t(y) * size_t(w) + size_t(x)] =
			        tile[size_t(x) * size_t(h) + size_t(y)];
	bool ok = writebmp(fh, pixels, w, h, colours);
	free(pixels);
	return ok;
}
