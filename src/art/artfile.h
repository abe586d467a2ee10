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

#include "../io/stream.h"
#include "../platform/platform.h"

static const char *const msgbadversion = "Bad art version";
static const char *const msgtoomany = "Too many tiles";

enum { maxtiles = 256, palettesize = 768 };

// What readartdirectory makes of a file.
enum { artok, artbadversion, arttoomany, artunreadable };

// Tile directory of the one art file a run loads.
static int32_t artversion;
static int32_t storedtiles; // the file's own count, which nothing uses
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

static inline int32_t readle32(const unsigned char *p)
{
	uint32_t u = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
	        uint32_t(p[3]) << 24;
	return static_cast<int32_t>(u);
}

static inline int16_t readle16(const unsigned char *p)
{
	uint16_t u = static_cast<uint16_t>(p[0] | p[1] << 8);
	return static_cast<int16_t>(u);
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

// Decimal text to int32 as the C library converts it; digits beyond the
// int32 range give the nearest end of the range.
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
