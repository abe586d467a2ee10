// The KVX decoder: the offset tables are read whole (at most 132 KiB), the
// slabs one plane at a time (at most 64 KiB), into the caller's grid. The
// file's layout is in kvx.h; mip levels after the first are skipped, and
// the palette is the file's last 768 bytes.

#include "kvxread.h"

#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"
#include "kvx.h"

// Decodes a KVX stream into a dense voxel grid in which hidden insides are solid. kvxread checks
// the sizes, loads the offset tables and proves the slice offsets, then readplanes loads one x
// slice after another and hands each column's bytes to readcolumn. The planes are read without
// seeking, so the table checks must come first. The first fault puts its text in why and ends the
// decoding.
static const char *const msgread = "Failure reading the file";
static const char *const msgalloc = "Could not allocate memory for the model";
static const char *const fmtsize =
        "KVX is %dx%dx%d, past the 256 x 256 x 255 a KVX holds";
static const char *const msgslices =
        "KVX's slice offsets do not match its sizes and numbytes";
static const char *const fmtcolumns =
        "KVX's column offsets of slice %d do not match its slabs";
static const char *const fmtslab =
        "KVX's slab at column %d,%d runs past its column or the model";
static const char *const fmtorder =
        "KVX's slabs at column %d,%d overlap or are out of order";
static const char *const fmtcolour =
        "KVX has a voxel of index 255 at %d,%d,%d, which the game shows "
        "as nothing";

enum { facebottom = kvxfaceplusz };

bool iskvx(const unsigned char *head, int64_t length)
{
	int64_t numbytes = readle32(head);
	int64_t x = readle32(head + 4), y = readle32(head + 8),
	        z = readle32(head + 12);
	// The 4 is numbytes' own field, which it does not count; the 24 are the sizes and pivot after
	// it.
	return numbytes >= 24 && 4 + numbytes + kvxpalettesize <= length &&
	        x >= 1 && x <= 256 && y >= 1 && y <= 256 && z >= 1 && z <= 256;
}

static bool failwith(char *why, const char *text)
{
	(void)snprintf(why, kvxreadwhysize, "%s", text);
	return false;
}

// One column's slabs into the grid, the inside filled.
static bool readcolumn(const unsigned char *p, const unsigned char *end, int x,
                       int y, struct kvxmodel *m, char *why)
{
	// With ysiz 4 and zsiz 10, column (2, 3) starts at byte (2 * 4 + 3) * 10 = 110.
	unsigned char *col = m->voxels +
	        (size_t(x) * size_t(m->ysiz) + size_t(y)) * size_t(m->zsiz);
	int next = 0; // the first row a slab may start at
	int fillfrom = -1;
	unsigned char fill = 0;
	while (p < end) {
		// The three header bytes must be present before p[1] can be trusted as a length. A length
		// of 0 is refused because the fill colour comes from the slab's last voxel.
		if (end - p < 3 || end - p < 3 + p[1] || p[1] == 0 ||
		    p[0] + p[1] > m->zsiz) {
			(void)snprintf(why, kvxreadwhysize, fmtslab, x, y);
			return false;
		}
		int top = p[0], len = p[1];
		// Without this, top - fillfrom could be negative and become a huge size for memset. Slabs
		// that touch are accepted.
		if (top < next) {
			(void)snprintf(why, kvxreadwhysize, fmtorder, x, y);
			return false;
		}
		// A slab at row 2 of length 3 with its bottom hidden sets fillfrom to 5; if the next
		// starts at 8, rows 5 to 7 take row 4's colour.
		if (fillfrom >= 0)
			memset(col + fillfrom, fill, size_t(top - fillfrom));
		for (int k = 0; k < len; k++)
			if (p[3 + k] == kvxempty) {
				(void)snprintf(why, kvxreadwhysize, fmtcolour,
				               x, y, top + k);
				return false;
			}
		memcpy(col + top, p + 3, size_t(len));
		// A visible bottom face means open space below, so the gap stays empty.
		fillfrom = (p[2] & facebottom) ? -1 : top + len;
		fill = p[3 + len - 1];
		next = top + len;
		p += 3 + len;
	}
	if (fillfrom >= 0)
		memset(col + fillfrom, fill, size_t(m->zsiz - fillfrom));
	return true;
}

static bool readplanes(FILE *fh, const unsigned char *tables,
                       struct kvxmodel *m, char *why)
{
	unsigned char plane[kvxmaxplane];
	const unsigned char *xyoffsets = tables + 4 * (size_t(m->xsiz) + 1);
	for (int x = 0; x < m->xsiz; x++) {
		int64_t size = int64_t(readle32(tables + 4 * size_t(x) + 4)) -
		        readle32(tables + 4 * size_t(x));
		const unsigned char *xy =
		        xyoffsets + 2 * size_t(x) * (size_t(m->ysiz) + 1);
		// Column offsets count from the start of their own slice: the first is 0 and the last
		// equals the slice's size.
		if (size < 0 || size > kvxmaxplane ||
		    uint16_t(readle16(xy)) != 0 ||
		    uint16_t(readle16(xy + 2 * size_t(m->ysiz))) != size) {
			(void)snprintf(why, kvxreadwhysize, fmtcolumns, x);
			return false;
		}
		// The stream already stands at this slice, since the slices follow one another directly
		// after the tables.
		if (readblock(plane, size_t(size), fh) != size_t(size))
			return failwith(why, msgread);
		for (int y = 0; y < m->ysiz; y++) {
			unsigned at = uint16_t(readle16(xy + 2 * size_t(y)));
			unsigned end =
			        uint16_t(readle16(xy + 2 * size_t(y) + 2));
			// Equal offsets are valid and leave the column empty.
			if (end < at) {
				(void)snprintf(why, kvxreadwhysize, fmtcolumns,
				               x);
				return false;
			}
			if (!readcolumn(plane + at, plane + end, x, y, m, why))
				return false;
		}
	}
	return true;
}

bool kvxread(FILE *fh, int64_t length, struct kvxmodel *m, char *why)
{
	unsigned char head[28];
	// Set before any return, so the caller finds null or a block from allocfile. A later failure
	// does not release the grid.
	m->voxels = nullptr;
	if (!seek64(fh, 0, SEEK_SET) ||
	    readblock(head, sizeof head, fh) != sizeof head)
		return failwith(why, msgread);
	int64_t numbytes = readle32(head);
	m->xsiz = readle32(head + 4);
	m->ysiz = readle32(head + 8);
	m->zsiz = readle32(head + 12);
	for (size_t k = 0; k < 3; k++)
		m->pivot[k] = readle32(head + 16 + 4 * k);
	if (m->xsiz < 1 || m->xsiz > kvxmaxx || m->ysiz < 1 ||
	    m->ysiz > kvxmaxy || m->zsiz < 1 || m->zsiz > kvxmaxz) {
		(void)snprintf(why, kvxreadwhysize, fmtsize, m->xsiz, m->ysiz,
		               m->zsiz);
		return false;
	}
	// One offset more than there are slices, and one more per slice than columns: 2 by 3 gives 4 *
	// 3 + 2 * 2 * 4 = 28 bytes.
	size_t tablesize = 4 * (size_t(m->xsiz) + 1) +
	        2 * size_t(m->xsiz) * (size_t(m->ysiz) + 1);
	unsigned char *tables = static_cast<unsigned char *>(malloc(tablesize));
	size_t n = size_t(m->xsiz) * size_t(m->ysiz) * size_t(m->zsiz);
	m->voxels = static_cast<unsigned char *>(allocfile(n));
	if (!tables || !m->voxels) {
		free(tables);
		return failwith(why, msgalloc);
	}
	// readcolumn writes only slabs and insides, so the remaining rows keep this value.
	memset(m->voxels, kvxempty, n);
	bool ok = readblock(tables, tablesize, fh) == tablesize;
	if (!ok)
		(void)failwith(why, msgread);
	// The slabs follow the tables and end where numbytes says.
	if (ok) {
		int64_t previous = 0;
		for (int x = 0; ok && x <= m->xsiz; x++) {
			int64_t at = readle32(tables + 4 * size_t(x));
			ok = x == 0 ? at == int64_t(tablesize) : at >= previous;
			previous = at;
		}
		// Offsets count from the tables' start, 24 bytes after numbytes' field.
		ok = ok && 24 + previous == numbytes;
		if (!ok)
			(void)failwith(why, msgslices);
	}
	ok = ok && readplanes(fh, tables, m, why);
	free(tables);
	if (ok) {
		ok = seek64(fh, length - kvxpalettesize, SEEK_SET) &&
		        readblock(m->palette, kvxpalettesize, fh) ==
		                kvxpalettesize;
		if (!ok)
			(void)failwith(why, msgread);
	}
	return ok;
}
