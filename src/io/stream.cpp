#include "stream.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "../platform/platform.h"

// The largest piece handed to one fread or fwrite: some C libraries fail a
// single call of 2 GiB or more. Test builds set it small, so that every
// suite runs the loops over pieces.
#ifndef TOOLS_MAX_IO
#define TOOLS_MAX_IO (size_t(1) << 30)
#endif
static const size_t maxio = TOOLS_MAX_IO;

size_t readblock(void *p, size_t n, FILE *fh)
{
	char *c = static_cast<char *>(p);
	size_t got = 0;
	while (got < n) {
		size_t piece = n - got < maxio ? n - got : maxio;
		size_t k = fread(c + got, 1, piece, fh);
		got += k;
		if (k != piece)
			break;
	}
	return got;
}

bool writeblock(const void *p, size_t n, FILE *fh)
{
	const char *c = static_cast<const char *>(p);
	while (n > 0) {
		size_t piece = n < maxio ? n : maxio;
		if (fwrite(c, 1, piece, fh) != piece)
			return false;
		c += piece;
		n -= piece;
	}
	return true;
}

// Some C libraries refuse a move before byte 0 only after dropping the
// stream's buffer, so it is never asked for.
bool moveby(FILE *fh, int64_t n, bool seekable)
{
	if (n < 0) {
		if (!seekable)
			return true;
		int64_t pos = tell64(fh);
		if (pos < 0)
			return false;
		return pos + n < 0 || seek64(fh, n, SEEK_CUR);
	}
	if (seekable)
		return seek64(fh, n, SEEK_CUR);
	static unsigned char drop[65536];
	for (uint64_t left = uint64_t(n); left > 0;) {
		size_t piece = left < sizeof drop ? size_t(left) : sizeof drop;
		size_t got = readblock(drop, piece, fh);
		// cppcheck-suppress knownConditionTrueFalse ; a short read
		if (got < piece)
			return !ferror(fh);
		left -= got;
	}
	return true;
}

int64_t filesize64(FILE *fh)
{
	if (!seek64(fh, 0, SEEK_END))
		return -1;
	int64_t len = tell64(fh);
	if (len < 0 || !seek64(fh, 0, SEEK_SET))
		return -1;
	return len;
}

void putline(const char *line)
{
	writeout(line, strlen(line));
	writeout("\n", 1);
}

// printf's own interface, for the lines printf would print.
void printout(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
	va_list ap, again;
	va_start(ap, format);
	va_copy(again, ap);
	char small[1024];
	// The analyzer takes a va_copy'd list for an uninitialized one.
	int n = vsnprintf(small, sizeof small, format, ap); // NOLINT
	char *big = nullptr;
	if (n >= 0 && size_t(n) >= sizeof small) {
		big = static_cast<char *>(malloc(size_t(n) + 1));
		if (big)
			(void)vsnprintf(big, size_t(n) + 1, format, again);
	}
	va_end(again);
	va_end(ap);
	if (n >= 0 && (big || size_t(n) < sizeof small))
		writeout(big ? big : small, size_t(n));
	free(big);
}
