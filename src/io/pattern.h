// Output names made from a pattern and a number, the same rule in every
// program: %d is the number, %0Nd the number with zeros in front to N
// digits (N from 1 to 20), %% a %; a % followed by anything else makes the
// text no pattern.

#ifndef TOOLS_PATTERN_H
#define TOOLS_PATTERN_H

// How many numbers the pattern holds (%d or %0Nd), or -1 where a % is
// followed by anything else.
int patternnumbers(const char *pattern);

// The name the pattern makes for n, in a new block the caller frees; null
// where no memory can be had.
char *patternname(const char *pattern, long long n);

#endif
