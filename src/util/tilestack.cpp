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

#ifdef __MINGW32__
extern "C" int _dowildcard = -1; // expand file-name patterns in argv
#endif

static const char *const msgusage = "tilestack <artfile.art> <tilenum> <depth> [palette.dat] [output.vox]";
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

// Output stream buffer: slices are small, so one write per slice would
// otherwise mean one system call per few kilobytes. Kept at 256 KiB so the
// resident size stays the same whatever the depth.
static char voxbuf[1 << 18];

static int32_t parseint(const char *s);
static FILE *openartfile(const char *fn);
static int32_t freadle32(FILE *fh);
static void freadtable(unsigned char *b, size_t n, FILE *fh);
static int32_t readle32(const unsigned char *p);
static int16_t readle16(const unsigned char *p);
static int32_t tilesize(int i);
static bool writele32(int32_t v, FILE *fh);
static bool writeall(const void *p, size_t n, FILE *fh);
static bool closeoutput(FILE *fh);

int main(int argc, char **argv)
{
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
	unsigned char palette[palettesize] = {0}; // bytes a short file lacks stay zero
	FILE *palfh = fopen(palfile, "rb");
	if (!palfh) {
		puts(msgpalette);
		return exitfail;
	}
	(void)fread(palette, 1, sizeof palette, palfh);
	(void)fclose(palfh);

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
	for (int i = 0; i < tilenum; i++)
		(void)fseek(artfh, tilesize(i), SEEK_CUR);
	int32_t tilesz = tilesize(tilenum);
	// calloc: tile bytes past the end of the file read as zero. A size of 0
	// is still a valid, empty tile, so ask for at least one byte.
	unsigned char *tiledata =
	        tilesz < 0 ? nullptr : static_cast<unsigned char *>(calloc(tilesz > 0 ? tilesz : 1, 1));
	if (!tiledata) {
		puts(msgalloc);
		(void)fclose(artfh);
		return exitfail;
	}
	(void)fread(tiledata, 1, static_cast<size_t>(tilesz), artfh);
	(void)fclose(artfh);

	/* write data */
	FILE *voxfh = fopen(voxfile, "wb");
	if (!voxfh) {
		puts(msgcreate);
		free(tiledata);
		return exitfail;
	}
	(void)setvbuf(voxfh, voxbuf, _IOFBF, sizeof voxbuf);
	bool ok = writele32(depth, voxfh) && writele32(tilesizx[tilenum], voxfh) && writele32(tilesizy[tilenum], voxfh);
	for (int32_t i = 0; ok && tilesz > 0 && i < depth; i++)
		ok = writeall(tiledata, static_cast<size_t>(tilesz), voxfh);
	ok = ok && writeall(palette, sizeof palette, voxfh);
	ok = closeoutput(voxfh) && ok;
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
// standing at the first byte of tile 0's pixel block.
static FILE *openartfile(const char *fn)
{
	FILE *fh = fopen(fn, "rb");
	if (!fh)
		return nullptr;
	artversion = freadle32(fh);
	if (artversion != 1) {
		puts(msgbadversion);
		(void)fclose(fh);
		return nullptr;
	}
	numtiles = freadle32(fh);
	localtilestart = freadle32(fh);
	localtileend = freadle32(fh);
	// In 64 bits, so a header spanning more tile numbers than an int32 holds
	// is too many tiles rather than a count wrapped into range.
	int64_t count = static_cast<int64_t>(localtileend) - localtilestart + 1;
	numtiles = static_cast<int32_t>(count < INT32_MIN ? INT32_MIN : count > INT32_MAX ? INT32_MAX : count);
	if (count > maxtiles) {
		puts(msgtoomany);
		(void)fclose(fh);
		return nullptr;
	}
	// A negative count is a directory without entries: no table is read.
	unsigned char b[4 * maxtiles];
	size_t n = numtiles > 0 ? static_cast<size_t>(numtiles) : 0;
	freadtable(b, 2 * n, fh);
	for (size_t i = 0; i < n; i++)
		tilesizx[i] = readle16(b + 2 * i);
	freadtable(b, 2 * n, fh);
	for (size_t i = 0; i < n; i++)
		tilesizy[i] = readle16(b + 2 * i);
	freadtable(b, 4 * n, fh);
	for (size_t i = 0; i < n; i++)
		picanm[i] = readle32(b + 4 * i);
	return fh;
}

// Fields the file ends before, or inside of, read as zero in their missing
// high-order bytes.
static int32_t freadle32(FILE *fh)
{
	unsigned char b[4];
	freadtable(b, sizeof b, fh);
	return readle32(b);
}

static void freadtable(unsigned char *b, size_t n, FILE *fh)
{
	memset(b, 0, n);
	(void)fread(b, 1, n, fh);
}

static int32_t readle32(const unsigned char *p)
{
	return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
	                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

static int16_t readle16(const unsigned char *p)
{
	return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Byte size of a tile's pixel block; with 16-bit factors the product fits.
static int32_t tilesize(int i)
{
	return static_cast<int32_t>(tilesizx[i]) * static_cast<int32_t>(tilesizy[i]);
}

static bool writele32(int32_t v, FILE *fh)
{
	uint32_t u = static_cast<uint32_t>(v);
	unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
	                      static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
	return writeall(b, sizeof b, fh);
}

static bool writeall(const void *p, size_t n, FILE *fh)
{
	return fwrite(p, 1, n, fh) == n;
}

// A write error may only surface when the buffer is flushed, so the flush
// and the close are checked as well as every write.
static bool closeoutput(FILE *fh)
{
	bool ok = fflush(fh) == 0 && !ferror(fh);
	return fclose(fh) == 0 && ok;
}
