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

#include "../art/artfile.h"
#include "../base/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

// The art file's own lines are in src/art, shared with artinfo.
static const char *const msgusage =
        "tilestack <artfile.art> <tilenum> <depth> [palette.dat] [output.vox]";
static const char *const msgcreate = "Could not create output file";
static const char *const msgwrite = "Failure writing output file";

enum { exitok = 0, exitfail = 1 };

// Whole copies of the tile, written as one block again and again: a small
// tile would otherwise cost a write per slice. Kept at 256 KiB so that the
// resident size is the same whatever the depth.
static unsigned char slicebuf[1 << 18];

static int32_t parseint(const char *s);
static bool writele32(int32_t v, FILE *fh);
static bool writeslices(const unsigned char *tile, size_t size, int32_t depth,
                        FILE *fh);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);

	/* arguments */
	if (argc < 4) {
		putline(msgusage);
		return exitok;
	}
	int32_t tilenum = parseint(argv[2]);
	int32_t depth = parseint(argv[3]);
	const char *palfile = argc > 4 ? argv[4] : "palette.dat";
	const char *voxfile = argc > 5 ? argv[5] : "output.vox";

	/* palette */
	unsigned char palette[palettesize];
	if (!readpalette(palfile, palette)) {
		putline(msgpalette);
		return exitfail;
	}

	/* tile */
	struct artfile art;
	int result = artopen(&art, argv[1]);
	if (result != artok) {
		// A bad version or too many tiles has its own line first.
		if (result != artunreadable)
			putline(artmessage(result));
		putline(msgart);
		return exitfail;
	}
	if (tilenum < 0 || tilenum >= art.count) {
		putline(msgrange);
		artclose(&art);
		return exitfail;
	}
	unsigned char *tiledata = nullptr;
	result = artreadtile(&art, tilenum, &tiledata);
	artclose(&art);
	// The bytes a cut file lacks are stacked as zeros.
	if (result == tileshort || result == tilemissing)
		result = tileok;
	if (result != tileok) {
		putline(result == tilenomemory ? msgalloc : msgart);
		return exitfail;
	}
	int32_t tilesz = arttilesize(&art, tilenum);

	/* write data */
	// A swapped argument must not cost the user an input: the model never
	// takes the art file's or the palette's place. A name expanded from a
	// pattern is never the intended output.
	FILE *voxfh = nullptr;
	if (!samepath(voxfile, argv[1]) && !samepath(voxfile, palfile) &&
	    !fromwildcard(5))
		voxfh = openoutput(voxfile);
	if (!voxfh) {
		putline(msgcreate);
		free(tiledata);
		return exitfail;
	}
	bool ok = writele32(depth, voxfh) &&
	        writele32(art.sizx[tilenum], voxfh) &&
	        writele32(art.sizy[tilenum], voxfh) &&
	        writeslices(tiledata, static_cast<size_t>(tilesz), depth,
	                    voxfh) &&
	        writeblock(palette, sizeof palette, voxfh);
	ok = closeoutput(voxfh, ok);
	free(tiledata);
	if (!ok) {
		putline(msgwrite);
		return exitfail;
	}
	return exitok;
}

// Decimal text to int32 as the C library converts it in base 10 (leading
// blanks and a sign allowed, leading zeros decimal, "0x" is 0); digits
// beyond the int32 range give the nearest end of the range.
static int32_t parseint(const char *s)
{
	long long v = strtoll(s, nullptr, 10);
	if (v < INT32_MIN)
		return INT32_MIN;
	if (v > INT32_MAX)
		return INT32_MAX;
	return static_cast<int32_t>(v);
}

static bool writele32(int32_t v, FILE *fh)
{
	unsigned char b[4];
	putle32(b, uint32_t(v));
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
