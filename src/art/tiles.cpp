/*
 * Turns a text of numbers and ranges into two sorted arrays and answers questions about them by
 * binary search. parsetiles fills the spans and the lone numbers item by item, then sorts both and
 * merges the spans. The queries rely on that order, so they need a list for which parsetiles
 * returned tilesok.
 */
#include "tiles.h"

#include <cstdlib>

#include "../base/digits.h"

enum : int64_t { maxtile = INT32_MAX };

// A number of the list at *s: its digits, moved past; -1 for no digit or
// one past maxtile.
static int64_t number(const char **s)
{
	int64_t n;
	const char *p = scandigits(*s, maxtile, &n);
	if (!p || n > maxtile)
		return -1;
	*s = p;
	return n;
}

static int comparespans(const void *a, const void *b)
{
	const struct span *x = static_cast<const struct span *>(a);
	const struct span *y = static_cast<const struct span *>(b);
	return x->lo < y->lo ? -1 : x->lo > y->lo;
}

static int comparenumbers(const void *a, const void *b)
{
	int64_t x = *static_cast<const int64_t *>(a);
	int64_t y = *static_cast<const int64_t *>(b);
	return x < y ? -1 : x > y;
}

int parsetiles(const char *s, struct tilelist *list)
{
	size_t items = 1;
	for (const char *p = s; *p; p++)
		items += *p == ',';
	list->spans =
	        static_cast<struct span *>(calloc(items, sizeof *list->spans));
	list->alone = static_cast<int64_t *>(calloc(items, sizeof(int64_t)));
	list->nspans = 0;
	list->nalone = 0;
	if (!list->spans || !list->alone)
		return tilesnomemory;
	for (size_t k = 0; k < items; k++) {
		int64_t lo = number(&s), hi = lo;
		bool range = *s == '-';
		if (range) {
			s++;
			hi = number(&s);
		}
		// A failed number is -1, so this one test catches a missing or too large end as well as a
		// reversed range.
		if (lo < 0 || hi < lo)
			return tilesbad;
		// A comma must follow each item but the last, which must end the text; "5x" stops here.
		if (*s != (k + 1 < items ? ',' : '\0'))
			return tilesbad;
		s++;
		list->spans[k].lo = lo;
		list->spans[k].hi = hi;
		if (!range)
			list->alone[list->nalone++] = lo;
	}
	qsort(list->spans, items, sizeof *list->spans, comparespans);
	qsort(list->alone, list->nalone, sizeof *list->alone, comparenumbers);
	struct span *w = list->spans;
	size_t n = 0;
	for (size_t k = 0; k < items; k++) {
		// The + 1 joins neighbours as well as overlaps: 5 and 6-8 become 5-8. Sorting by lo means
		// only the last span kept can touch the next.
		if (n > 0 && w[k].lo <= w[n - 1].hi + 1) {
			if (w[k].hi > w[n - 1].hi)
				w[n - 1].hi = w[k].hi;
			continue;
		}
		w[n++] = w[k];
	}
	list->nspans = n;
	return tilesok;
}

// The first span that ends at n or later.
static size_t spanfrom(const struct tilelist *list, int64_t n)
{
	// Merged spans are disjoint and ascending, so their hi ends ascend too and can be searched by
	// halves.
	size_t lo = 0, hi = list->nspans;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (list->spans[mid].hi < n)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

bool tilelisted(const struct tilelist *list, int64_t n)
{
	return tilesanyin(list, n, n);
}

bool tilesanyin(const struct tilelist *list, int64_t lo, int64_t hi)
{
	size_t k = spanfrom(list, lo);
	// Span k is the first not wholly below lo, so if it starts after hi, no later one can match.
	return k < list->nspans && list->spans[k].lo <= hi;
}

bool tilesalonein(const struct tilelist *list, int64_t lo, int64_t hi)
{
	size_t a = 0, b = list->nalone;
	while (a < b) {
		size_t mid = (a + b) / 2;
		if (list->alone[mid] < lo)
			a = mid + 1;
		else
			b = mid;
	}
	return a < list->nalone && list->alone[a] <= hi;
}

int64_t tilecount(const struct tilelist *list)
{
	int64_t n = 0;
	for (size_t k = 0; k < list->nspans; k++)
		n += list->spans[k].hi - list->spans[k].lo + 1;
	return n;
}
