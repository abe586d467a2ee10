// The platform layer on POSIX systems.
//
// Whether the output may be written is the kernel's answer to a plain open
// of the path; this file only decides how. A regular file with one link is
// replaced: the new content goes to a temporary file beside it, which is
// flushed to the disk and renamed over the old one once it is whole. Every
// other target is written in place, as "wb" writes it.

#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

enum { namesize = 4096 };

// The output of the run. The signal handler reads `temp` and `tempactive`.
struct output {
	char temp[namesize];  // the temporary file, while tempactive
	char final[namesize]; // the name it will take
	volatile sig_atomic_t tempactive;
	int tempfd;      // the temporary file, kept for the last steps
	int target;      // the existing file it replaces, or -1
	struct stat old; // that file as opened
	mode_t newmode;  // a new file's mode: what a plain create gives
};
static struct output out = {{0}, {0}, 0, -1, -1, {}, 0};

// The signals whose default action ends the process and that can be
// caught; the set GNU sort cleans up after.
static const int endsignals[] = {
        SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
        SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU,
#ifdef SIGIO
        SIGIO,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
};

static void onendsignal(int sig)
{
	if (out.tempactive)
		(void)unlink(out.temp);
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

static void endsignalset(sigset_t *set)
{
	sigemptyset(set);
	for (int sig : endsignals)
		sigaddset(set, sig);
}

void initprogram(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	(void)signal(SIGPIPE, SIG_IGN);
	(void)signal(SIGXFSZ, SIG_IGN);
	struct sigaction act = {};
	act.sa_handler = onendsignal;
	endsignalset(&act.sa_mask);
	for (int sig : endsignals) {
		struct sigaction was;
		if (sigaction(sig, nullptr, &was) == 0 &&
		    was.sa_handler != SIG_IGN)
			(void)sigaction(sig, &act, nullptr);
	}
}

FILE *openinput(const char *path)
{
	FILE *fh = fopen(path, "rb");
	if (!fh)
		return nullptr;
	struct stat st;
	if (fstat(fileno(fh), &st) == 0 && S_ISDIR(st.st_mode)) {
		(void)fclose(fh);
		errno = EISDIR;
		return nullptr;
	}
	return fh;
}

bool canseek(FILE *fh)
{
	return lseek(fileno(fh), 0, SEEK_CUR) != -1;
}

bool seek64(FILE *fh, int64_t off, int whence)
{
	return fseeko(fh, off_t(off), whence) == 0;
}

int64_t tell64(FILE *fh)
{
	return int64_t(ftello(fh));
}

bool isregularfile(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool samepath(const char *a, const char *b)
{
	struct stat sa, sb;
	return stat(a, &sa) == 0 && stat(b, &sb) == 0 &&
	        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

#if defined(__SANITIZE_ADDRESS__)
#define TOOLS_EXACT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLS_EXACT_BLOCKS 1
#endif
#endif

#ifdef TOOLS_EXACT_BLOCKS
// Exactly n bytes under AddressSanitizer, so that every overrun is seen.
void *allocfile(size_t n)
{
	return malloc(n > 0 ? n : 1);
}
#else
// Page-aligned and rounded up to whole pages (which aligned_alloc may
// demand): the kernel copies a large read or write to or from an unaligned
// buffer markedly slower.
void *allocfile(size_t n)
{
	const size_t page = 4096;
	if (n > SIZE_MAX - page)
		return nullptr;
	size_t size = n > 0 ? (n + page - 1) / page * page : page;
	return aligned_alloc(page, size);
}
#endif

void freefile(void *p)
{
	free(p);
}

void writeout(const char *text, size_t n)
{
	(void)fwrite(text, 1, n, stdout);
}

bool stdoutok(void)
{
	return fflush(stdout) == 0 && !ferror(stdout);
}

// ---------------------------------------------------------------- output

static bool samefile(const struct stat *a, const struct stat *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// The descriptor a path such as /dev/stdout or /proc/self/fd/5 names, when
// it is open and the path led to its file; else -1.
static int nameddescriptor(const char *path, const struct stat *opened)
{
	static const char *const streams[] = {"/dev/stdin", "/dev/stdout",
	                                      "/dev/stderr"};
	int fd = -1;
	for (int i = 0; i < 3; i++)
		if (strcmp(path, streams[i]) == 0)
			fd = i;
	char self[64];
	(void)snprintf(self, sizeof self, "/proc/%ld/fd/", long(getpid()));
	const char *const dirs[] = {"/dev/fd/", "/proc/self/fd/",
	                            "/proc/thread-self/fd/", self};
	for (const char *dir : dirs) {
		size_t n = strlen(dir);
		const char *digits = path + n;
		if (strncmp(path, dir, n) != 0 || *digits < '0' ||
		    *digits > '9' || strlen(digits) > 9 ||
		    strspn(digits, "0123456789") != strlen(digits))
			continue;
		fd = int(strtol(digits, nullptr, 10));
	}
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !samefile(&st, opened))
		return -1;
	return fd;
}

// Whether the file is the process's standard input, output or error.
static bool isstandardstream(const struct stat *opened)
{
	for (int fd = 0; fd < 3; fd++) {
		struct stat st;
		if (fstat(fd, &st) == 0 && samefile(&st, opened))
			return true;
	}
	return false;
}

// Where the name of the temporary file ends and the name it copies begins.
static const char *basenameof(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

// ".NAME.tmp-XXXXXX" beside `final`. A long name is cut, never inside a
// UTF-8 sequence, so that the temporary name fits a directory entry.
static bool tempname(char *to, const char *final)
{
	const char *base = basenameof(final);
	size_t dirlen = size_t(base - final);
	size_t k = strlen(base);
	if (k > 100) {
		k = 100;
		while (k > 0 &&
		       (static_cast<unsigned char>(base[k]) & 0xc0) == 0x80)
			k--;
	}
	if (dirlen + k + 13 >= namesize)
		return false;
	memcpy(to, final, dirlen);
	(void)snprintf(to + dirlen, namesize - dirlen, ".%.*s.tmp-XXXXXX",
	               int(k), base);
	return true;
}

// Creates the temporary file for `final`, mode 0600, under an unguessable
// name, and marks it ours to remove. The ending signals wait meanwhile, so
// that an interrupted run leaves no file it created. -1 with errno set.
static int createtemp(const char *final)
{
	if (!tempname(out.temp, final)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	sigset_t block, was;
	endsignalset(&block);
	(void)sigprocmask(SIG_BLOCK, &block, &was);
	int fd = mkstemp(out.temp);
	int err = errno;
	if (fd >= 0) {
		(void)fcntl(fd, F_SETFD, FD_CLOEXEC);
		out.tempactive = 1;
	}
	(void)sigprocmask(SIG_SETMASK, &was, nullptr);
	errno = err;
	return fd;
}

static void removetemp(void)
{
	if (out.tempactive)
		(void)unlink(out.temp);
	out.tempactive = 0;
}

// A reason that keeps a file from being made beside the target, but not
// the target from being written: the new content then goes in place.
static bool cannotmakebeside(int err)
{
	return err == EACCES || err == EPERM || err == EROFS ||
	        err == ENAMETOOLONG;
}

static FILE *streamon(int fd)
{
	FILE *fh = fdopen(fd, "wb");
	if (!fh)
		(void)close(fd);
	return fh;
}

// The stream the program writes the temporary file through. The file's
// own descriptor is kept for the last steps (attributes, flush, rename);
// without a stream, the run stops here with nothing left behind.
static FILE *streamontemp(int fd)
{
	out.tempfd = fd;
	int copy = dup(fd);
	FILE *fh = copy >= 0 ? streamon(copy) : nullptr;
	if (!fh) {
		removetemp();
		(void)close(fd);
		if (out.target >= 0)
			(void)close(out.target);
		out.tempfd = out.target = -1;
	}
	return fh;
}

// Written in place, as "wb" writes it: a regular file is emptied first.
static FILE *inplace(int fd, const struct stat *st)
{
	if (S_ISREG(st->st_mode) && ftruncate(fd, 0) != 0) {
		(void)close(fd);
		return nullptr;
	}
	return streamon(fd);
}

// The name the descriptor's file has now, links resolved, for the
// temporary file to stand beside.
#if defined(__linux__)
static bool realname(int fd, const char *path, char *to)
{
	char proc[64];
	(void)snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(proc, to, namesize - 1);
	if (n > 0 && to[0] == '/') {
		to[n] = 0;
		return true;
	}
	return realpath(path, to) != nullptr; // no /proc
}
#else
static bool realname(int fd, const char *path, char *to)
{
	(void)fd;
	return realpath(path, to) != nullptr;
}
#endif

// No file at the path: a new one, written under a temporary name and
// renamed into place. The name is checked first, as a create would check
// it, so that a name no directory can hold fails before anything is written.
static FILE *opennew(const char *path)
{
	struct stat st;
	if (lstat(path, &st) == 0) // a link that leads nowhere: the kernel
		return fopen(path, "wb"); // follows it with its own checks
	const char *base = basenameof(path);
	if (*base == 0 || strlen(path) >= namesize) {
		errno = *base ? ENAMETOOLONG : ENOENT;
		return nullptr;
	}
	// The directory part, "." for a bare name; it fits, as the path does.
	char dir[namesize] = ".";
	size_t dirlen = size_t(base - path);
	if (dirlen > 0) {
		memcpy(dir, path, dirlen);
		dir[dirlen] = 0;
	}
	long max = pathconf(dir, _PC_NAME_MAX);
	if (max > 0 && strlen(base) > size_t(max)) {
		errno = ENAMETOOLONG;
		return nullptr;
	}
	memcpy(out.final, path, strlen(path) + 1);
	mode_t mask = umask(0);
	(void)umask(mask);
	out.newmode = 0666 & ~mask;
	int fd = createtemp(out.final);
	if (fd < 0)
		return cannotmakebeside(errno) ? fopen(path, "wb") : nullptr;
	return streamontemp(fd);
}

FILE *openoutput(const char *path)
{
	out.tempactive = 0;
	out.tempfd = -1;
	out.target = -1;
	int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT ? opennew(path) : nullptr;
	struct stat st;
	if (fstat(fd, &st) != 0) {
		(void)close(fd);
		return nullptr;
	}
	int named = nameddescriptor(path, &st);
	int access = named >= 0 ? fcntl(named, F_GETFL) & O_ACCMODE : -1;
	if (access == O_WRONLY || access == O_RDWR) {
		// Through that descriptor, at its position and with its
		// flags: "5>>log" appends, "> f" keeps what was written.
		(void)close(fd);
		(void)fflush(stdout);
		int copy = dup(named);
		return copy >= 0 ? streamon(copy) : nullptr;
	}
	if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || isstandardstream(&st))
		return inplace(fd, &st);
	if (!realname(fd, path, out.final))
		return inplace(fd, &st);
	int tfd = createtemp(out.final);
	if (tfd < 0) {
		if (cannotmakebeside(errno))
			return inplace(fd, &st);
		(void)close(fd);
		return nullptr;
	}
	out.target = fd;
	out.old = st;
	return streamontemp(tfd);
}

#if defined(__linux__)
// Extended attributes, the ACL among them (system.posix_acl_access). False
// if one cannot be carried over.
static bool copyxattrs(int from, int to)
{
	char names[65536];
	ssize_t len = flistxattr(from, names, sizeof names);
	if (len < 0)
		return errno == ENOTSUP;
	static char value[65536];
	for (ssize_t i = 0; i < len; i += ssize_t(strlen(names + i)) + 1) {
		const char *name = names + i;
		ssize_t n = fgetxattr(from, name, value, sizeof value);
		if (n < 0 || fsetxattr(to, name, value, size_t(n), 0) != 0)
			return false;
	}
	return true;
}
#else
static bool copyxattrs(int from, int to)
{
	(void)from;
	(void)to;
	return true;
}
#endif

// The replaced file's owner and group where the process may set them, its
// permission bits less setuid and setgid (as the kernel clears them when an
// unprivileged process writes such a file), its ACL and extended
// attributes. False if an attribute cannot be carried over.
static bool carryattributes(int fd)
{
	if (out.target < 0)
		return fchmod(fd, out.newmode) == 0;
	if (fchown(fd, out.old.st_uid, out.old.st_gid) != 0)
		(void)fchown(fd, uid_t(-1), out.old.st_gid);
	if (fchmod(fd, out.old.st_mode & 01777) != 0)
		return false;
	return copyxattrs(out.target, fd);
}

// Copies the whole temporary file into the target, which is emptied first.
static bool copyinplace(void)
{
	static char buf[1 << 16];
	if (ftruncate(out.target, 0) != 0 || lseek(out.tempfd, 0, SEEK_SET) ||
	    lseek(out.target, 0, SEEK_SET))
		return false;
	for (;;) {
		ssize_t n = read(out.tempfd, buf, sizeof buf);
		if (n == 0)
			return fsync(out.target) == 0;
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		for (ssize_t done = 0; done < n;) {
			ssize_t k =
			        write(out.target, buf + done, size_t(n - done));
			if (k < 0 && errno == EINTR)
				continue;
			if (k <= 0)
				return false;
			done += k;
		}
	}
}

// A rename the target's place refuses once the new file is whole (a mount
// point, a sticky directory, another file system): written in place then.
static bool renamerefused(int err)
{
	return err == EBUSY || err == EPERM || err == EXDEV || err == EACCES;
}

// Whether the name still leads to the target. Where another run of ours
// has replaced it meanwhile, the file now there becomes the target, if the
// same open permits writing it and it is a file to replace; anything else
// there is not ours to replace.
static bool stilltarget(void)
{
	for (int tries = 0; tries < 8; tries++) {
		// The rename replaces the name itself, so a link there now is
		// not followed.
		struct stat now;
		if (lstat(out.final, &now) != 0)
			return false;
		if (samefile(&now, &out.old))
			return true;
		int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
		int fd = open(out.final, flags);
		if (fd < 0)
			return false;
		if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
		    now.st_nlink != 1) {
			(void)close(fd);
			return false;
		}
		(void)close(out.target);
		out.target = fd;
		out.old = now;
	}
	return false;
}

// The target again, for a copy in place, if the name still leads to it.
static bool reopentarget(void)
{
	int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
	out.target = open(out.final, flags);
	struct stat now;
	return out.target >= 0 && fstat(out.target, &now) == 0 &&
	        samefile(&now, &out.old);
}

// The new file takes the old one's place, if the path still names it.
static bool putinplace(bool carried)
{
	if (out.target >= 0) {
		if (!stilltarget())
			return false;
		if (!carried)
			return copyinplace();
	}
	// Closed first: the old file, once renamed over, is then freed at
	// once, not later as an open file without a name (markedly slower on
	// some file systems).
	if (out.target >= 0) {
		(void)close(out.target);
		out.target = -1;
	}
	if (rename(out.temp, out.final) == 0) {
		out.tempactive = 0;
		return true;
	}
	return renamerefused(errno) && reopentarget() && copyinplace();
}

bool closeoutput(FILE *fh, bool ok)
{
	ok = fflush(fh) == 0 && !ferror(fh) && ok;
	ok = fclose(fh) == 0 && ok;
	if (out.tempfd < 0)
		return ok;
	bool carried = ok && carryattributes(out.tempfd);
	ok = ok && fsync(out.tempfd) == 0;
	ok = ok && putinplace(carried);
	removetemp();
	ok = close(out.tempfd) == 0 && ok;
	if (out.target >= 0)
		ok = close(out.target) == 0 && ok;
	out.tempfd = out.target = -1;
	return ok;
}

// ---------------------------------------------------------------- batches

// For now each pended output is finished at once; commitoutputs reports.
static bool pendingdone[maxpending];
static size_t npending;

bool pendoutput(FILE *fh, bool ok)
{
	ok = closeoutput(fh, ok);
	if (ok && npending < maxpending)
		pendingdone[npending++] = true;
	return ok;
}

size_t pendingoutputs(void)
{
	return npending;
}

void commitoutputs(bool *done)
{
	for (size_t i = 0; i < npending; i++)
		done[i] = pendingdone[i];
	npending = 0;
}

bool fromwildcard(int i)
{
	(void)i;
	return false;
}
