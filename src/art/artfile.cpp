// The art file's directory, its tiles' places, and its tiles.

#include "artfile.h"

#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

const char *const msgbadversion = "Bad art version";
const char *const msgtoomany = "Too many tiles";
const char *const msgart = "Failure opening art file";
const char *const msgpalette = "Failure opening palette file";
const char *const msgrange = "Tilenum out of range in art file";
const char *const msgalloc = "Could not allocate memory for tile";

static int readdirectory(struct artfile *a);
static void tilestarts(struct artfile *a, int64_t base);

int artopen(struct artfile *a, const char *path)
{
	memset(a, 0, sizeof *a);
	a->length = -1;
	a->fh = openinput(path);
	if (!a->fh)
		return artunreadable;
	a->seekable = canseek(a->fh);
	if (a->seekable)
		a->length = filesize64(a->fh);
	int result = readdirectory(a);
	if (result == artok) {
		// Where the directory left the stream: its position, or where
		// the tables end on a stream that cannot tell (a pipe).
		a->at = a->seekable ? tell64(a->fh)
		                    : 16 + 8 * int64_t(a->count);
		if (a->at < 0)
			result = artunreadable;
	}
	if (result != artok) {
		artclose(a);
		return result;
	}
	tilestarts(a, a->at);
	return artok;
}

void artclose(struct artfile *a)
{
	if (a->fh)
		(void)fclose(a->fh);
	a->fh = nullptr;
}

const char *artmessage(int result)
{
	switch (result) {
	case artbadversion:
		return msgbadversion;
	case arttoomany:
		return msgtoomany;
	default:
		return msgart;
	}
}

// Reads n bytes; those the file does not supply are zero.
static void readbytes(unsigned char *b, size_t n, FILE *fh)
{
	memset(b, 0, n);
	(void)readblock(b, n, fh);
}

// A field the file ends before, or inside of, reads as zero in its missing
// high-order bytes.
static int32_t freadle32(FILE *fh)
{
	unsigned char b[4];
	readbytes(b, sizeof b, fh);
	return readle32(b);
}

// Reads the header and the three per-tile tables from where the stream
// stands, leaving it at the first byte of tile 0's pixel block, or at the
// end of a file that is shorter. The header after a wrong version is not
// read.
static int readdirectory(struct artfile *a)
{
	FILE *fh = a->fh;
	a->version = freadle32(fh);
	if (ferror(fh))
		return artunreadable;
	if (a->version != 1)
		return artbadversion;
	a->storedtiles = freadle32(fh);
	a->first = freadle32(fh);
	a->last = freadle32(fh);
	// In 64 bits: a header spanning more tile numbers than an int32 holds
	// is too many tiles, not a count wrapped into range.
	int64_t count = int64_t(a->last) - a->first + 1;
	if (count > maxtiles)
		return arttoomany;
	// A negative count is a directory without entries: no table is read.
	if (count < 0)
		count = 0;
	a->count = static_cast<int32_t>(count);
	size_t n = static_cast<size_t>(count);
	unsigned char b[4 * maxtiles];
	readbytes(b, 2 * n, fh);
	for (size_t i = 0; i < n; i++)
		a->sizx[i] = readle16(b + 2 * i);
	readbytes(b, 2 * n, fh);
	for (size_t i = 0; i < n; i++)
		a->sizy[i] = readle16(b + 2 * i);
	readbytes(b, 4 * n, fh);
	for (size_t i = 0; i < n; i++)
		a->picanm[i] = readle32(b + 4 * i);
	return ferror(fh) ? artunreadable : artok;
}

// Where each tile's block starts, as a reader that stands at `base` after
// the tables reaches it: moved past each earlier block in turn. A negative
// size moves back, unless the move would land before byte 0, or the stream
// cannot seek (a pipe), where it moves nothing.
static void tilestarts(struct artfile *a, int64_t base)
{
	int64_t pos = base;
	for (int i = 0; i < a->count; i++) {
		a->start[i] = pos;
		int32_t size = arttilesize(a, i);
		if (size >= 0 || (a->seekable && pos + size >= 0))
			pos += size;
	}
}

int32_t arttilesize(const struct artfile *a, int i)
{
	return int32_t(a->sizx[i]) * a->sizy[i];
}

bool arttilenegative(const struct artfile *a, int i)
{
	return a->sizx[i] < 0 || a->sizy[i] < 0;
}

int artwhole(const struct artfile *a, int i)
{
	int32_t size = arttilesize(a, i);
	if (arttilenegative(a, i) || size == 0 || a->length < 0)
		return tileok;
	if (a->start[i] >= a->length)
		return tilemissing;
	if (a->start[i] + size > a->length)
		return tileshort;
	return tileok;
}

int artreadtile(struct artfile *a, int i, unsigned char **tile)
{
	*tile = nullptr;
	if (!moveby(a->fh, a->start[i] - a->at, a->seekable))
		return tileunreadable;
	a->at = a->start[i];
	int32_t size = arttilesize(a, i);
	if (size < 0)
		return tilenomemory;
	size_t n = static_cast<size_t>(size);
	unsigned char *b = static_cast<unsigned char *>(calloc(n ? n : 1, 1));
	if (!b)
		return tilenomemory;
	size_t got = readblock(b, n, a->fh);
	a->at = a->seekable ? tell64(a->fh) : a->at + size;
	if (ferror(a->fh) || a->at < 0) {
		free(b);
		return tileunreadable;
	}
	*tile = b;
	if (got < n)
		return got == 0 ? tilemissing : tileshort;
	return tileok;
}

bool readpalette(const char *path, unsigned char *palette)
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
