#include "kvx.h"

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

// The face bits of every voxel of a column (0 for no voxel or one that
// shows no face): those of its six neighbours that are empty or outside the
// model. The neighbours across x and y are whole columns, a column of empty
// space where the model ends; above and below, the column itself with an
// empty row before and after it. One pass without branches, which the
// compiler turns into vector code.
static void columnfaces(const unsigned char *cur, const unsigned char *back,
                        const unsigned char *front, const unsigned char *left,
                        const unsigned char *right, int zsiz, unsigned char *f)
{
	unsigned char padded[kvxmaxz + 2];
	padded[0] = kvxempty;
	memcpy(padded + 1, cur, size_t(zsiz));
	padded[zsiz + 1] = kvxempty;
	for (int z = 0; z < zsiz; z++) {
		unsigned bits = unsigned(back[z] == kvxempty) * kvxfaceminusx |
		        unsigned(front[z] == kvxempty) * kvxfaceplusx |
		        unsigned(left[z] == kvxempty) * kvxfaceminusy |
		        unsigned(right[z] == kvxempty) * kvxfaceplusy |
		        unsigned(padded[z] == kvxempty) * kvxfaceminusz |
		        unsigned(padded[z + 2] == kvxempty) * kvxfaceplusz;
		f[z] = static_cast<unsigned char>(cur[z] == kvxempty ? 0
		                                                     : bits);
	}
}

// The first row from z on whose voxel shows a face, or zsiz: the rows
// between are skipped eight at a time, as a middle slice's are mostly
// inside the model.
static int nextstored(const unsigned char *f, int z, int zsiz)
{
	uint64_t word;
	for (; z + 8 <= zsiz; z += 8) {
		memcpy(&word, f + z, sizeof word);
		if (word != 0)
			break;
	}
	while (z < zsiz && f[z] == 0)
		z++;
	return z;
}

// The row after the run of stored voxels that starts at z.
static int runend(const unsigned char *f, int z, int zsiz)
{
	const void *gap = memchr(f + z, 0, size_t(zsiz - z));
	if (!gap)
		return zsiz;
	return int(static_cast<const unsigned char *>(gap) - f);
}

// A voxel is stored when it shows a face, and each run of stored voxels
// one above the other is a slab, with the faces its voxels show.
static void buildplane(struct plane *p, int ysiz, int zsiz)
{
	// f is zeroed for the analyzer, which cannot see columnfaces fill
	// its first zsiz bytes.
	unsigned char none[kvxmaxz], f[kvxmaxz] = {};
	memset(none, kvxempty, sizeof none);
	long n = 0;
	p->voxels = 0;
	size_t rows = size_t(zsiz);
	for (int y = 0; y < ysiz; y++) {
		p->column[y] = uint32_t(n);
		size_t at = size_t(y) * rows;
		const unsigned char *cur = p->cur + at;
		columnfaces(cur, p->prev ? p->prev + at : none,
		            p->next ? p->next + at : none,
		            y > 0 ? cur - rows : none,
		            y + 1 < ysiz ? cur + rows : none, zsiz, f);
		int z = nextstored(f, 0, zsiz);
		while (z < zsiz) {
			int end = runend(f, z, zsiz);
			unsigned bits = 0;
			for (int k = z; k < end; k++)
				bits |= f[k];
			unsigned char *slab = p->bytes + n;
			slab[0] = static_cast<unsigned char>(z);
			slab[1] = static_cast<unsigned char>(end - z);
			slab[2] = static_cast<unsigned char>(bits);
			memcpy(slab + 3, cur + z, size_t(end - z));
			n += 3 + (end - z);
			p->voxels += end - z;
			z = nextstored(f, end, zsiz);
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
