// A list of tile numbers as a command line gives it: "5", "1000-1099",
// "5,7,100-110"; numbers 0 to 2147483647.

#ifndef TOOLS_ART_TILES_H
#define TOOLS_ART_TILES_H

#include <cstddef>
#include <cstdint>

// A range of tile numbers, both ends included.
struct span {
	int64_t lo, hi;
};

// The numbers of a list: the ranges sorted with overlaps and neighbours
// merged, each number once; and, apart, the numbers that stood alone in the
// list, sorted.
struct tilelist {
	struct span *spans;
	size_t nspans;
	int64_t *alone;
	size_t nalone;
};

// What parsetiles makes of a text.
enum { tilesok, tilesbad, tilesnomemory };

// Reads the list; tilesbad for anything but such a list (an empty item, a
// range that ends before it starts, a digit past 2147483647).
int parsetiles(const char *text, struct tilelist *list);

// Whether the list holds n; whether it holds any number from lo to hi; and
// whether a number from lo to hi stood alone in it.
bool tilelisted(const struct tilelist *list, int64_t n);
bool tilesanyin(const struct tilelist *list, int64_t lo, int64_t hi);
bool tilesalonein(const struct tilelist *list, int64_t lo, int64_t hi);

// How many numbers the list holds.
int64_t tilecount(const struct tilelist *list);

#endif
