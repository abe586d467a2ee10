// tilestack: extrude one tile of an art file into a VOX voxel model.
//
// The VOX file is the tile stacked `depth` times along the first axis,
// behind a header of three little-endian int32 extents (depth, width,
// height) and followed by the first 768 bytes of a palette file.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../platform/platform.h"

static const char *const msgusage =
        "tilestack <artfile.art> <tilenum> <depth> [palette.dat] [output.vox]";
static const char *const msgbadversion = "Bad art version";
static const char *const msgtoomany = "Too many tiles";
static const char *const msgpalette = "Failure opening palette file";
static const char *const msgart = "Failure opening art file";
static const char *const msgrange = "Tilenum out of range in art file";
static const char *const msgalloc = "Could not allocate memory for tile";
static const char *const msgcreate = "Could not create output file";
static const char *const msgwrite = "Failure writing output file";

enum { exitok = 0, exitfail = 1 };

enum { maxtiles = 256, palettesize = 768 };

// Tile directory of the one art file a run loads.
static int32_t artversion;
static int32_t numtiles;
static int32_t localtilestart;
static int32_t localtileend;
static int16_t tilesizx[maxtiles];
static int16_t tilesizy[maxtiles];
static int32_t picanm[maxtiles];

// Whole copies of the tile, written as one block again and again: a small
// tile would otherwise cost a write per slice. Kept at 256 KiB so that the
// resident size is the same whatever the depth.
static unsigned char slicebuf[1 << 18];

static int32_t parseint(const char *s);
static FILE *openartfile(const char *fn);
static int32_t freadle32(FILE *fh);
static void readbytes(unsigned char *b, size_t n, FILE *fh);
static int32_t readle32(const unsigned char *p);
static int16_t readle16(const unsigned char *p);
static int32_t tilesize(int i);
static unsigned char *alloctile(int32_t size);
static bool writele32(int32_t v, FILE *fh);
static bool writeslices(const unsigned char *tile, size_t size, int32_t depth,
                        FILE *fh);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);

	/* arguments */
	if (argc < 4) {
		puts(msgusage);
		return exitok;
	}
	int32_t tilenum = parseint(argv[2]);
	int32_t depth = parseint(argv[3]);
	const char *palfile = argc > 4 ? argv[4] : "palette.dat";
	const char *voxfile = argc > 5 ? argv[5] : "output.vox";

	/* palette */
	unsigned char palette[palettesize] = {
	        0}; // what a short file lacks is 0
	FILE *palfh = openinput(palfile);
	if (!palfh) {
		puts(msgpalette);
		return exitfail;
	}
	(void)readblock(palette, sizeof palette, palfh);
	bool palerror = ferror(palfh) != 0;
	(void)fclose(palfh);
	if (palerror) {
		puts(msgpalette);
		return exitfail;
	}

	/* tile */
	FILE *artfh = openartfile(argv[1]);
	if (!artfh) {
		puts(msgart);
		return exitfail;
	}
	if (tilenum < 0 || tilenum >= numtiles) {
		puts(msgrange);
		(void)fclose(artfh);
		return exitfail;
	}
	bool seekable = canseek(artfh);
	for (int i = 0; i < tilenum; i++)
		moveby(artfh, tilesize(i), seekable);
	int32_t tilesz = tilesize(tilenum);
	unsigned char *tiledata = alloctile(tilesz);
	if (!tiledata) {
		puts(msgalloc);
		(void)fclose(artfh);
		return exitfail;
	}
	(void)readblock(tiledata, static_cast<size_t>(tilesz), artfh);
	bool arterror = ferror(artfh) != 0;
	(void)fclose(artfh);
	if (arterror) {
		puts(msgart);
		free(tiledata);
		return exitfail;
	}

	/* write data */
	FILE *voxfh = openoutput(voxfile);
	if (!voxfh) {
		puts(msgcreate);
		free(tiledata);
		return exitfail;
	}
	bool ok = writele32(depth, voxfh) &&
	        writele32(tilesizx[tilenum], voxfh) &&
	        writele32(tilesizy[tilenum], voxfh) &&
	        writeslices(tiledata, static_cast<size_t>(tilesz), depth,
	                    voxfh) &&
	        writeblock(palette, sizeof palette, voxfh);
	ok = closeoutput(voxfh, ok);
	free(tiledata);
	if (!ok) {
		puts(msgwrite);
		return exitfail;
	}
	return exitok;
}

// Decimal text to int32 as the C library converts it; digits beyond the
// int32 range give the nearest end of the range.
static int32_t parseint(const char *s)
{
	long long v = strtoll(s, nullptr, 10);
	if (v < INT32_MIN)
		return INT32_MIN;
	if (v > INT32_MAX)
		return INT32_MAX;
	return static_cast<int32_t>(v);
}

// Reads the header and the three per-tile tables; the stream is handed back
// standing at the first byte of tile 0's pixel block. A file that cannot be
// read is refused like one that cannot be opened: without a line of its own.
static FILE *openartfile(const char *fn)
{
	FILE *fh = openinput(fn);
	if (!fh)
		return nullptr;
	artversion = freadle32(fh);
	if (ferror(fh)) {
		(void)fclose(fh);
		return nullptr;
	}
	if (artversion != 1) {
		puts(msgbadversion);
		(void)fclose(fh);
		return nullptr;
	}
	numtiles = freadle32(fh);
	localtilestart = freadle32(fh);
	localtileend = freadle32(fh);
	// In 64 bits: a header spanning more tile numbers than an int32 holds
	// is too many tiles, not a count wrapped into range.
	int64_t count = int64_t(localtileend) - localtilestart + 1;
	if (count > maxtiles) {
		puts(msgtoomany);
		(void)fclose(fh);
		return nullptr;
	}
	// A negative count is a directory without entries: no table is read.
	if (count < 0)
		count = 0;
	numtiles = static_cast<int32_t>(count);
	size_t n = static_cast<size_t>(count);
	unsigned char b[4 * maxtiles];
	readbytes(b, 2 * n, fh);
	for (size_t i = 0; i < n; i++)
		tilesizx[i] = readle16(b + 2 * i);
	readbytes(b, 2 * n, fh);
	for (size_t i = 0; i < n; i++)
		tilesizy[i] = readle16(b + 2 * i);
	readbytes(b, 4 * n, fh);
	for (size_t i = 0; i < n; i++)
		picanm[i] = readle32(b + 4 * i);
	if (ferror(fh)) {
		(void)fclose(fh);
		return nullptr;
	}
	return fh;
}

// A field the file ends before, or inside of, reads as zero in its missing
// high-order bytes.
static int32_t freadle32(FILE *fh)
{
	unsigned char b[4];
	readbytes(b, sizeof b, fh);
	return readle32(b);
}

// Reads n bytes; those the file does not supply are zero.
static void readbytes(unsigned char *b, size_t n, FILE *fh)
{
	memset(b, 0, n);
	(void)fread(b, 1, n, fh);
}

static int32_t readle32(const unsigned char *p)
{
	uint32_t u = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
	        uint32_t(p[3]) << 24;
	return static_cast<int32_t>(u);
}

static int16_t readle16(const unsigned char *p)
{
	uint16_t u = static_cast<uint16_t>(p[0] | p[1] << 8);
	return static_cast<int16_t>(u);
}

// Byte size of a tile's pixel block; with 16-bit factors the product fits.
static int32_t tilesize(int i)
{
	return int32_t(tilesizx[i]) * tilesizy[i];
}

// The tile's buffer, zeroed so that bytes past the end of the file read as
// 0. An empty tile still gets a valid buffer; a negative size gets none.
static unsigned char *alloctile(int32_t size)
{
	if (size < 0)
		return nullptr;
	if (size == 0)
		size = 1;
	return static_cast<unsigned char *>(
	        calloc(static_cast<size_t>(size), 1));
}

static bool writele32(int32_t v, FILE *fh)
{
	uint32_t u = static_cast<uint32_t>(v);
	unsigned char b[4] = {static_cast<unsigned char>(u),
	                      static_cast<unsigned char>(u >> 8),
	                      static_cast<unsigned char>(u >> 16),
	                      static_cast<unsigned char>(u >> 24)};
	return writeblock(b, sizeof b, fh);
}

// The body: `depth` copies of the tile, one after the other. A tile larger
// than the block buffer is written once per slice.
static bool writeslices(const unsigned char *tile, size_t size, int32_t depth,
                        FILE *fh)
{
	if (size == 0 || depth <= 0)
		return true;
	size_t slices = static_cast<size_t>(depth);
	if (size > sizeof slicebuf) {
		for (size_t i = 0; i < slices; i++)
			if (!writeblock(tile, size, fh))
				return false;
		return true;
	}
	size_t per = sizeof slicebuf / size;
	if (per > slices)
		per = slices;
	for (size_t i = 0; i < per; i++)
		memcpy(slicebuf + i * size, tile, size);
	for (size_t left = slices; left > 0;) {
		size_t n = left < per ? left : per;
		if (!writeblock(slicebuf, n * size, fh))
			return false;
		left -= n;
	}
	return true;
}
