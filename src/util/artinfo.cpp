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
#include "../io/stream.h"
#include "../platform/platform.h"

static const char *const msgusage1 = "artinfo <artfile.art>...";
static const char *const msgusage2 =
        "artinfo -b <tilenum> <picture.bmp> <artfile.art> [palette.dat]";
static const char *const msgart = "Failure opening art file";
static const char *const msgpalette = "Failure opening palette file";
static const char *const msgrange = "Tilenum out of range in art file";
static const char *const msgnegative = "Tile size is negative";
static const char *const msgempty = "Tile is empty: no picture written";
static const char *const msgalloc = "Could not allocate memory for tile";
static const char *const msgcreate = "Could not create picture file";
static const char *const msgwrite = "Failure writing picture file";

enum { exitok = 0, exitfail = 1 };

enum { bmpheader = 14 + 40 + 4 * 256 };

static int64_t tilestart[maxtiles]; // where tilestack reads each block

static int listfiles(int argc, char **argv);
static int drawtile(const char *tiletext, const char *bmpfile,
                    const char *artfile, const char *palfile);
static const char *readart(FILE *fh);
static void locatetiles(void);
static void listtile(int i, int64_t filesize);
static void putle16(unsigned char *p, uint32_t v);
static void putle32(unsigned char *p, uint32_t v);
static bool writebmp(FILE *fh, const unsigned char *tile, int w, int h,
                     const unsigned char *palette);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	if (argc >= 5 && argc <= 6 && strcmp(argv[1], "-b") == 0)
		return drawtile(argv[2], argv[3], argv[4],
		                argc > 5 ? argv[5] : "palette.dat");
	if (argc < 2 || strcmp(argv[1], "-b") == 0) {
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
		if (fh) {
			size = canseek(fh) ? filesize64(fh) : -1;
			failure = readart(fh);
			(void)fclose(fh);
		}
		if (failure) {
			printout("%s: %s\n", failure, names[f]);
			status = exitfail;
			continue;
		}
		locatetiles();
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
	if (size < 0)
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
	if (!failure && tilesize(tilenum) < 0)
		failure = msgnegative;
	if (!failure && tilesize(tilenum) == 0)
		failure = msgempty;
	if (failure) {
		putline(failure);
		if (artfh)
			(void)fclose(artfh);
		return exitfail;
	}
	bool seekable = canseek(artfh);
	bool moved = true;
	for (int i = 0; moved && i < tilenum; i++)
		moved = moveby(artfh, tilesize(i), seekable);
	if (!moved) {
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
	FILE *bmpfh = openoutput(bmpfile);
	if (!bmpfh) {
		putline(msgcreate);
		free(tile);
		return exitfail;
	}
	bool ok = writebmp(bmpfh, tile, tilesizx[tilenum], tilesizy[tilenum],
	                   palette);
	ok = closeoutput(bmpfh, ok);
	free(tile);
	if (!ok) {
		putline(msgwrite);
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

// Where tilestack reads each block: after the tables, then moved past each
// earlier block in turn. A negative size moves back, unless the move would
// land before byte 0.
static void locatetiles(void)
{
	int64_t pos = 16 + 8 * int64_t(numtiles);
	for (int i = 0; i < numtiles; i++) {
		tilestart[i] = pos;
		int32_t size = tilesize(i);
		if (size >= 0 || pos + size >= 0)
			pos += size;
	}
}

static void putle16(unsigned char *p, uint32_t v)
{
	p[0] = static_cast<unsigned char>(v);
	p[1] = static_cast<unsigned char>(v >> 8);
}

static void putle32(unsigned char *p, uint32_t v)
{
	putle16(p, v);
	putle16(p + 2, v >> 16);
}

// An 8-bit indexed BMP: file and info headers, 256 colours, then the rows
// from the bottom up, each padded to 4 bytes. The art file holds a tile
// column by column: byte x * h + y is column x of row y, row 0 at the top.
// Palette values are 6-bit; 0 to 63 scale to 0 to 255.
static bool writebmp(FILE *fh, const unsigned char *tile, int w, int h,
                     const unsigned char *palette)
{
	uint32_t rowsize = (static_cast<uint32_t>(w) + 3) / 4 * 4;
	uint32_t image = rowsize * static_cast<uint32_t>(h);
	unsigned char head[bmpheader] = {'B', 'M'};
	putle32(head + 2, bmpheader + image);
	putle32(head + 10, bmpheader);
	putle32(head + 14, 40);
	putle32(head + 18, static_cast<uint32_t>(w));
	putle32(head + 22, static_cast<uint32_t>(h));
	putle16(head + 26, 1);
	putle16(head + 28, 8);
	putle32(head + 34, image);
	putle32(head + 38, 2835); // 72 dots per inch
	putle32(head + 42, 2835);
	putle32(head + 46, 256);
	for (size_t c = 0; c < 256; c++) {
		unsigned char *entry = head + 54 + 4 * c;
		for (size_t k = 0; k < 3; k++) {
			unsigned v = palette[3 * c + k];
			v = v > 63 ? 255 : (v * 255 + 31) / 63;
			entry[2 - k] = static_cast<unsigned char>(v);
		}
	}
	if (!writeblock(head, sizeof head, fh))
		return false;
	unsigned char *row = static_cast<unsigned char *>(calloc(rowsize, 1));
	if (!row)
		return false;
	bool ok = true;
	for (int y = h - 1; ok && y >= 0; y--) {
		for (int x = 0; x < w; x++)
			row[x] = tile[static_cast<size_t>(x) * h + y];
		ok = writeblock(row, rowsize, fh);
	}
	free(row);
	return ok;
}
