// A shared library for LD_PRELOAD that makes C stream and file calls fail
// on demand, so that the tests can show how the programs meet a read error,
// a failed seek, a full disk or a failed close, and count their flushes to
// the disk. Linux with glibc only: glibc's stdio calls read and write
// through hidden aliases that no preload reaches, so the public stdio and
// POSIX functions the programs call are wrapped instead.
//
// Environment variables (each optional; unset or empty means no fault):
//
//   TOOLS_FAULT_LOG=PATH
//     Appends a line to PATH at each call of fsync, fdatasync and syncfs
//     ("fsync", "fdatasync" or "syncfs") and of the calls that give a file
//     its name ("rename", "renameat", "renameat2", "linkat"), so that a test
//     can count the flushes to the disk and see that they come before the
//     naming, and at exit two lines:
//     "fread-max N" and "fwrite-max N", the largest single request (size
//     times count, in bytes) made of fread and of fwrite on a stream other
//     than stdin, stdout and stderr (0 if none was made).
//   TOOLS_FAULT_READ=NAME:OFFSET
//     An fread from a stream opened on a path that ends in NAME (the path
//     given to fopen, or else the file's name in /proc/self/fd) fails once
//     the stream's position would pass byte OFFSET: it delivers the whole
//     elements that lie before OFFSET, sets the stream's error flag and
//     errno (EIO) and returns the short count. Every later read past OFFSET
//     fails the same way. On a pipe the position is the count of bytes
//     read so far.
//   TOOLS_FAULT_SEEK=NAME
//     fseek, fseeko and fseeko64 on a stream opened on a path ending in NAME
//     fail (-1, errno EIO) and leave the position where it was.
//   TOOLS_FAULT_WRITE=N
//     fwrite on streams other than stdout and stderr takes N bytes in all;
//     the call that would pass N writes the whole elements that fit, sets
//     the stream's error flag and errno (ENOSPC) and returns the short
//     count, and every later fwrite there writes nothing and fails alike.
//   TOOLS_FAULT_FLUSH=1
//     fflush of a stream opened for writing, other than stdout and stderr,
//     flushes it, then sets its error flag and errno (EIO) and returns EOF.
//   TOOLS_FAULT_FCLOSE=1
//     fclose of a stream opened for writing, other than stdout and stderr,
//     closes it, then sets errno (EIO) and returns EOF.
//   TOOLS_FAULT_FSYNC=1
//     fsync, fdatasync and syncfs do their work, then fail (-1, errno EIO).
//   TOOLS_FAULT_NOTMPFILE=1
//     openat with O_TMPFILE fails (-1, errno EOPNOTSUPP), as on a file
//     system that has no files without a name.
//   TOOLS_FAULT_SLOWWRITE=MS
//     fwrite on streams other than stdout and stderr pauses MS milliseconds
//     before each 128 KiB of all it writes, as a slow file system answers;
//     a signal handled meanwhile does not shorten a pause.
//
// Under AddressSanitizer the shim comes before the sanitizer's runtime in
// the list of loaded libraries, which the sanitizer refuses unless
// ASAN_OPTIONS holds verify_asan_link_order=0.

// The wrapped functions are defined with their plain names and 64-bit
// variants side by side, so the header must not rename them.
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// Flag bits of glibc's FILE (bits/types/struct_FILE.h).
#ifndef _IO_ERR_SEEN
#define _IO_ERR_SEEN 0x0020
#endif
#ifndef _IO_NO_WRITES
#define _IO_NO_WRITES 0x0008
#endif

namespace
{

struct faults {
	bool loaded;
	const char *log;
	const char *readname;
	int64_t readoffset;
	const char *seekname;
	int64_t writelimit; // -1: none
	bool flush, fclose, fsync, notmpfile;
	long slowwrite; // milliseconds a piece; 0: none
};

faults cfg;

// What the shim knows of each open stream: the path it was opened on, and
// the bytes read from it (the position where the stream cannot tell).
enum { maxstreams = 64, namesize = 4096 };
struct stream {
	FILE *fh;
	char name[namesize];
	int64_t consumed;
};
stream streams[maxstreams];

int64_t written;
size_t readmax, writemax;

template <typename F> F real(F, const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char *setting(const char *name)
{
	const char *v = getenv(name);
	return v && *v ? v : nullptr;
}

void load()
{
	if (cfg.loaded)
		return;
	cfg.loaded = true;
	cfg.log = setting("TOOLS_FAULT_LOG");
	cfg.writelimit = -1;
	if (const char *w = setting("TOOLS_FAULT_WRITE"))
		cfg.writelimit = strtoll(w, nullptr, 10);
	if (const char *r = setting("TOOLS_FAULT_READ")) {
		const char *colon = strrchr(r, ':');
		if (colon) {
			static char name[namesize];
			size_t n = size_t(colon - r);
			if (n >= sizeof name)
				n = sizeof name - 1;
			memcpy(name, r, n);
			cfg.readname = name;
			cfg.readoffset = strtoll(colon + 1, nullptr, 10);
		}
	}
	cfg.seekname = setting("TOOLS_FAULT_SEEK");
	cfg.flush = setting("TOOLS_FAULT_FLUSH") != nullptr;
	cfg.fclose = setting("TOOLS_FAULT_FCLOSE") != nullptr;
	cfg.fsync = setting("TOOLS_FAULT_FSYNC") != nullptr;
	cfg.notmpfile = setting("TOOLS_FAULT_NOTMPFILE") != nullptr;
	if (const char *w = setting("TOOLS_FAULT_SLOWWRITE"))
		cfg.slowwrite = strtol(w, nullptr, 10);
}

void logline(const char *line)
{
	if (!cfg.log)
		return;
	int fd = open(cfg.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return;
	ssize_t n = write(fd, line, strlen(line));
	(void)n;
	(void)close(fd);
}

bool standard(FILE *fh)
{
	return fh == stdin || fh == stdout || fh == stderr;
}

bool writing(FILE *fh)
{
	return !(fh->_flags & _IO_NO_WRITES);
}

stream *find(FILE *fh)
{
	for (stream &s : streams)
		if (s.fh == fh)
			return &s;
	return nullptr;
}

// A stream the shim did not see opened (fdopen, say) is added with the
// name its descriptor has now.
stream *track(FILE *fh, const char *path)
{
	stream *s = find(fh);
	if (!s)
		s = find(nullptr);
	if (!s)
		return nullptr;
	s->fh = fh;
	s->consumed = 0;
	s->name[0] = 0;
	if (path) {
		(void)snprintf(s->name, sizeof s->name, "%s", path);
	} else {
		char proc[64];
		(void)snprintf(proc, sizeof proc, "/proc/self/fd/%d",
		               fileno(fh));
		ssize_t n = readlink(proc, s->name, sizeof s->name - 1);
		s->name[n > 0 ? n : 0] = 0;
	}
	return s;
}

bool endsin(const stream *s, const char *name)
{
	size_t a = strlen(s->name), b = strlen(name);
	return a >= b && strcmp(s->name + a - b, name) == 0;
}

FILE *opened(FILE *fh, const char *path)
{
	load();
	if (fh)
		(void)track(fh, path);
	return fh;
}

void failstream(FILE *fh, int err)
{
	fh->_flags |= _IO_ERR_SEEN;
	errno = err;
}

__attribute__((destructor)) void atexitlog()
{
	load();
	char line[128];
	(void)snprintf(line, sizeof line, "fread-max %zu\nfwrite-max %zu\n",
	               readmax, writemax);
	logline(line);
}

} // namespace

extern "C" {

FILE *fopen(const char *path, const char *mode)
{
	static auto next = real(&fopen, "fopen");
	return opened(next(path, mode), path);
}

FILE *fopen64(const char *path, const char *mode)
{
	static auto next = real(&fopen64, "fopen64");
	return opened(next(path, mode), path);
}

size_t fread(void *p, size_t size, size_t count, FILE *fh)
{
	static auto next = real(&fread, "fread");
	load();
	if (standard(fh))
		return next(p, size, count, fh);
	size_t want = size * count;
	if (want > readmax)
		readmax = want;
	stream *s = find(fh);
	if (!s)
		s = track(fh, nullptr);
	if (!s || !cfg.readname || !endsin(s, cfg.readname) || size == 0)
		return next(p, size, count, fh);
	int saved = errno; // a pipe's ftello sets it
	off_t pos = ftello(fh);
	errno = saved;
	int64_t at = pos >= 0 ? int64_t(pos) : s->consumed;
	if (at + int64_t(want) <= cfg.readoffset) {
		size_t got = next(p, size, count, fh);
		s->consumed += int64_t(got * size);
		return got;
	}
	size_t fits =
	        at < cfg.readoffset ? size_t(cfg.readoffset - at) / size : 0;
	size_t got = fits > 0 ? next(p, size, fits, fh) : 0;
	s->consumed += int64_t(got * size);
	failstream(fh, EIO);
	return got;
}

// A pause that a handled signal does not cut short.
static void sleepfor(long ms)
{
	struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
	while (nanosleep(&left, &left) != 0 && errno == EINTR)
		continue;
}

// The bytes in pieces that end at each 128 KiB of all the bytes written,
// with a pause before each piece that begins one, however the program
// divides its writes.
static int64_t slowed;

static size_t slowly(size_t (*next)(const void *, size_t, size_t, FILE *),
                     const void *p, size_t size, size_t count, FILE *fh)
{
	const int64_t piece = 128 * 1024;
	const char *at = static_cast<const char *>(p);
	size_t want = size * count, done = 0;
	while (done < want) {
		if (slowed % piece == 0)
			sleepfor(cfg.slowwrite);
		size_t n = size_t(piece - slowed % piece);
		if (n > want - done)
			n = want - done;
		size_t put = next(at + done, 1, n, fh);
		done += put;
		slowed += int64_t(put);
		if (put < n)
			break;
	}
	return size ? done / size : 0;
}

size_t fwrite(const void *p, size_t size, size_t count, FILE *fh)
{
	static auto next = real(&fwrite, "fwrite");
	load();
	if (fh == stdout || fh == stderr)
		return next(p, size, count, fh);
	if (cfg.slowwrite > 0)
		return slowly(next, p, size, count, fh);
	size_t want = size * count;
	if (want > writemax)
		writemax = want;
	if (cfg.writelimit < 0 || size == 0 ||
	    written + int64_t(want) <= cfg.writelimit) {
		size_t put = next(p, size, count, fh);
		written += int64_t(put * size);
		return put;
	}
	size_t fits = written < cfg.writelimit
	        ? size_t(cfg.writelimit - written) / size
	        : 0;
	size_t put = fits > 0 ? next(p, size, fits, fh) : 0;
	written += int64_t(put * size);
	failstream(fh, ENOSPC);
	return put;
}

static bool seekfails(FILE *fh)
{
	load();
	if (!cfg.seekname || standard(fh))
		return false;
	stream *s = find(fh);
	if (!s)
		s = track(fh, nullptr);
	if (!s || !endsin(s, cfg.seekname))
		return false;
	errno = EIO;
	return true;
}

int fseek(FILE *fh, long off, int whence)
{
	static auto next = real(&fseek, "fseek");
	return seekfails(fh) ? -1 : next(fh, off, whence);
}

int fseeko(FILE *fh, off_t off, int whence)
{
	static auto next = real(&fseeko, "fseeko");
	return seekfails(fh) ? -1 : next(fh, off, whence);
}

int fseeko64(FILE *fh, off64_t off, int whence)
{
	static auto next = real(&fseeko64, "fseeko64");
	return seekfails(fh) ? -1 : next(fh, off, whence);
}

int fflush(FILE *fh)
{
	static auto next = real(&fflush, "fflush");
	load();
	int r = next(fh);
	if (cfg.flush && fh && !standard(fh) && writing(fh)) {
		failstream(fh, EIO);
		return EOF;
	}
	return r;
}

int fclose(FILE *fh)
{
	static auto next = real(&fclose, "fclose");
	load();
	bool fail = cfg.fclose && !standard(fh) && writing(fh);
	if (stream *s = find(fh))
		s->fh = nullptr;
	int r = next(fh);
	if (fail) {
		errno = EIO;
		return EOF;
	}
	return r;
}

// A line in the log for each call that flushes a file to the disk or
// gives it a name.
static void logcall(const char *what)
{
	load();
	char line[32];
	(void)snprintf(line, sizeof line, "%s\n", what);
	logline(line);
}

static int synced(const char *what, int r)
{
	logcall(what);
	if (cfg.fsync) {
		errno = EIO;
		return -1;
	}
	return r;
}

int fsync(int fd)
{
	static auto next = real(&fsync, "fsync");
	return synced("fsync", next(fd));
}

int fdatasync(int fd)
{
	static auto next = real(&fdatasync, "fdatasync");
	return synced("fdatasync", next(fd));
}

int syncfs(int fd)
{
	static auto next = real(&syncfs, "syncfs");
	return synced("syncfs", next(fd));
}

// The mode argument is there only with O_CREAT or O_TMPFILE.
static int opened(int (*next)(int, const char *, int, ...), int dir,
                  const char *path, int flags, va_list ap)
{
	mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
	        ? mode_t(va_arg(ap, int))
	        : 0;
	load();
	if (cfg.notmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
		errno = EOPNOTSUPP;
		return -1;
	}
	return next(dir, path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
	static auto next = real(&openat, "openat");
	va_list ap;
	va_start(ap, flags);
	int fd = opened(next, dir, path, flags, ap);
	va_end(ap);
	return fd;
}

int openat64(int dir, const char *path, int flags, ...)
{
	static auto next = real(&openat64, "openat64");
	va_list ap;
	va_start(ap, flags);
	int fd = opened(next, dir, path, flags, ap);
	va_end(ap);
	return fd;
}

int rename(const char *from, const char *to)
{
	static auto next = real(&rename, "rename");
	logcall("rename");
	return next(from, to);
}

int renameat(int fromdir, const char *from, int todir, const char *to)
{
	static auto next = real(&renameat, "renameat");
	logcall("renameat");
	return next(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char *from, int todir, const char *to,
              unsigned flags)
{
	static auto next = real(&renameat2, "renameat2");
	logcall("renameat2");
	return next(fromdir, from, todir, to, flags);
}

int linkat(int fromdir, const char *from, int todir, const char *to, int flags)
{
	static auto next = real(&linkat, "linkat");
	logcall("linkat");
	return next(fromdir, from, todir, to, flags);
}

} // extern "C"
