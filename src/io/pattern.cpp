#include "pattern.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { maxwidth = 20 };

// The conversion at p, just after its %: its length, and the width of a
// number (0 for %d, -1 for %%); 0 where it is none.
static size_t conversion(const char *p, int *width)
{
	if (*p == '%') {
		*width = -1;
		return 1;
	}
	if (*p == 'd') {
		*width = 0;
		return 1;
	}
	if (*p != '0' || p[1] < '1' || p[1] > '9')
		return 0;
	int w = 0;
	size_t k = 1;
	for (; p[k] >= '0' && p[k] <= '9' && w <= maxwidth; k++)
		w = 10 * w + (p[k] - '0');
	if (w > maxwidth || p[k] != 'd')
		return 0;
	*width = w;
	return k + 1;
}

int patternnumbers(const char *pattern)
{
	int numbers = 0;
	for (const char *p = pattern; *p; p++) {
		if (*p != '%')
			continue;
		int width;
		size_t n = conversion(p + 1, &width);
		if (n == 0)
			return -1;
		numbers += width >= 0;
		p += n;
	}
	return numbers;
}

char *patternname(const char *pattern, long long n)
{
	// Each number takes at most 20 digits and a sign, or its width.
	size_t size = strlen(pattern) * (maxwidth + 2) + 1;
	char *name = static_cast<char *>(malloc(size));
	if (!name)
		return nullptr;
	char *out = name;
	for (const char *p = pattern; *p; p++) {
		int width = 0;
		size_t k = *p == '%' ? conversion(p + 1, &width) : 0;
		if (k == 0) {
			*out++ = *p;
			continue;
		}
		if (width < 0)
			*out++ = '%';
		else
			out += snprintf(out, size - size_t(out - name),
			                "%0*lld", width, n);
		p += k;
	}
	*out = 0;
	return name;
}
