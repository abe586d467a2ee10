#include "kvx.h"

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"

// A column of 255 rows holds at most 128 slabs of 1 voxel, or fewer and
// longer ones: 3 bytes per slab and 1 per voxel stay within 512. A slab's
// colours are copied in pieces of a few bytes, the last of which may pass
// the plane's end.
enum { planebytes = kvxmaxy * 512, piece = 16 };

// One x plane of a model: its columns' slabs back to back, where each
// column starts (16-bit little-endian, as the file holds it; a plane
// whose offsets pass 16 bits is refused), and how many voxels it stores.
struct plane {
	const unsigned char *prev, *cur, *next; // the slices it was built from
	unsigned char bytes[planebytes + piece];
	unsigned char column[2 * (kvxmaxy + 1)];
	long size;
	long voxels;
};

// Planes built last, so that a model whose slices repeat (a tile stacked)
// builds each kind of plane once: the first, the middle and the last.
enum { cached = 3 };
static struct plane planes[cached];
static int nextplane;

// A column's voxels as bits, row z at bit z % 64 of word z / 64. A
// slice's words are kept word by word, that of column y at y + 1 with an
// empty column either side, so that a plane's faces are found for many
// columns at a time.
enum { columnwords = (kvxmaxz + 63) / 64, wordcolumns = kvxmaxy + 2 };
typedef uint64_t slicewords[columnwords][wordcolumns];

// The voxels of each column of a slice, kept for the planes of its
// neighbours: a plane needs those of three slices.
struct slicebits {
	const unsigned char *slice;
	slicewords word;
};
static struct slicebits sliceset[cached];
static int nextslice;
static const struct slicebits outside = {}; // empty space beyond the model

// A slice as bytes of 1 for a voxel and 0 for none, which compilers make
// many bytes at a time, with room after it for the words of its last
// column.
static unsigned char solid[kvxmaxy * kvxmaxz + columnwords * 64];

// Eight bytes of solid at once become bits: bit 8k moves to bit 56 + k, no
// two products meeting. The rows past the column's end are another
// column's, or the room after the slice, and are cleared.
static uint64_t columnword(const unsigned char *col, int i, int zsiz)
{
	if (64 * i >= zsiz)
		return 0;
	uint64_t word = 0;
	for (size_t g = 0; g < 8; g++) {
		uint64_t eight = readle64(col + 64 * size_t(i) + 8 * g);
		word |= eight * 0x0102040810204080 >> 56 << (8 * g);
	}
	int past = 64 * (i + 1) - zsiz;
	return past > 0 ? word & ~uint64_t(0) >> past : word;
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
	for (int i = 0; i < cached; i++)
		if (sliceset[i].slice == slice)
			return &sliceset[i];
	struct slicebits *b = &sliceset[nextslice];
	while (b->slice && (b->slice == keep1 || b->slice == keep2)) {
		nextslice = (nextslice + 1) % cached;
		b = &sliceset[nextslice];
	}
	nextslice = (nextslice + 1) % cached;
	b->slice = slice;
	size_t n = size_t(ysiz) * size_t(zsiz);
	for (size_t k = 0; k < n; k++)
		solid[k] = slice[k] != kvxempty;
	memset(solid + n, 0, size_t(columnwords) * 64);
	for (int y = 0; y < ysiz; y++)
		for (int i = 0; i < columnwords; i++)
			b->word[i][y + 1] = columnword(
			        solid + size_t(y) * size_t(zsiz), i, zsiz);
	for (int i = 0; i < columnwords; i++) {
		b->word[i][0] = 0;
		b->word[i][ysiz + 1] = 0;
	}
	return b;
}

// What a plane finds, word by word as a slice's are: the voxels stored,
// where each run starts and ends, and the runs that show each face across
// x and y.
static slicewords stored, starts, ends, sums[4];
static const slicewords *shows[4];

// The voxels that show a face: those with one of their six neighbours
// empty or outside the model. The neighbours across x and y are whole
// columns, a column of empty space where the model ends; above and below,
// the column itself one row on, empty past its ends.
static void storedbits(const slicewords &cur, const slicewords &back,
                       const slicewords &front, int ysiz)
{
	for (int i = 0; i < columnwords; i++) {
		const uint64_t *c = cur[i], *b = back[i], *f = front[i];
		const uint64_t *up = i > 0 ? cur[i - 1] : outside.word[0];
		const uint64_t *down =
		        i + 1 < columnwords ? cur[i + 1] : outside.word[0];
		for (int y = 1; y <= ysiz; y++) {
			uint64_t above = c[y] << 1 | up[y] >> 63;
			uint64_t below = c[y] >> 1 | down[y] << 63;
			uint64_t covered = b[y] & f[y] & c[y - 1] & c[y + 1] &
			        above & below;
			stored[i][y] = c[y] & ~covered;
		}
	}
}

// Each run's first row, and the row after it: the last row holds no
// voxel, so every run ends within the words.
static void runbounds(int ysiz)
{
	for (int i = 0; i < columnwords; i++) {
		const uint64_t *s = stored[i];
		const uint64_t *up = i > 0 ? stored[i - 1] : outside.word[0];
		for (int y = 1; y <= ysiz; y++) {
			uint64_t above = s[y] << 1 | up[y] >> 63;
			starts[i][y] = s[y] & ~above;
			ends[i][y] = above & ~s[y];
		}
	}
}

// The row after each run of stored rows in which a voxel has no
// neighbour in the column beside (shift columns on): those voxels lie
// within stored, so a run plus them carries one bit into the empty row
// after it, and no further. The carry out of a word is its sum's top bit
// where both, or either and not the sum, had it.
static void runswith(const slicewords &cur, const slicewords &beside, int shift,
                     int ysiz, slicewords &after)
{
	uint64_t carry[wordcolumns] = {};
	for (int i = 0; i < columnwords; i++) {
		const uint64_t *c = cur[i], *s = stored[i];
		const uint64_t *b = beside[i];
		for (int y = 1; y <= ysiz; y++) {
			uint64_t add = c[y] & ~b[y + shift];
			uint64_t total = s[y] + add + carry[y];
			carry[y] =
			        ((s[y] & add) | ((s[y] | add) & ~total)) >> 63;
			after[i][y] = total & ~s[y];
		}
	}
}

// The row after each run that shows the face towards the slice beside:
// none where it is the slice itself (the middle of a stacked tile), every
// run where it is empty space beyond the model.
static const slicewords *sideruns(const slicewords &cur,
                                  const struct slicebits *beside, int ysiz,
                                  slicewords &sum)
{
	if (&beside->word == &cur)
		return &outside.word;
	if (beside == &outside)
		return &ends;
	runswith(cur, beside->word, 0, ysiz, sum);
	return &sum;
}

static bool rowset(const slicewords &bits, int z, int y)
{
	return bits[z / 64][y] >> z % 64 & 1;
}

// The colours of a slab: most are a few voxels long, and a copy of a
// fixed size, where the slice holds that many bytes on, is no call.
static void slabcolours(unsigned char *to, const unsigned char *from, int count,
                        size_t left)
{
	if (size_t(count) + piece > left) {
		memcpy(to, from, size_t(count));
		return;
	}
	for (int k = 0; k < count; k += piece)
		memcpy(to + k, from + k, piece);
}

// The faces that the voxels of rows z to after - 1 of column y, a run of
// stored ones, show: only its first voxel can show its top, and its last
// its bottom; those across x and y, which may lie anywhere in it, shows
// marks in the row after it.
static unsigned slabfaces(const slicewords &cur, int y, int z, int after)
{
	const unsigned sidebit[4] = {kvxfaceminusx, kvxfaceplusx, kvxfaceminusy,
	                             kvxfaceplusy};
	unsigned bits = 0;
	for (int k = 0; k < 4; k++)
		if (rowset(*shows[k], after, y))
			bits |= sidebit[k];
	if (z == 0 || !rowset(cur, z - 1, y))
		bits |= kvxfaceminusz;
	if (!rowset(cur, after, y))
		bits |= kvxfaceplusz;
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
	storedbits(cur->word, back->word, front->word, ysiz);
	runbounds(ysiz);
	shows[0] = sideruns(cur->word, back, ysiz, sums[0]);
	shows[1] = sideruns(cur->word, front, ysiz, sums[1]);
	runswith(cur->word, cur->word, -1, ysiz, sums[2]);
	runswith(cur->word, cur->word, 1, ysiz, sums[3]);
	shows[2] = &sums[2];
	shows[3] = &sums[3];
	size_t rows = size_t(zsiz), slicesize = size_t(ysiz) * rows;
	long n = 0;
	p->voxels = 0;
	for (int y = 1; y <= ysiz; y++) {
		putle16(p->column + 2 * size_t(y - 1), uint32_t(n));
		const unsigned char *colours = p->cur + size_t(y - 1) * rows;
		size_t left = slicesize - size_t(y - 1) * rows;
		int ei = 0;
		uint64_t end = ends[0][y];
		for (int i = 0; i < columnwords; i++) {
			for (uint64_t start = starts[i][y]; start != 0;
			     start &= start - 1) {
				int z = i * 64 + std::countr_zero(start);
				while (end == 0)
					end = ends[++ei][y];
				int after = ei * 64 + std::countr_zero(end);
				end &= end - 1;
				unsigned char *slab = p->bytes + n;
				slab[0] = static_cast<unsigned char>(z);
				slab[1] = static_cast<unsigned char>(after - z);
				slab[2] = static_cast<unsigned char>(
				        slabfaces(cur->word, y, z, after));
				slabcolours(slab + 3, colours + z, after - z,
				            left - size_t(z));
				n += 3 + (after - z);
				p->voxels += after - z;
			}
		}
	}
	putle16(p->column + 2 * size_t(ysiz), uint32_t(n));
	p->size = n;
}

// The plane of a slice whose neighbours are those of another plane of the
// same slice the other way round (the last slice of a stacked tile and the
// first): the same slabs, the faces across x swapped.
static void mirrorplane(struct plane *p, const struct plane *from, int ysiz)
{
	memcpy(p->column, from->column, 2 * size_t(ysiz + 1));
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

// Where plane x's column offsets stand in the file.
static size_t columnsat(int xsiz, int ysiz, int x)
{
	return 28 + 4 * size_t(xsiz + 1) + 2 * size_t(x) * size_t(ysiz + 1);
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
	size_t at = columnsat(g->xsiz, g->ysiz, g->xsiz);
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
		l->voxels += p->voxels;
		kept = kept && imageroom(at + size_t(p->size));
		if (kept) {
			memcpy(image + columnsat(g->xsiz, g->ysiz, x),
			       p->column, 2 * size_t(g->ysiz + 1));
			memcpy(image + at, p->bytes, size_t(p->size));
		}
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
	unsigned char *columns = at;
	at += 2 * size_t(xs) * size_t(ys + 1);
	for (int x = 0; x < xs; x++) {
		if (kept) {
			at += l->planesize[x];
			continue;
		}
		const struct plane *p = planeof(g, x);
		memcpy(columns + 2 * size_t(x) * size_t(ys + 1), p->column,
		       2 * size_t(ys + 1));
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
