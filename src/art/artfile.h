// The art file: its tile directory, where each tile's block starts, and a
// tile read from it, by one set of rules for every program that reads art
// files, so that a position artinfo lists is the tile tilestack takes.
//
// An art file: int32 version (1), int32 stored tile count, int32 first and
// last tile numbers; then N int16 widths, N int16 heights and N int32 words,
// N = last - first + 1; then the tiles' pixel blocks, back to back.

#ifndef TOOLS_ARTFILE_H
#define TOOLS_ARTFILE_H

#include <cstdint>
#include <cstdio>

// The lines the programs that read art files share.
extern const char *const msgbadversion;
extern const char *const msgtoomany;
extern const char *const msgart;
extern const char *const msgpalette;
extern const char *const msgrange;
extern const char *const msgalloc;

enum { maxtiles = 256, palettesize = 768 };

// What artopen makes of a file.
enum { artok, artbadversion, arttoomany, artunreadable };

// What artreadtile makes of a tile, and what artwhole tells of its block.
enum {
	tileok,
	tileunreadable,
	tilenomemory,
	tileshort,   // the file ends inside the block
	tilemissing, // the block starts at or past the end of the file
};

// One open art file. `at` is where the reader stands: tiles are read in
// any order from a file, in rising order from a stream that cannot seek.
struct artfile {
	FILE *fh;
	bool seekable;
	int64_t length; // -1 where the stream cannot tell (a pipe)
	int32_t version;
	int32_t storedtiles; // the file's own count: no tile is found by it
	int32_t first, last;
	int32_t count; // entries of the tables, 0 to maxtiles
	int16_t sizx[maxtiles];
	int16_t sizy[maxtiles];
	int32_t picanm[maxtiles];
	int64_t start[maxtiles]; // where each tile's block starts
	int64_t at;
};

// Opens the file, reads its directory and finds each tile's block. On any
// result but artok the file is closed again; `version` is set from
// artbadversion on. A file that cannot be opened, or a read error (not a
// short file), is artunreadable.
int artopen(struct artfile *a, const char *path);

// The tile's block, in a new zeroed buffer of arttilesize bytes (1 for an
// empty tile), so that the bytes past the end of the file are 0: tileok,
// or tileshort or tilemissing with the buffer handed back all the same.
// tileunreadable on an error of the stream, tilenomemory where the buffer
// cannot be had (a negative width x height included); no buffer then.
int artreadtile(struct artfile *a, int i, unsigned char **tile);

// Byte size of a tile's pixel block; with 16-bit factors the product fits.
int32_t arttilesize(const struct artfile *a, int i);

// Whether a tile has a negative side: no picture is drawn of it, even where
// the product of the two is positive (tilestack stacks that many bytes;
// where only one side is negative it has no buffer to read into).
bool arttilenegative(const struct artfile *a, int i);

// Whether the file holds the tile's block whole, by the file's length:
// tileok, tileshort or tilemissing; tileok where there is nothing to hold
// (an empty tile, a negative side) or the length is unknown.
int artwhole(const struct artfile *a, int i);

// The message line for an artopen result other than artok.
const char *artmessage(int result);

void artclose(struct artfile *a);

// The first 768 bytes of a palette file (256 colours of three 6-bit
// values); those a short file lacks are zero. False if the file cannot be
// opened or read, or is a directory.
bool readpalette(const char *path, unsigned char *palette);

#endif
