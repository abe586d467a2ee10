#include "kvx.h"

#include <climits>
#include <cstring>

#include "../io/le.h"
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

static bool solid(const unsigned char *slice, int zsiz, int y, int z)
{
	return slice[size_t(y) * size_t(zsiz) + size_t(z)] != kvxempty;
}

// The faces of the voxel at (y, z) of the current slice that look onto
// empty space or out of the model; 0 for no voxel.
static unsigned faces(const struct plane *p, int ysiz, int zsiz, int y, int z)
{
	if (!solid(p->cur, zsiz, y, z))
		return 0;
	unsigned f = 0;
	if (!p->prev || !solid(p->prev, zsiz, y, z))
		f |= kvxfaceminusx;
	if (!p->next || !solid(p->next, zsiz, y, z))
		f |= kvxfaceplusx;
	if (y == 0 || !solid(p->cur, zsiz, y - 1, z))
		f |= kvxfaceminusy;
	if (y + 1 == ysiz || !solid(p->cur, zsiz, y + 1, z))
		f |= kvxfaceplusy;
	if (z == 0 || !solid(p->cur, zsiz, y, z - 1))
		f |= kvxfaceminusz;
	if (z + 1 == zsiz || !solid(p->cur, zsiz, y, z + 1))
		f |= kvxfaceplusz;
	return f;
}

// A voxel is stored when it shows a face, and each run of stored voxels
// one above the other is a slab, with the faces its voxels show.
static void buildplane(struct plane *p, int ysiz, int zsiz)
{
	long n = 0;
	p->voxels = 0;
	for (int y = 0; y < ysiz; y++) {
		p->column[y] = uint32_t(n);
		const unsigned char *col = p->cur + size_t(y) * size_t(zsiz);
		int z = 0;
		while (z < zsiz) {
			unsigned f = faces(p, ysiz, zsiz, y, z);
			if (f == 0) {
				z++;
				continue;
			}
			long head = n;
			int top = z;
			unsigned bits = 0;
			n += 3;
			while (f != 0) {
				bits |= f;
				p->bytes[n++] = col[z];
				z++;
				f = z < zsiz ? faces(p, ysiz, zsiz, y, z) : 0;
			}
			p->bytes[head] = static_cast<unsigned char>(top);
			p->bytes[head + 1] =
			        static_cast<unsigned char>(z - top);
			p->bytes[head + 2] = static_cast<unsigned char>(bits);
			p->voxels += z - top;
		}
	}
	p->column[ysiz] = uint32_t(n);
	p->size = n;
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
	buildplane(p, g->ysiz, g->zsiz);
	return p;
}

bool kvxmeasure(const struct kvxgrid *g, struct kvxlayout *l)
{
	// The slices of an earlier model may stand at the same places.
	for (struct plane &p : planes)
		p.cur = nullptr;
	l->voxels = 0;
	l->largest = 0;
	l->largestx = 0;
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
	}
	return l->largest <= kvxmaxplane;
}

static bool putint(int32_t v, FILE *fh)
{
	unsigned char b[4];
	putle32(b, uint32_t(v));
	return writeblock(b, sizeof b, fh);
}

bool kvxwrite(FILE *fh, const struct kvxgrid *g, const struct kvxlayout *l,
              const int32_t pivot[3], const unsigned char *palette)
{
	int xs = g->xsiz, ys = g->ysiz;
	int32_t tables = 4 * (xs + 1) + 2 * xs * (ys + 1);
	int32_t body = 0;
	for (int x = 0; x < xs; x++)
		body += int32_t(l->planesize[x]);
	bool ok = putint(24 + tables + body, fh) && putint(xs, fh) &&
	        putint(ys, fh) && putint(g->zsiz, fh) && putint(pivot[0], fh) &&
	        putint(pivot[1], fh) && putint(pivot[2], fh);
	int32_t at = tables;
	for (int x = 0; ok && x <= xs; x++) {
		ok = putint(at, fh);
		if (x < xs)
			at += int32_t(l->planesize[x]);
	}
	unsigned char offsets[2 * (kvxmaxy + 1)];
	for (int x = 0; ok && x < xs; x++) {
		for (int y = 0; y <= ys; y++)
			putle16(offsets + 2 * size_t(y), l->columns[x][y]);
		ok = writeblock(offsets, 2 * size_t(ys + 1), fh);
	}
	for (int x = 0; ok && x < xs; x++) {
		const struct plane *p = planeof(g, x);
		ok = writeblock(p->bytes, size_t(p->size), fh);
	}
	return ok && writeblock(palette, kvxpalettesize, fh);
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
