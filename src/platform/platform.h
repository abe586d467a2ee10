// What the tools need of the operating system beyond the C library: file
// names in any script, 64-bit file positions, inputs that are refused when
// they are directories, output files replaced whole, and the signals a
// command-line tool must not die of.
//
// Every function here is static inline: each program includes this header
// once and gets its own copy of what it uses. The #ifdefs of the whole
// project live in this file.

#ifndef TOOLS_PLATFORM_H
#define TOOLS_PLATFORM_H

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32) && defined(_MSC_VER)
#include <corecrt_startup.h> // _configure_wide_argv
#elif defined(_WIN32)
// The wide command line, expanded (wildcards) by the C runtime. The narrow
// one arrives in the ANSI code page, which cannot hold every file name.
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                              int glob, int *startinfo);
#endif

// One output file per run: while it is being written under a temporary name,
// that name is kept here for the signal handler to remove.
static char outtemp[4096];
static char outfinal[4096];
#ifdef _WIN32
static wchar_t wouttemp[4096];
#endif
static volatile sig_atomic_t outtempactive;

// Largest piece handed to one fread or fwrite: some C libraries fail a single
// call of 2 GiB or more.
static const size_t ioblock = size_t(1) << 30;

static inline void removetemp(void)
{
#ifdef _WIN32
	(void)_wunlink(wouttemp);
#else
	(void)unlink(outtemp);
#endif
}

static inline void ontermsignal(int sig)
{
	if (outtempactive)
		removetemp();
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

// A signal the program was started with ignored (nohup, a background job)
// stays ignored.
static inline void catchsignal(int sig)
{
	if (signal(sig, ontermsignal) == SIG_IGN)
		(void)signal(sig, SIG_IGN);
}

// A write to a closed pipe is a failed write to report, not a reason to die;
// so is a write past the file size limit. An interrupted run removes the
// temporary output it was writing.
static inline void initsignals(void)
{
#ifndef _WIN32
	(void)signal(SIGPIPE, SIG_IGN);
	(void)signal(SIGXFSZ, SIG_IGN);
	catchsignal(SIGHUP);
#endif
	catchsignal(SIGINT);
	catchsignal(SIGTERM);
}

#ifdef _WIN32
static inline wchar_t *widename(const char *utf8)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
	if (n <= 0)
		return nullptr;
	wchar_t *w = static_cast<wchar_t *>(
	        malloc(sizeof(wchar_t) * static_cast<size_t>(n)));
	if (w && MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, n) != n) {
		free(w);
		return nullptr;
	}
	return w;
}

static inline char *utf8name(const wchar_t *w)
{
	int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr,
	                            nullptr);
	if (n <= 0)
		return nullptr;
	char *s = static_cast<char *>(malloc(static_cast<size_t>(n)));
	if (s &&
	    WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, nullptr, nullptr) !=
	            n) {
		free(s);
		return nullptr;
	}
	return s;
}
#endif

// Sets the program up: on Windows the arguments become UTF-8, taken from
// the wide command line with file-name patterns expanded; elsewhere the
// shell has expanded them and file names are bytes already.
static inline void initprogram(int *argc, char ***argv)
{
	initsignals();
#ifdef _WIN32
#ifdef _MSC_VER
	if (_configure_wide_argv(_crt_argv_expanded_arguments) != 0)
		return;
	int wargc = __argc;
	wchar_t **wargv = __wargv;
#else
	int wargc = 0, startinfo = 0;
	wchar_t **wargv = nullptr, **wenv = nullptr;
	if (__wgetmainargs(&wargc, &wargv, &wenv, 1, &startinfo) != 0)
		return;
#endif
	if (!wargv)
		return;
	char **args = static_cast<char **>(
	        calloc(static_cast<size_t>(wargc) + 1, sizeof *args));
	if (!args)
		return;
	for (int i = 0; i < wargc; i++) {
		args[i] = utf8name(wargv[i]);
		if (!args[i])
			return; // keep the runtime's own arguments
	}
	*argc = wargc;
	*argv = args;
#else
	(void)argc;
	(void)argv;
#endif
}

static inline FILE *openpath(const char *path, const char *mode)
{
#ifdef _WIN32
	wchar_t *wpath = widename(path);
	wchar_t wmode[4] = {0};
	for (size_t i = 0; i < 3 && mode[i]; i++)
		wmode[i] = static_cast<wchar_t>(mode[i]);
	FILE *fh = wpath ? _wfopen(wpath, wmode) : nullptr;
	free(wpath);
	return fh;
#else
	return fopen(path, mode);
#endif
}

// Opens a file to read as raw bytes. A directory is refused here, as Windows
// refuses it, rather than read as an empty or unreadable file.
static inline FILE *openinput(const char *path)
{
	FILE *fh = openpath(path, "rb");
	if (!fh)
		return nullptr;
#ifndef _WIN32
	struct stat st;
	if (fstat(fileno(fh), &st) == 0 && S_ISDIR(st.st_mode)) {
		(void)fclose(fh);
		errno = EISDIR;
		return nullptr;
	}
#endif
	return fh;
}

static inline bool seek64(FILE *fh, int64_t off, int whence)
{
#ifdef _WIN32
	return _fseeki64(fh, off, whence) == 0;
#else
	return fseeko(fh, static_cast<off_t>(off), whence) == 0;
#endif
}

static inline int64_t tell64(FILE *fh)
{
#ifdef _WIN32
	return _ftelli64(fh);
#else
	return static_cast<int64_t>(ftello(fh));
#endif
}

// Whether the stream is a file that can be sought in, not a pipe or a
// terminal.
static inline bool canseek(FILE *fh)
{
#ifdef _WIN32
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fh)));
	return GetFileType(h) == FILE_TYPE_DISK;
#else
	return lseek(fileno(fh), 0, SEEK_CUR) != -1;
#endif
}

// Length of a file from its end, with the position back at the start;
// -1 where the stream has no end to seek to.
static inline int64_t filesize64(FILE *fh)
{
	if (!seek64(fh, 0, SEEK_END))
		return -1;
	int64_t len = tell64(fh);
	if (!seek64(fh, 0, SEEK_SET))
		return -1;
	return len;
}

static inline size_t readblock(void *p, size_t n, FILE *fh)
{
	char *c = static_cast<char *>(p);
	size_t got = 0;
	while (got < n) {
		size_t piece = n - got;
		// cppcheck-suppress knownConditionTrueFalse ; other callers
		if (piece > ioblock)
			piece = ioblock;
		size_t k = fread(c + got, 1, piece, fh);
		got += k;
		if (k != piece)
			break;
	}
	return got;
}

static inline bool writeblock(const void *p, size_t n, FILE *fh)
{
	const char *c = static_cast<const char *>(p);
	while (n > 0) {
		size_t piece = n;
		// cppcheck-suppress knownConditionTrueFalse ; other callers
		if (piece > ioblock)
			piece = ioblock;
		if (fwrite(c, 1, piece, fh) != piece)
			return false;
		c += piece;
		n -= piece;
	}
	return true;
}

// Moves a stream's position by n bytes from where it stands. Forward, a
// stream that cannot seek (a pipe) reads the bytes and drops them. Back, a
// move that would land before byte 0 is not made: some C libraries refuse
// it only after dropping the stream's buffer.
static inline void moveby(FILE *fh, int32_t n, bool seekable)
{
	if (n < 0) {
		int64_t pos = seekable ? tell64(fh) : -1;
		if (pos >= 0 && pos + n >= 0)
			(void)seek64(fh, n, SEEK_CUR);
		return;
	}
	if (seekable) {
		(void)seek64(fh, n, SEEK_CUR);
		return;
	}
	static unsigned char drop[65536];
	for (int32_t left = n; left > 0;) {
		size_t piece = sizeof drop;
		if (static_cast<size_t>(left) < piece)
			piece = static_cast<size_t>(left);
		size_t got = readblock(drop, piece, fh);
		if (got < piece)
			return;
		left -= static_cast<int32_t>(got);
	}
}

#if defined(__SANITIZE_ADDRESS__)
#define TOOLS_EXACT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLS_EXACT_BLOCKS 1
#endif
#endif

// One block to hold a whole file. Page-aligned, since the kernel copies a
// large read or write to or from an unaligned buffer markedly slower, and
// rounded up to whole pages, which aligned_alloc may demand. Under
// AddressSanitizer it is exactly n bytes, so that every overrun is seen.
// A 0-byte file still gets a valid block.
static inline void *allocfile(size_t n)
{
#ifdef TOOLS_EXACT_BLOCKS
	return malloc(n > 0 ? n : 1);
#else
	const size_t page = 4096;
	if (n > SIZE_MAX - page)
		return nullptr;
	size_t size = n > 0 ? (n + page - 1) / page * page : page;
#ifdef _WIN32
	return _aligned_malloc(size, page);
#else
	return aligned_alloc(page, size);
#endif
#endif
}

static inline void freefile(void *p)
{
#if defined(_WIN32) && !defined(TOOLS_EXACT_BLOCKS)
	_aligned_free(p);
#else
	free(p);
#endif
}

// ---------------------------------------------------------------- output
//
// The output is written to a new file beside the one it replaces and renamed
// over it only once every byte is written and the file is closed, so a full
// disk, a failed write or a kill leaves the old file as it was. It is written
// in place, as a plain "wb" open does, where a new file cannot stand in for
// the old one: a device, a FIFO or a terminal; a file with other hard links;
// a directory that lets us write the file but not create one beside it.

static inline bool copyname(char *to, const char *from)
{
	size_t n = strlen(from);
	if (n >= sizeof outtemp)
		return false;
	memcpy(to, from, n + 1);
	return true;
}

enum { outnew, outreplace, outinplace };

#ifndef _WIN32
static struct stat outstat; // the file the output replaces
#endif

// What the output path stands for: no file yet, a file to replace whole,
// or one to write in place. Sets outfinal to the name the path finally
// stands for, following symbolic links, so that the file behind a link is
// replaced and the link stays a link. A link that leads nowhere names the
// file it would create.
static inline int inspectoutput(const char *path)
{
	if (!copyname(outfinal, path))
		return outinplace;
#ifdef _WIN32
	wchar_t *w = widename(path);
	DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	HANDLE h = w ? CreateFileW(w, 0, share, nullptr, OPEN_EXISTING,
	                           FILE_FLAG_BACKUP_SEMANTICS, nullptr)
	             : INVALID_HANDLE_VALUE;
	if (h == INVALID_HANDLE_VALUE) {
		// A link that leads nowhere is left to the plain open.
		DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
		        FILE_FLAG_OPEN_REPARSE_POINT;
		h = w ? CreateFileW(w, 0, share, nullptr, OPEN_EXISTING, flags,
		                    nullptr)
		      : INVALID_HANDLE_VALUE;
		free(w);
		if (h == INVALID_HANDLE_VALUE)
			return outnew;
		CloseHandle(h);
		return outinplace;
	}
	free(w);
	BY_HANDLE_FILE_INFORMATION info;
	int kind = outreplace;
	if (GetFileType(h) != FILE_TYPE_DISK ||
	    !GetFileInformationByHandle(h, &info) ||
	    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
	    info.nNumberOfLinks > 1)
		kind = outinplace;
	wchar_t final[4096];
	DWORD n = GetFinalPathNameByHandleW(h, final, 4096, 0);
	CloseHandle(h);
	char *u = n > 0 && n < 4096 ? utf8name(final) : nullptr;
	if (kind == outreplace && u && !copyname(outfinal, u))
		kind = outinplace;
	free(u);
	return kind;
#else
	for (int hops = 0; hops < 40; hops++) {
		struct stat st;
		if (lstat(outfinal, &st) != 0 || !S_ISLNK(st.st_mode))
			break;
		char link[sizeof outtemp];
		ssize_t n = readlink(outfinal, link, sizeof link - 1);
		if (n < 0)
			break;
		link[n] = 0;
		char *slash = strrchr(outfinal, '/');
		size_t dirlen = 0;
		if (link[0] != '/' && slash)
			dirlen = static_cast<size_t>(slash - outfinal) + 1;
		if (dirlen + static_cast<size_t>(n) >= sizeof outfinal)
			return outinplace;
		memcpy(outfinal + dirlen, link, static_cast<size_t>(n) + 1);
	}
	if (stat(outfinal, &outstat) != 0)
		return outnew;
	if (!S_ISREG(outstat.st_mode) || outstat.st_nlink > 1)
		return outinplace;
	return outreplace;
#endif
}

// Creates the file named in outtemp, never through an existing name, and
// marks it as ours to remove. The terminating signals wait meanwhile, so
// that an interrupted run leaves no file it created behind.
static inline int createtemp(int mode)
{
#ifdef _WIN32
	int n = MultiByteToWideChar(CP_UTF8, 0, outtemp, -1, wouttemp, 4096);
	int flags = _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY;
	int fd = n > 0 ? _wopen(wouttemp, flags, mode) : -1;
	if (fd >= 0)
		outtempactive = 1;
#else
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGINT);
	sigaddset(&block, SIGTERM);
	sigaddset(&block, SIGHUP);
	(void)sigprocmask(SIG_BLOCK, &block, &old);
	int flags = O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
	int fd = open(outtemp, flags, mode);
	int err = errno;
	if (fd >= 0)
		outtempactive = 1;
	(void)sigprocmask(SIG_SETMASK, &old, nullptr);
	errno = err;
#endif
	return fd;
}

// Creates a new, empty file beside `final`, named so that a user recognises
// it: ".NAME.tmp-XXXXXX". Never opens an existing name. Returns a file
// descriptor, or -1 with errno set.
static inline int maketemp(const char *final, int mode)
{
	const char *base = strrchr(final, '/');
#ifdef _WIN32
	const char *bslash = strrchr(final, '\\');
	if (bslash && (!base || bslash > base))
		base = bslash;
	if (!base && final[0] && final[1] == ':')
		base = final + 1;
#endif
	base = base ? base + 1 : final;
	size_t dirlen = static_cast<size_t>(base - final);
	// A long name is cut, never inside a UTF-8 sequence, so that the
	// temporary name still fits a directory entry.
	char stem[101];
	size_t k = strlen(base);
	if (k > sizeof stem - 1) {
		k = sizeof stem - 1;
		while (k > 0 &&
		       (static_cast<unsigned char>(base[k]) & 0xc0) == 0x80)
			k--;
	}
	memcpy(stem, base, k);
	stem[k] = 0;
	if (dirlen + k + 20 >= sizeof outtemp) {
		errno = ENAMETOOLONG;
		return -1;
	}
#ifdef _WIN32
	uint64_t seed = GetCurrentProcessId();
#else
	uint64_t seed = static_cast<uint64_t>(getpid());
#endif
	seed = seed << 32 ^ static_cast<uint64_t>(time(nullptr)) ^
	        static_cast<uint64_t>(clock());
	for (int tries = 0; tries < 100; tries++) {
		static const char set[] =
		        "abcdefghijklmnopqrstuvwxyz0123456789";
		seed = seed * 6364136223846793005ull + 1442695040888963407ull;
		uint64_t r = seed >> 16;
		char tag[7];
		for (int i = 0; i < 6; i++, r /= 36)
			tag[i] = set[r % 36];
		tag[6] = 0;
		memcpy(outtemp, final, dirlen);
		(void)snprintf(outtemp + dirlen, sizeof outtemp - dirlen,
		               ".%s.tmp-%s", stem, tag);
		int fd = createtemp(mode);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

// The replaced file's permission bits, and its owner and group where the
// process may set them, carry over to the new file.
static inline void keepattributes(int fd)
{
#ifdef _WIN32
	(void)fd;
#else
	(void)fchmod(fd, outstat.st_mode & 07777);
	if (fchown(fd, outstat.st_uid, outstat.st_gid) != 0)
		(void)fchown(fd, static_cast<uid_t>(-1), outstat.st_gid);
#endif
}

static inline FILE *streamfromfd(int fd)
{
#ifdef _WIN32
	FILE *fh = _fdopen(fd, "wb");
	if (!fh)
		(void)_close(fd);
#else
	FILE *fh = fdopen(fd, "wb");
	if (!fh)
		(void)close(fd);
#endif
	return fh;
}

// Opens the output. The stream goes to a temporary file when the path's
// file can be replaced whole, else to the path itself. Null if neither can
// be opened; an existing file is then untouched.
static inline FILE *openoutput(const char *path)
{
	outtempactive = 0;
	int kind = inspectoutput(path);
	if (kind == outinplace)
		return openpath(path, "wb");
#ifdef _WIN32
	int mode = _S_IREAD | _S_IWRITE;
#else
	int mode = 0666; // less the umask, as a "wb" open creates it
#endif
	int fd = maketemp(outfinal, mode);
	if (fd < 0) {
		if (errno == EACCES || errno == EPERM)
			return openpath(path, "wb");
		return nullptr;
	}
	if (kind == outreplace)
		keepattributes(fd);
	FILE *fh = streamfromfd(fd);
	if (!fh) {
		removetemp();
		outtempactive = 0;
	}
	return fh;
}

static inline bool replacefile(const char *from, const char *to)
{
#ifdef _WIN32
	wchar_t *wfrom = widename(from), *wto = widename(to);
	DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
	bool ok = wfrom && wto && MoveFileExW(wfrom, wto, how);
	// Another program may hold the old file for a moment (a second run
	// replacing it, a virus scanner): try again for about a second.
	for (int tries = 0; !ok && wfrom && wto && tries < 50; tries++) {
		DWORD err = GetLastError();
		if (err != ERROR_ACCESS_DENIED &&
		    err != ERROR_SHARING_VIOLATION)
			break;
		Sleep(20);
		ok = MoveFileExW(wfrom, wto, how);
	}
	free(wfrom);
	free(wto);
	return ok;
#else
	return rename(from, to) == 0;
#endif
}

// Finishes the output: flushes and closes it, checking both, since a write
// error may only surface there. `ok` says whether every write succeeded.
// Only then does the new file take the place of the old; otherwise the
// temporary file is removed. True if the output is complete.
static inline bool closeoutput(FILE *fh, bool ok)
{
	ok = fflush(fh) == 0 && !ferror(fh) && ok;
	ok = fclose(fh) == 0 && ok;
	if (!outtempactive)
		return ok;
	if (ok)
		ok = replacefile(outtemp, outfinal);
	if (!ok)
		removetemp();
	outtempactive = 0;
	return ok;
}

// Whether everything printed on standard output reached it.
static inline bool stdoutok(void)
{
	return fflush(stdout) == 0 && !ferror(stdout);
}

#endif
