// Whole-block reads and writes and moves on C streams, the same on every
// platform.

#ifndef TOOLS_STREAM_H
#define TOOLS_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../base/names.h"

// Reads up to n bytes; the count read. Stops early only at the end of the
// file or on an error (ferror tells which).
size_t readblock(void *p, size_t n, FILE *fh);

// Writes n bytes; false if any could not be written.
bool writeblock(const void *p, size_t n, FILE *fh);

// Moves the position by n bytes from where it stands. Forward on a stream
// that cannot seek (a pipe), the bytes are read and dropped. A move back
// that would land before byte 0 is not made. False only on an error of the
// stream, not at its end.
bool moveby(FILE *fh, int64_t n, bool seekable);

// Length of a file, with the position back at the start; -1 where the
// stream has no end to seek to.
int64_t filesize64(FILE *fh);

// Message and listing lines on standard output, through writeout: a line
// with its line end, and a line made as printf makes it.
void putline(const char *line);
void printout(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

#endif
