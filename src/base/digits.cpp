/*
 * Scans a digit run to its end, though the value stops growing past cap.
 */
#include "digits.h"

const char *scandigits(const char *s, int64_t cap, int64_t *v)
{
	if (*s < '0' || *s > '9')
		return nullptr;
	int64_t n = 0;
	// 10 * cap + 9 must fit in int64_t.
	for (; *s >= '0' && *s <= '9'; s++)
		if (n <= cap)
			n = 10 * n + (*s - '0');
	*v = n;
	return s;
}
