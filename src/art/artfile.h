// The art file's tile directory and how it is read, shared by tilestack and
// artinfo, so that a position artinfo lists is the tile tilestack takes.
//
// An art file: int32 version (1), int32 stored tile count, int32 first and
// last tile numbers; then N int16 widths, N int16 heights and N int32 words,
// N = last - first + 1; then the tiles' pixel blocks, back to back.

#ifndef TOOLS_ARTFILE_H
#define TOOLS_ARTFILE_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../io/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

// The lines the programs that read art files share.
static const char *const msgbadversion = "Bad art version";
static const char *const msgtoomany = "Too many tiles";
static const char *const msgart = "Failure opening art file";
static const char *const msgpalette = "Failure opening palette file";
static const char *const msgrange = "Tilenum out of range in art file";
static const char *const msgalloc = "Could not allocate memory for tile";

enum { maxtiles = 256, palettesize = 768 };

// What readartdirectory makes of a file.
enum { artok, artbadversion, arttoomany, artunreadable };

// Tile directory of the one art file a run loads.
static int32_t artversion;
static int32_t storedtiles; // the file's own count: artinfo prints it, and
                            // no tile is found by it
static int32_t numtiles;
static int32_t localtilestart;
static int32_t localtileend;
static int16_t tilesizx[maxtiles];
static int16_t tilesizy[maxtiles];
static int32_t picanm[maxtiles];

// Reads n bytes; those the file does not supply are zero.
static inline void readbytes(unsigned char *b, size_t n, FILE *fh)
{
	memset(b, 0, n);
	(void)fread(b, 1, n, fh);
}

// A field the file ends before, or inside of, reads as zero in its missing
// high-order bytes.
static inline int32_t freadle32(FILE *fh)
{
	unsigned char b[4];
	readbytes(b, sizeof b, fh);
	return readle32(b);
}

// Reads the header and the three per-tile tables from where the stream
// stands, leaving it at the first byte of tile 0's pixel block. The header
// after a wrong version is not read. A read error (not a short file) is
// artunreadable.
static inline int readartdirectory(FILE *fh)
{
	artversion = freadle32(fh);
	if (ferror(fh))
		return artunreadable;
	if (artversion != 1)
		return artbadversion;
	storedtiles = freadle32(fh);
	localtilestart = freadle32(fh);
	localtileend = freadle32(fh);
	// In 64 bits: a header spanning more tile numbers than an int32 holds
	// is too many tiles, not a count wrapped into range.
	int64_t count = int64_t(localtileend) - localtilestart + 1;
	if (count > maxtiles)
		return arttoomany;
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
	return ferror(fh) ? artunreadable : artok;
}

// The first 768 bytes of a palette file (256 colours of three 6-bit
// values); those a short file lacks are zero. False if the file cannot be
// opened or read, or is a directory.
static inline bool readpalette(const char *path, unsigned char *palette)
{
	memset(palette, 0, palettesize);
	FILE *fh = openinput(path);
	if (!fh)
		return false;
	(void)readblock(palette, palettesize, fh);
	bool ok = !ferror(fh);
	(void)fclose(fh);
	return ok;
}

// Byte size of a tile's pixel block; with 16-bit factors the product fits.
static inline int32_t tilesize(int i)
{
	return int32_t(tilesizx[i]) * tilesizy[i];
}

// Where each tile's block starts, as a reader that stands at `base` after
// the tables reaches it: moved past each earlier block in turn. A negative
// size moves back, unless the move would land before byte 0, or the stream
// cannot seek (a pipe), where it moves nothing.
static inline void tilestarts(int64_t base, bool seekable, int64_t *starts)
{
	int64_t pos = base;
	for (int i = 0; i < numtiles; i++) {
		starts[i] = pos;
		int32_t size = tilesize(i);
		if (size >= 0 || (seekable && pos + size >= 0))
			pos += size;
	}
}

// Where readartdirectory left the stream, the base of tilestarts: its
// position, or where the tables end on a stream that cannot tell (a pipe).
// -1 on an error of the stream.
static inline int64_t directoryend(FILE *fh, bool seekable)
{
	return seekable ? tell64(fh) : 16 + 8 * int64_t(numtiles);
}

// What readtile makes of a tile.
enum { tileok, tileunreadable, tilenomemory };

// Where each tile's block starts, and where the reader stands.
static int64_t tilestart[maxtiles];
static int64_t artat;
static bool artseekable;

// Finds each tile's block from where readartdirectory left the stream: after
// the tables, or at the end of a file that is shorter. False on an error of
// the stream.
static inline bool locatetiles(FILE *fh)
{
	artseekable = canseek(fh);
	artat = directoryend(fh, artseekable);
	if (artat < 0)
		return false;
	tilestarts(artat, artseekable, tilestart);
	return true;
}

// The tile's block, in a new zeroed buffer of tilesize(i) bytes (1 for an
// empty tile), so that the bytes past the end of the file are 0. Tiles are
// read in any order from a file, in rising order from a pipe.
// tileunreadable on an error of the stream, tilenomemory where the buffer
// cannot be had (a negative width x height included).
static inline int readtile(FILE *fh, int i, unsigned char **tile)
{
	*tile = nullptr;
	if (!moveby(fh, tilestart[i] - artat, artseekable))
		return tileunreadable;
	artat = tilestart[i];
	int32_t size = tilesize(i);
	if (size < 0)
		return tilenomemory;
	size_t n = static_cast<size_t>(size);
	unsigned char *b = static_cast<unsigned char *>(calloc(n ? n : 1, 1));
	if (!b)
		return tilenomemory;
	(void)readblock(b, n, fh);
	artat = artseekable ? tell64(fh) : artat + size;
	if (ferror(fh) || artat < 0) {
		free(b);
		return tileunreadable;
	}
	*tile = b;
	return tileok;
}

// Whether a tile has a negative side: artinfo draws no picture of it, even
// where the product of the two is positive (tilestack stacks that many
// bytes; where only one side is negative it has no buffer to read into).
static inline bool tilenegative(int i)
{
	return tilesizx[i] < 0 || tilesizy[i] < 0;
}

// Decimal text to int32 as the C library converts it in base 10 (leading
// zeros are decimal, "0x" is 0); digits beyond the int32 range give the
// nearest end of the range.
static inline int32_t parseint(const char *s)
{
	long long v = strtoll(s, nullptr, 10);
	if (v < INT32_MIN)
		return INT32_MIN;
	if (v > INT32_MAX)
		return INT32_MAX;
	return static_cast<int32_t>(v);
}

#endif
