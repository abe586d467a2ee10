#include "kvx.h"

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"

// A column of 255 rows holds at most 128 slabs of 1 voxel, or fewer and
// longer ones: 3 bytes per slab and 1 per voxel stay within 512.
enum { planebytes = kvxmaxy * 512 };

// One x plane of a model: its columns' slabs back to back, where each
// column starts, and how many voxels it stores.
struct plane {
	const unsigned char *prev, *cur, *next; // the slices it was built from
	unsigned char bytes[planebytes];
	uint32_t column[kvxmaxy + 1];
	long size;
	long voxels;
};

// Planes built last, so that a model whose slices repeat (a tile stacked)
// builds each kind of plane once: the first, the middle and the last.
enum { cached = 3 };
static struct plane planes[cached];
static int nextplane;

// A column's voxels as bits, row z at bit z % 64 of word z / 64: the faces
// of a column are found a word of rows at a time.
enum { columnwords = (kvxmaxz + 63) / 64 };
static_assert(kvxempty == 0xff, "solidbits finds the empty bytes as 0xff");

// The voxels of each column of a slice, kept for the planes of its
// neighbours: a plane needs those of three slices.
struct slicebits {
	const unsigned char *slice;
	uint64_t column[kvxmaxy][columnwords];
};
static struct slicebits sliceset[cached];
static int nextslice;
static const struct slicebits outside = {}; // empty space beyond the model

// Written out, so that the compilers see one load where the host is
// little-endian.
static uint64_t readle64(const unsigned char *p)
{
	return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 |
	        uint64_t(p[3]) << 24 | uint64_t(p[4]) << 32 |
	        uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 |
	        uint64_t(p[7]) << 56;
}

// Bit k: whether byte k of the eight in w (read little-endian) is a voxel.
static uint64_t solidbits(uint64_t w)
{
	const uint64_t ones = 0x0101010101010101, high = ones << 7;
	// The high bit of each byte that is 0xff: its low seven bits carry
	// into it, and no byte carries into the next.
	uint64_t empty = ((w & ~high) + ones) & w & high;
	// Bit 8k moves to bit 56 + k, no two products meeting.
	return ((empty ^ high) >> 7) * 0x0102040810204080 >> 56;
}

// The column is copied with empty rows after it, so that every word is
// made of whole groups of eight.
static void columnbits(const unsigned char *col, int zsiz,
                       uint64_t bits[columnwords])
{
	unsigned char rows[columnwords * 64];
	memcpy(rows, col, size_t(zsiz));
	memset(rows + zsiz, kvxempty, sizeof rows - size_t(zsiz));
	for (int i = 0; i < columnwords; i++) {
		uint64_t word = 0;
		for (int g = 0; g < 8; g++)
			word |= solidbits(readle64(rows + 64 * i + 8 * g))
			        << (8 * g);
		bits[i] = word;
	}
}

// The voxels of a slice, found once for the three planes that border on
// it; the slots of the slices in keep, which the same plane needs, are
// kept.
static const struct slicebits *bitsof(const unsigned char *slice, int ysiz,
                                      int zsiz, const unsigned char *keep1,
                                      const unsigned char *keep2)
{
	if (!slice)
		return &outside;
	for (const struct slicebits &b : sliceset)
		if (b.slice == slice)
			return &b;
	struct slicebits *b = &sliceset[nextslice];
	while (b->slice && (b->slice == keep1 || b->slice == keep2)) {
		nextslice = (nextslice + 1) % cached;
		b = &sliceset[nextslice];
	}
	nextslice = (nextslice + 1) % cached;
	b->slice = slice;
	for (int y = 0; y < ysiz; y++)
		columnbits(slice + size_t(y) * size_t(zsiz), zsiz,
		           b->column[y]);
	return b;
}

// The voxels of a column that show each face, a face shown where the
// neighbour is empty or outside the model. The neighbours across x and y
// are whole columns, a column of empty space where the model ends; above
// and below, the column itself one row on, empty past its ends.
static void columnfaces(const uint64_t *cur, const uint64_t *back,
                        const uint64_t *front, const uint64_t *left,
                        const uint64_t *right, uint64_t face[6][columnwords])
{
	for (int i = 0; i < columnwords; i++) {
		uint64_t above = cur[i] << 1, below = cur[i] >> 1;
		if (i > 0)
			above |= cur[i - 1] >> 63;
		if (i + 1 < columnwords)
			below |= cur[i + 1] << 63;
		face[0][i] = cur[i] & ~back[i];
		face[1][i] = cur[i] & ~front[i];
		face[2][i] = cur[i] & ~left[i];
		face[3][i] = cur[i] & ~right[i];
		face[4][i] = cur[i] & ~above;
		face[5][i] = cur[i] & ~below;
	}
}

// The first row from z on whose bit is set in bits ^ flip, or the rows'
// end.
static int nextrow(const uint64_t *bits, int z, uint64_t flip)
{
	int i = z / 64;
	uint64_t v = (bits[i] ^ flip) >> (z % 64) << (z % 64);
	while (v == 0) {
		if (++i == columnwords)
			return columnwords * 64;
		v = bits[i] ^ flip;
	}
	return i * 64 + std::countr_zero(v);
}

// The faces that the voxels of rows z to end - 1 show, word by word.
static unsigned runfaces(const uint64_t face[6][columnwords], int z, int end)
{
	const unsigned facebit[6] = {kvxfaceminusx, kvxfaceplusx,
	                             kvxfaceminusy, kvxfaceplusy,
	                             kvxfaceminusz, kvxfaceplusz};
	uint64_t any[6] = {};
	int last = (end - 1) / 64;
	for (int i = z / 64; i <= last; i++) {
		uint64_t run = ~uint64_t(0);
		if (i == z / 64)
			run <<= z % 64;
		if (i == last)
			run &= ~uint64_t(0) >> (63 - (end - 1) % 64);
		for (int k = 0; k < 6; k++)
			any[k] |= face[k][i] & run;
	}
	unsigned bits = 0;
	for (int k = 0; k < 6; k++)
		bits |= any[k] != 0 ? facebit[k] : 0;
	return bits;
}

// A voxel is stored when it shows a face, and each run of stored voxels
// one above the other is a slab, with the faces its voxels show.
static void buildplane(struct plane *p, int ysiz, int zsiz)
{
	const struct slicebits *back =
	        bitsof(p->prev, ysiz, zsiz, p->cur, p->next);
	const struct slicebits *cur =
	        bitsof(p->cur, ysiz, zsiz, p->prev, p->next);
	const struct slicebits *front =
	        bitsof(p->next, ysiz, zsiz, p->prev, p->cur);
	const uint64_t *none = outside.column[0];
	long n = 0;
	p->voxels = 0;
	for (int y = 0; y < ysiz; y++) {
		p->column[y] = uint32_t(n);
		uint64_t face[6][columnwords], stored[columnwords];
		columnfaces(cur->column[y], back->column[y], front->column[y],
		            y > 0 ? cur->column[y - 1] : none,
		            y + 1 < ysiz ? cur->column[y + 1] : none, face);
		for (int i = 0; i < columnwords; i++)
			stored[i] = face[0][i] | face[1][i] | face[2][i] |
			        face[3][i] | face[4][i] | face[5][i];
		const unsigned char *colours =
		        p->cur + size_t(y) * size_t(zsiz);
		// No voxel lies past the last row, so every run ends by then.
		for (int z = nextrow(stored, 0, 0); z < zsiz;) {
			int end = nextrow(stored, z, ~uint64_t(0));
			unsigned bits = runfaces(face, z, end);
			unsigned char *slab = p->bytes + n;
			slab[0] = static_cast<unsigned char>(z);
			slab[1] = static_cast<unsigned char>(end - z);
			slab[2] = static_cast<unsigned char>(bits);
			memcpy(slab + 3, colours + z, size_t(end - z));
			n += 3 + (end - z);
			p->voxels += end - z;
			z = nextrow(stored, end, 0);
		}
	}
	p->column[ysiz] = uint32_t(n);
	p->size = n;
}

// The plane of a slice whose neighbours are those of another plane of the
// same slice the other way round (the last slice of a stacked tile and the
// first): the same slabs, the faces across x swapped.
static void mirrorplane(struct plane *p, const struct plane *from, int ysiz)
{
	memcpy(p->column, from->column,
	       sizeof(p->column[0]) * size_t(ysiz + 1));
	memcpy(p->bytes, from->bytes, size_t(from->size));
	p->size = from->size;
	p->voxels = from->voxels;
	const unsigned xfaces = kvxfaceminusx | kvxfaceplusx;
	for (long at = 0; at < p->size; at += 3 + p->bytes[at + 1]) {
		unsigned bits = p->bytes[at + 2];
		unsigned swapped = (bits & kvxfaceminusx ? kvxfaceplusx : 0) |
		        (bits & kvxfaceplusx ? kvxfaceminusx : 0);
		p->bytes[at + 2] =
		        static_cast<unsigned char>((bits & ~xfaces) | swapped);
	}
}

// Slice x's plane, built from the slice and its two neighbours, or taken
// from the cache where the same three were built last.
static const struct plane *planeof(const struct kvxgrid *g, int x)
{
	const unsigned char *prev = x > 0 ? g->slice(g->ctx, x - 1) : nullptr;
	const unsigned char *cur = g->slice(g->ctx, x);
	const unsigned char *next =
	        x + 1 < g->xsiz ? g->slice(g->ctx, x + 1) : nullptr;
	for (int i = 0; i < cached; i++)
		if (planes[i].cur == cur && planes[i].prev == prev &&
		    planes[i].next == next)
			return &planes[i];
	struct plane *p = &planes[nextplane];
	nextplane = (nextplane + 1) % cached;
	p->prev = prev;
	p->cur = cur;
	p->next = next;
	for (int i = 0; i < cached; i++) {
		if (&planes[i] != p && planes[i].cur == cur &&
		    planes[i].prev == next && planes[i].next == prev) {
			mirrorplane(p, &planes[i], g->ysiz);
			return p;
		}
	}
	buildplane(p, g->ysiz, g->zsiz);
	return p;
}

// The whole file is made in memory and written in one block: a model is
// some hundred kilobytes, and a block per plane would cost a system call
// per few kilobytes. kvxmeasure puts each plane's slabs where the file
// holds them, so that kvxwrite builds no plane again; the block is kept for
// the next model.
static unsigned char *image;
static size_t imagesize;
static struct kvxgrid measured; // the model whose slabs the image holds
static const struct kvxlayout *measuredlayout;

static size_t headbytes(int xsiz, int ysiz)
{
	return 28 + 4 * size_t(xsiz + 1) + 2 * size_t(xsiz) * size_t(ysiz + 1);
}

// Room for n bytes in the image, its bytes kept; false if there is none.
static bool imageroom(size_t n)
{
	if (n <= imagesize)
		return true;
	size_t want = imagesize * 2 > n ? imagesize * 2 : n;
	auto *b = static_cast<unsigned char *>(realloc(image, want));
	if (!b)
		return false;
	image = b;
	imagesize = want;
	return true;
}

bool kvxmeasure(const struct kvxgrid *g, struct kvxlayout *l)
{
	// The slices of an earlier model may stand at the same places.
	for (struct plane &p : planes)
		p.cur = nullptr;
	for (struct slicebits &b : sliceset)
		b.slice = nullptr;
	measuredlayout = nullptr;
	l->voxels = 0;
	l->largest = 0;
	l->largestx = 0;
	size_t at = headbytes(g->xsiz, g->ysiz);
	bool kept = true;
	for (int x = 0; x < g->xsiz; x++) {
		const struct plane *p = planeof(g, x);
		if (p->size > l->largest) {
			l->largest = p->size;
			l->largestx = x;
		}
		if (p->size > kvxmaxplane)
			continue;
		l->planesize[x] = uint32_t(p->size);
		for (int y = 0; y <= g->ysiz; y++)
			l->columns[x][y] = uint16_t(p->column[y]);
		l->voxels += p->voxels;
		kept = kept && imageroom(at + size_t(p->size));
		if (kept)
			memcpy(image + at, p->bytes, size_t(p->size));
		at += size_t(p->size);
	}
	if (kept && l->largest <= kvxmaxplane) {
		measured = *g;
		measuredlayout = l;
	}
	return l->largest <= kvxmaxplane;
}

static unsigned char *putint(unsigned char *at, int32_t v)
{
	putle32(at, uint32_t(v));
	return at + 4;
}

// Whether the image holds the slabs of g as l measured them.
static bool slabskept(const struct kvxgrid *g, const struct kvxlayout *l)
{
	return measuredlayout == l && measured.xsiz == g->xsiz &&
	        measured.ysiz == g->ysiz && measured.zsiz == g->zsiz &&
	        measured.slice == g->slice && measured.ctx == g->ctx;
}

bool kvxwrite(FILE *fh, const struct kvxgrid *g, const struct kvxlayout *l,
              const int32_t pivot[3], const unsigned char *palette)
{
	int xs = g->xsiz, ys = g->ysiz;
	int32_t tables = 4 * (xs + 1) + 2 * xs * (ys + 1);
	int32_t body = 0;
	for (int x = 0; x < xs; x++)
		body += int32_t(l->planesize[x]);
	size_t total = size_t(28 + tables + body) + kvxpalettesize;
	bool kept = slabskept(g, l);
	if (!imageroom(total))
		return false;
	unsigned char *at = putint(image, 24 + tables + body);
	at = putint(at, xs);
	at = putint(at, ys);
	at = putint(at, g->zsiz);
	for (int k = 0; k < 3; k++)
		at = putint(at, pivot[k]);
	int32_t offset = tables;
	for (int x = 0; x <= xs; x++) {
		at = putint(at, offset);
		if (x < xs)
			offset += int32_t(l->planesize[x]);
	}
	for (int x = 0; x < xs; x++) {
		for (int y = 0; y <= ys; y++) {
			putle16(at, l->columns[x][y]);
			at += 2;
		}
	}
	for (int x = 0; x < xs; x++) {
		if (kept) {
			at += l->planesize[x];
			continue;
		}
		const struct plane *p = planeof(g, x);
		memcpy(at, p->bytes, size_t(p->size));
		at += p->size;
	}
	memcpy(at, palette, kvxpalettesize);
	return writeblock(image, total, fh);
}

void kvxdefaultpivot(int xsiz, int ysiz, int zsiz, bool bottom,
                     int32_t pivot[3])
{
	pivot[0] = xsiz * 128;
	pivot[1] = ysiz * 128;
	pivot[2] = bottom ? zsiz * 256 : zsiz * 128;
}

// A decimal number of voxels ("12", "-3.5", ".25") to 1/256 voxel, rounded
// to nearest, halves away from zero. The fraction is multiplied by 256 in
// decimal, digit by digit, so that no binary rounding comes between.
static bool parsecoordinate(const char *s, size_t len, int32_t *v,
                            bool *inrange)
{
	size_t i = 0;
	bool negative = len > 0 && s[0] == '-';
	if (len > 0 && (s[0] == '-' || s[0] == '+'))
		i++;
	int64_t whole = 0;
	size_t digits = 0;
	for (; i < len && s[i] >= '0' && s[i] <= '9'; i++, digits++)
		if (whole < (int64_t(1) << 40))
			whole = whole * 10 + (s[i] - '0');
	size_t fracat = len, fraclen = 0;
	if (i < len && s[i] == '.') {
		fracat = ++i;
		for (; i < len && s[i] >= '0' && s[i] <= '9'; i++)
			fraclen++;
		digits += fraclen;
	}
	if (i != len || digits == 0)
		return false;
	// The fraction times 256: its digits carry from the right; what
	// carries out of the first is the whole 1/256ths, and the first digit
	// left says whether the rest is at least one half.
	int carry = 0, first = 0;
	for (size_t k = fraclen; k-- > 0;) {
		int t = (s[fracat + k] - '0') * 256 + carry;
		if (k == 0)
			first = t % 10;
		carry = t / 10;
	}
	int64_t units = whole * 256 + carry + (first >= 5 ? 1 : 0);
	*inrange = units <= INT32_MAX;
	*v = static_cast<int32_t>(negative ? -units : units);
	if (!*inrange)
		*v = 0;
	return true;
}

bool kvxparsepivot(const char *s, int32_t pivot[3], bool *inrange)
{
	*inrange = true;
	for (int k = 0; k < 3; k++) {
		const char *end = strchr(s, ',');
		if ((k < 2) != (end != nullptr))
			return false;
		size_t len = end ? size_t(end - s) : strlen(s);
		bool ok;
		if (!parsecoordinate(s, len, &pivot[k], &ok))
			return false;
		*inrange = *inrange && ok;
		s += len + 1;
	}
	return true;
}
