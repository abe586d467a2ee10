#include "names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A byte that moves a terminal or ends a line: C0, DEL, and the C1 range
// in UTF-8 (C2 80 to C2 9F), which terminals read as controls too.
static size_t controlat(const unsigned char *s)
{
	if (*s < 0x20 || *s == 0x7f)
		return 1;
	if (s[0] == 0xc2 && s[1] >= 0x80 && s[1] <= 0x9f)
		return 2;
	return 0;
}

const char *escaped(const char *name)
{
	const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
	bool any = false;
	for (const unsigned char *p = s; *p && !any; p++)
		any = controlat(p) > 0;
	if (!any)
		return name;
	static char *ring[4];
	static size_t next;
	char **slot = &ring[next];
	next = (next + 1) % 4;
	free(*slot);
	// Four bytes at most for each byte of the name.
	*slot = static_cast<char *>(malloc(4 * strlen(name) + 1));
	if (!*slot)
		return "?";
	char *out = *slot;
	for (const unsigned char *p = s; *p; p++) {
		size_t n = controlat(p);
		if (*p == '\\') {
			*out++ = '\\';
			*out++ = '\\';
		} else if (*p == '\n' || *p == '\t') {
			*out++ = '\\';
			*out++ = *p == '\n' ? 'n' : 't';
		} else if (n > 0) {
			for (size_t k = 0; k < n; k++)
				out += snprintf(out, 5, "\\x%02x", p[k]);
			p += n - 1;
		} else {
			*out++ = char(*p);
		}
	}
	*out = 0;
	return *slot;
}
