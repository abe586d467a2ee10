// Decimal numbers as the programs read them from their arguments.

#ifndef TOOLS_BASE_DIGITS_H
#define TOOLS_BASE_DIGITS_H

#include <cstdint>

// The run of decimal digits at s as a number in *v; once the number passes
// cap it takes no more digits, so that a long run stays past every limit
// rather than wrap. The character after the run, or null where s starts
// with no digit.
const char *scandigits(const char *s, int64_t cap, int64_t *v);

#endif
