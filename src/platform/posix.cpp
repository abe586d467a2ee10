// The platform layer on POSIX systems.
//
// Whether the output may be written is the kernel's answer to the open the
// shell's `> path` makes (O_WRONLY | O_CREAT, no truncation); this file only
// decides how. A regular file with one link whose owner, mode, extended
// attributes and flags the run can give a new file exactly, in a directory
// where a rename over it is allowed, is replaced: the new content goes into
// a file without a name in that directory, which is flushed to the disk and
// named only once it is whole and carries its final attributes. A new name
// is made the same way. Everything else is written in place, as the shell
// writes it. Every step after the first open works through descriptors: the
// directory of the entry and the file itself, never a name found again.

#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif

#include "../base/le.h"
#include "../base/names.h"

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

// The line the first ending signal prints on a terminal while a file is
// written in place.
static const char noticetext[] =
        "Finishing %s first: another Ctrl-C stops now\n";

// The signals whose default action ends the process and that can be
// caught. A signal ignored at the start, or handled by a runtime that was
// there first (a sanitizer's), is left as it is.
static const int endsignals[] = {
        SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGUSR1,
        SIGUSR2,   SIGPROF, SIGVTALRM, SIGXCPU, SIGABRT, SIGBUS,
        SIGFPE,    SIGILL,  SIGSEGV,   SIGSYS,  SIGTRAP,
#ifdef SIGIO
        SIGIO,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
};

// The real-time signals, where the system has them: none elsewhere.
#ifdef SIGRTMIN
static int firstrealtime(void)
{
	return SIGRTMIN;
}

static int lastrealtime(void)
{
	return SIGRTMAX;
}
#else
static int firstrealtime(void)
{
	return 1;
}

static int lastrealtime(void)
{
	return 0;
}
#endif

static void onendsignal(int sig, siginfo_t *info, void *context);

// What each caught signal did before, for the handler to hand it on to.
enum { maxsignal = 128 };
static struct sigaction previous[maxsignal];

static void endsignalset(sigset_t *set)
{
	sigemptyset(set);
	for (int sig : endsignals)
		sigaddset(set, sig);
	for (int sig = firstrealtime(); sig <= lastrealtime(); sig++)
		sigaddset(set, sig);
}

// A signal ignored at the start stays ignored; one that a runtime handles
// already (a sanitizer's report) is handed on to it once the run's files
// are removed.
static void catchsignal(int sig, const struct sigaction *act)
{
	if (sig >= maxsignal || sigaction(sig, nullptr, &previous[sig]) != 0)
		return;
	if ((previous[sig].sa_flags & SA_SIGINFO) ||
	    previous[sig].sa_handler != SIG_IGN)
		(void)sigaction(sig, act, nullptr);
}

// The standard streams that were closed at the start: a descriptor path
// that names one is no place to write, as for the shell.
static bool closedatstart[3];

// A standard stream closed at the start is filled first, so that no file
// the run opens is taken for it: standard output with a device every write
// to fails, so that the lost lines are still reported.
static void fillstream(int fd, const char *device, int flags)
{
	if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
		return;
	closedatstart[fd] = true;
	int got = open(device, flags);
	if (got == fd || got < 0)
		return;
	(void)dup2(got, fd);
	(void)close(got);
}

void initprogram(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	fillstream(0, "/dev/null", O_RDONLY);
	fillstream(1, "/dev/full", O_WRONLY);
	fillstream(2, "/dev/null", O_WRONLY);
	(void)signal(SIGPIPE, SIG_IGN);
	(void)signal(SIGXFSZ, SIG_IGN);
	struct sigaction act = {};
	act.sa_sigaction = onendsignal;
	// A write the handler interrupts goes on: an ending signal may only
	// be noted while a file is written in place.
	act.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
	endsignalset(&act.sa_mask);
	for (int sig : endsignals)
		catchsignal(sig, &act);
	for (int sig = firstrealtime(); sig <= lastrealtime(); sig++)
		catchsignal(sig, &act);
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
#if defined(__linux__) && defined(MADV_HUGEPAGE)
// A block of megabytes is taken in large pages, so that filling it does
// not stop at every page; its end, short of a large page, stays in small
// ones, so that the block never holds more memory than its size.
static void *pagedblock(size_t n, size_t size)
{
	const size_t large = size_t(2) << 20;
	if (n < large)
		return aligned_alloc(4096, size);
	void *p = aligned_alloc(large, size);
	if (p)
		(void)madvise(p, n / large * large, MADV_HUGEPAGE);
	return p;
}
#else
static void *pagedblock(size_t n, size_t size)
{
	(void)n;
	return aligned_alloc(4096, size);
}
#endif

// Page-aligned and rounded up to whole pages (which aligned_alloc may
// demand): the kernel copies a large read or write to or from an unaligned
// buffer markedly slower.
void *allocfile(size_t n)
{
	const size_t page = 4096;
	if (n > SIZE_MAX - page)
		return nullptr;
	size_t size = n > 0 ? (n + page - 1) / page * page : page;
	return pagedblock(n, size);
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

bool isterminal(FILE *fh)
{
	return isatty(fileno(fh)) == 1;
}

bool stdoutok(void)
{
	return fflush(stdout) == 0 && !ferror(stdout);
}

bool fromwildcard(int i)
{
	(void)i;
	return false;
}

// ---------------------------------------------------------------- output

enum {
	entrysize = NAME_MAX + 1,
	slots = maxpending + 2, // a batch, and an output beside it
	maxlinks = 40           // as many as the kernel follows
};

// How an output is written.
enum { unused, replacing, creating, inplace, throughdescriptor };

// What the run knows of an output's directory, looked at once: its
// identity, mode and owner, and the mount it is on (-1 where the system
// cannot say).
struct dirstatus {
	bool known;
	dev_t dev;
	ino_t ino;
	mode_t mode;
	uid_t uid;
	long long mount;
};

// One output of the run. The signal handler reads `dir`, `temp` and
// `tempnamed`.
struct output {
	FILE *fh;        // the stream the program writes, a copy of fd
	int how;         // one of the above
	int fd;          // what the stream writes: the new file, or the old one
	int dir;         // the directory that holds the entry, or -1
	int old;         // the file being replaced, kept open until then, or -1
	struct stat was; // that file as opened
	char entry[entrysize]; // its name, or the new name, in dir
	char temp[entrysize];  // a named temporary file in dir
	volatile sig_atomic_t tempnamed;
	bool held;          // ending signals wait while it is written in place
	bool cut;           // a file written through a descriptor ends here
	bool emptyonfail;   // a file the run created itself, empty
	bool pending;       // written whole, waiting for commitoutputs
	unsigned long turn; // the order of pending outputs
	// The directory that holds the entry, once looked at.
	struct dirstatus dirat;
};
static struct output outs[slots];
static unsigned long turns;

// While a file is written in place, the first ending signal waits until
// its content is whole (`deferred`); a second one acts at once. Where
// standard error is a terminal, the first prints `notice` there.
static volatile sig_atomic_t heldcount, deferred;
static char notice[2 * PATH_MAX];
static volatile sig_atomic_t noticelen;

// Removes what the run made, then lets the signal do what it did before:
// end the process, or reach the runtime that handled it. A fault of the
// program's own (SIGSEGV from the kernel) comes again when the handler
// returns; a signal sent to it is sent again.
static void onendsignal(int sig, siginfo_t *info, void *context)
{
	(void)context;
	bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
	        sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
	bool kernels = fault && info && info->si_code > 0;
	if (heldcount > 0 && deferred == 0 && !kernels) {
		deferred = sig;
		if (noticelen > 0)
			(void)!write(2, notice, size_t(noticelen));
		return;
	}
	for (struct output &o : outs)
		if (o.tempnamed)
			(void)unlinkat(o.dir, o.temp, 0);
	(void)sigaction(sig, &previous[sig], nullptr);
	if (kernels)
		return;
	(void)raise(sig);
}

// An ending signal waits while a file is written in place, so that the
// file holds the old content or the whole new one when it acts; a second
// one ends the run at once, leaving the file as the shell's write would.
static void holdsignals(void)
{
	heldcount = heldcount + 1;
}

static void releasesignals(void)
{
	heldcount = heldcount - 1;
	if (heldcount > 0)
		return;
	noticelen = 0;
	int sig = deferred;
	deferred = 0;
	if (sig)
		(void)raise(sig);
}

// The line the first ending signal prints, made before it can come.
static void composenotice(const char *path)
{
	if (!isatty(2))
		return;
	int n = snprintf(notice, sizeof notice, noticetext, escaped(path));
	if (n > 0 && size_t(n) < sizeof notice)
		noticelen = n;
}

static bool samefile(const struct stat *a, const struct stat *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

static const char *basenameof(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

static void closefd(int *fd)
{
	if (*fd >= 0)
		(void)close(*fd);
	*fd = -1;
}

// The directory's descriptor, closed once no other output shares it.
static void releasedir(struct output *o)
{
	int dir = o->dir;
	o->dir = -1;
	if (dir < 0)
		return;
	for (int i = 0; i < slots; i++)
		if (outs[i].how != unused && outs[i].dir == dir)
			return;
	(void)close(dir);
}

static void freeslot(struct output *o)
{
	if (o->held)
		releasesignals();
	closefd(&o->fd);
	releasedir(o);
	closefd(&o->old);
	memset(o, 0, sizeof *o);
	o->fd = o->dir = o->old = -1;
}

static struct output *newslot(void)
{
	for (int i = 0; i < slots; i++)
		if (outs[i].how == unused) {
			outs[i].fd = outs[i].dir = outs[i].old = -1;
			return &outs[i];
		}
	return nullptr;
}

static struct output *slotof(const FILE *fh)
{
	for (int i = 0; i < slots; i++)
		if (outs[i].how != unused && outs[i].fh == fh)
			return &outs[i];
	return nullptr;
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
	static char self[64];
	if (!*self)
		(void)snprintf(self, sizeof self, "/proc/%ld/fd/",
		               long(getpid()));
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

// Whether the file is the process's standard input, output or error. The
// run never gives those descriptors other files: they are looked at once.
static bool isstandardstream(const struct stat *opened)
{
	static struct stat standard[3];
	static bool isopen[3], looked;
	if (!looked) {
		for (int fd = 0; fd < 3; fd++)
			isopen[fd] = fstat(fd, &standard[fd]) == 0;
		looked = true;
	}
	for (int fd = 0; fd < 3; fd++)
		if (isopen[fd] && samefile(&standard[fd], opened))
			return true;
	return false;
}

// The directory part of the path as given ("." for a bare name), opened
// once: every later step is taken relative to it.
#if defined(O_PATH)
static const int dirflags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
static const int dirflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

static int opendirpart(const char *path, const char *base)
{
	size_t n = size_t(base - path);
	if (n == 0)
		return open(".", dirflags);
	char *dir = static_cast<char *>(malloc(n + 1));
	if (!dir)
		return -1;
	memcpy(dir, path, n);
	dir[n] = 0;
	int fd = open(dir, dirflags);
	free(dir);
	return fd;
}

static FILE *streamon(struct output *o)
{
	int copy = dup(o->fd);
	o->fh = copy >= 0 ? fdopen(copy, "wb") : nullptr;
	if (!o->fh && copy >= 0)
		(void)close(copy);
	return o->fh;
}

// The run's user, which it never changes: asked once. (Plain flags, not
// statics made at their first use, which would take the C++ runtime in.)
static uid_t runuser(void)
{
	static uid_t uid;
	static bool known;
	if (!known) {
		uid = geteuid();
		known = true;
	}
	return uid;
}

#if defined(__linux__)
// Whether the run has a capability in its effective set, which it never
// changes: asked once.
static bool hascap(int cap)
{
	static struct __user_cap_data_struct data[2];
	static int known; // 1 read, -1 unreadable
	if (known == 0) {
		struct __user_cap_header_struct head = {
		        _LINUX_CAPABILITY_VERSION_3, 0};
		known = syscall(SYS_capget, &head, data) == 0 ? 1 : -1;
	}
	if (known < 0)
		return runuser() == 0;
	return data[cap / 32].effective >> (cap % 32) & 1;
}

static const int capchown = CAP_CHOWN, capfowner = CAP_FOWNER,
                 capfsetid = CAP_FSETID;
#else
static bool hascap(int cap)
{
	(void)cap;
	return runuser() == 0;
}

static const int capchown = 0, capfowner = 0, capfsetid = 0;
#endif

static double monotonic(void)
{
	struct timespec t;
	(void)clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs of ours writing one file in place take turns. Anyone who may read
// the file may hold a lock on it, so it is waited for briefly: after about
// 2 seconds the file is written without it, as the shell writes it.
static void lockbriefly(int fd)
{
	const double patience = 2.0;
	double start = monotonic();
	long pause = 1000000; // nanoseconds, doubled up to 64 ms
	while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
	       monotonic() - start < patience) {
		struct timespec t = {0, pause};
		(void)nanosleep(&t, nullptr);
		if (pause < 64000000)
			pause *= 2;
	}
}

// Written in place, as the shell's `> path` writes it: a regular file is
// emptied first. Runs writing one file take turns, and the ending signals
// wait until the new content is whole.
static FILE *writeinplace(struct output *o, int fd, const struct stat *st)
{
	o->how = inplace;
	o->fd = fd;
	if (S_ISREG(st->st_mode)) {
		lockbriefly(fd);
		holdsignals();
		o->held = true;
		if (ftruncate(fd, 0) != 0)
			return nullptr;
	}
	return streamon(o);
}

// Writes through a descriptor the run was given, where it stands: after
// ">> log" the output is appended. A regular file opened without O_APPEND
// ends where the writing ends, as `> /dev/fd/N` would leave it.
static FILE *writethrough(struct output *o, int named, int fd)
{
	(void)close(fd);
	int flags = fcntl(named, F_GETFL);
	struct stat st;
	if (fstat(named, &st) != 0)
		return nullptr;
	(void)fflush(stdout);
	o->how = throughdescriptor;
	o->fd = dup(named);
	o->cut = S_ISREG(st.st_mode) && !(flags & O_APPEND);
	return o->fd >= 0 ? streamon(o) : nullptr;
}

// A name within a directory, if it fits an entry.
static bool copyname(char *to, const char *name)
{
	size_t n = strlen(name);
	if (n >= entrysize)
		return false;
	memcpy(to, name, n + 1);
	return true;
}

// Follows a symbolic link at the entry, reading it relative to its
// directory, until an entry that is the opened file itself. False where
// that cannot be shown.
static bool findentry(struct output *o, const char *base,
                      const struct stat *opened)
{
	char name[entrysize];
	if (!copyname(name, base))
		return false;
	for (int links = 0; links <= maxlinks; links++) {
		struct stat st;
		bool found =
		        fstatat(o->dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
		if (found && S_ISREG(st.st_mode) && samefile(&st, opened))
			return copyname(o->entry, name);
		// The name itself no longer leads to the file opened: another
		// run's file took its place (the one opened may live on a
		// moment under that run's temporary name). It is opened anew,
		// never written in place where nobody may see it.
		if (links == 0 &&
		    (found ? S_ISREG(st.st_mode) : errno == ENOENT)) {
			errno = EAGAIN;
			return false;
		}
		if (!found || !S_ISLNK(st.st_mode))
			return false;
		char link[PATH_MAX];
		ssize_t n = readlinkat(o->dir, name, link, sizeof link - 1);
		if (n <= 0 || size_t(n) >= sizeof link - 1)
			return false;
		link[n] = 0;
		const char *lb = basenameof(link);
		if (strlen(lb) >= entrysize)
			return false;
		if (lb != link) {
			// The kernel finds the link's directory part.
			link[lb - link] = 0;
			int next = openat(o->dir, link, dirflags);
			if (next < 0)
				return false;
			(void)close(o->dir);
			o->dir = next;
			o->dirat.known = false;
		}
		memmove(name, lb, strlen(lb) + 1);
	}
	return false;
}

#if defined(__linux__)
// The mount a descriptor's file is on; -1 where the system cannot say.
static long long mountof(int fd, const char *name, int flags, bool *mountroot)
{
	struct statx sx;
	if (statx(fd, name, flags, STATX_MNT_ID, &sx) != 0 ||
	    !(sx.stx_mask & STATX_MNT_ID))
		return -1;
	if (mountroot)
		*mountroot = sx.stx_attributes & STATX_ATTR_MOUNT_ROOT;
	return (long long)sx.stx_mnt_id;
}

static bool lookatdir(int dir, struct dirstatus *d)
{
	struct statx sx;
	if (statx(dir, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID,
	          &sx) != 0)
		return false;
	d->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	d->ino = ino_t(sx.stx_ino);
	d->mode = sx.stx_mode;
	d->uid = sx.stx_uid;
	d->mount = (sx.stx_mask & STATX_MNT_ID) ? (long long)sx.stx_mnt_id : -1;
	return true;
}

// A file mounted over the entry, or on another mount than its directory,
// cannot be renamed over.
static bool samemount(struct output *o, int fd, const struct dirstatus *d)
{
	bool root = false;
	long long file = mountof(fd, "", AT_EMPTY_PATH, nullptr);
	long long entry = mountof(o->dir, o->entry, AT_SYMLINK_NOFOLLOW, &root);
	return !root && file == entry && entry == d->mount;
}

// The directory's append-only and immutable flags refuse a rename in it.
static bool flagsrefuserename(int dir)
{
	int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int flags = 0;
	bool known = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (fd >= 0)
		(void)close(fd);
	return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}
#else
static bool lookatdir(int dir, struct dirstatus *d)
{
	struct stat st;
	if (fstat(dir, &st) != 0)
		return false;
	d->dev = st.st_dev;
	d->ino = st.st_ino;
	d->mode = st.st_mode;
	d->uid = st.st_uid;
	d->mount = 0;
	return true;
}

static bool samemount(struct output *o, int fd, const struct dirstatus *d)
{
	(void)o;
	struct stat f;
	return fstat(fd, &f) == 0 && d->dev == f.st_dev;
}

static bool flagsrefuserename(int dir)
{
	(void)dir;
	return false;
}
#endif

// The output's directory as looked at once; null where it cannot be.
static const struct dirstatus *dirstatusof(struct output *o)
{
	if (!o->dirat.known && o->dir >= 0)
		o->dirat.known = lookatdir(o->dir, &o->dirat);
	return o->dirat.known ? &o->dirat : nullptr;
}

static bool samedir(const struct dirstatus *a, const struct dirstatus *b)
{
	return a->dev == b->dev && a->ino == b->ino && a->mount == b->mount;
}

// What a directory of the run allows: its flags and the longest name it
// holds, asked once for the directory the outputs of a run share.
struct dirlimits {
	struct dirstatus dir;
	bool refusesrename;
	long namemax;
};

static const struct dirlimits *limitsof(struct output *o)
{
	static struct dirlimits last;
	const struct dirstatus *d = dirstatusof(o);
	if (!d)
		return nullptr;
	if (!last.dir.known || !samedir(&last.dir, d)) {
		last.dir = *d;
		last.refusesrename = flagsrefuserename(o->dir);
		last.namemax = fpathconf(o->dir, _PC_NAME_MAX);
	}
	return &last;
}

// Whether the entry's directory lets the run rename a new file over it: the
// same mount, no append-only or immutable flag, and in a sticky directory
// the run's own file or directory.
static bool mayrenameover(struct output *o, int fd, const struct stat *st)
{
	const struct dirstatus *d = dirstatusof(o);
	const struct dirlimits *l = limitsof(o);
	if (!d || !l || !samemount(o, fd, d) || l->refusesrename)
		return false;
	uid_t me = runuser();
	return !(d->mode & S_ISVTX) || st->st_uid == me || d->uid == me ||
	        hascap(capfowner);
}

#if defined(__linux__) && defined(O_TMPFILE)
// A file without a name in the directory, with what a plain create there
// gives it (umask, default ACL, a setgid directory's group). -1 where the
// file system has none: errno is then EOPNOTSUPP.
static int unnamedfile(int dir)
{
	// It is named through /proc/self/fd, which a chroot may lack; looked
	// for once.
	static int proc; // 1 there, -1 not
	if (proc == 0)
		proc = access("/proc/self/fd", X_OK) == 0 ? 1 : -1;
	if (proc < 0) {
		errno = EOPNOTSUPP;
		return -1;
	}
	int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOSYS))
		errno = EOPNOTSUPP;
	return fd;
}
#else
static int unnamedfile(int dir)
{
	(void)dir;
	errno = EOPNOTSUPP;
	return -1;
}
#endif

// ".ENTRY.tmp-XXXXXXXXXXXX" in the output's directory, unguessable. A long
// entry is cut, never inside a UTF-8 sequence, so that the name fits.
static bool tempname(struct output *o)
{
	static const char set[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char r[12];
	if (getentropy(r, sizeof r) != 0)
		return false;
	char tag[sizeof r + 1];
	for (size_t i = 0; i < sizeof r; i++)
		tag[i] = set[r[i] % 36];
	tag[sizeof r] = 0;
	size_t k = strlen(o->entry);
	if (k > 100) {
		k = 100;
		while (k > 0 &&
		       (static_cast<unsigned char>(o->entry[k]) & 0xc0) == 0x80)
			k--;
	}
	(void)snprintf(o->temp, sizeof o->temp, ".%.*s.tmp-%s", int(k),
	               o->entry, tag);
	return true;
}

// Gives the new file, complete, a fresh name of its own in the directory;
// the signal handler removes it until it takes the entry's place.
static bool linktotemp(struct output *o)
{
	for (int tries = 0; tries < 16; tries++) {
		if (!tempname(o))
			return false;
		char self[64];
		(void)snprintf(self, sizeof self, "/proc/self/fd/%d", o->fd);
		o->tempnamed = 1;
		if (linkat(AT_FDCWD, self, o->dir, o->temp,
		           AT_SYMLINK_FOLLOW) == 0)
			return true;
		o->tempnamed = 0;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

// The fall-back where a file system has no unnamed files: a 0600 file
// under an unguessable name, made while the ending signals wait, so that
// no interrupted run leaves one behind.
static int namedtemp(struct output *o)
{
	sigset_t block, was;
	endsignalset(&block);
	(void)sigprocmask(SIG_BLOCK, &block, &was);
	int fd = -1;
	for (int tries = 0; tries < 16 && fd < 0; tries++) {
		if (!tempname(o)) {
			errno = EIO;
			break;
		}
		fd = openat(o->dir, o->temp,
		            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
		                    O_CLOEXEC,
		            0600);
		if (fd < 0 && errno != EEXIST)
			break;
	}
	if (fd >= 0)
		o->tempnamed = 1;
	int err = errno;
	(void)sigprocmask(SIG_SETMASK, &was, nullptr);
	errno = err;
	return fd;
}

static int newfile(struct output *o)
{
	int fd = unnamedfile(o->dir);
	if (fd < 0 && errno == EOPNOTSUPP)
		fd = namedtemp(o);
	return fd;
}

static void removetemp(struct output *o)
{
	if (o->tempnamed)
		(void)unlinkat(o->dir, o->temp, 0);
	o->tempnamed = 0;
}

#if defined(__linux__)
enum { attrsize = 65536 };

static bool listed(const char *list, ssize_t len, const char *name)
{
	for (ssize_t i = 0; i < len; i += ssize_t(strlen(list + i)) + 1)
		if (strcmp(list + i, name) == 0)
			return true;
	return false;
}

// The kernel takes room of the size asked for on every call, so the size
// is asked first: most files have no attributes at all.
static ssize_t listattrs(int fd, char *list)
{
	ssize_t n = flistxattr(fd, nullptr, 0);
	if (n > 0) {
		n = flistxattr(fd, list, size_t(n));
		if (n < 0 && errno == ERANGE)
			n = flistxattr(fd, list, attrsize);
	}
	if (n < 0 && errno == ENOTSUP)
		return 0;
	return n;
}

static ssize_t getattr(int fd, const char *name, char *value)
{
	ssize_t n = fgetxattr(fd, name, nullptr, 0);
	if (n > 0) {
		n = fgetxattr(fd, name, value, size_t(n));
		if (n < 0 && errno == ERANGE)
			n = fgetxattr(fd, name, value, attrsize);
	}
	return n;
}

// The new file's extended attributes, the ACL among them, become exactly
// the old one's, but for a file capability, which the kernel drops on a
// write; what the new file inherited (a directory's default ACL) and the
// old did not have is removed. False if that cannot be done.
// Room for two files' attribute lists and values, one at a time.
static char attrnames[2][attrsize], attrvalues[2][attrsize];

static bool carryxattrs(int from, int to, bool *changed)
{
	char *oldnames = attrnames[0], *newnames = attrnames[1];
	char *value = attrvalues[0], *have = attrvalues[1];
	ssize_t oldlen = listattrs(from, oldnames);
	ssize_t newlen = listattrs(to, newnames);
	if (oldlen < 0 || newlen < 0)
		return false;
	for (ssize_t i = 0; i < newlen; i += ssize_t(strlen(newnames + i)) + 1)
		if (!listed(oldnames, oldlen, newnames + i)) {
			*changed = true;
			if (fremovexattr(to, newnames + i) != 0)
				return false;
		}
	for (ssize_t i = 0; i < oldlen;
	     i += ssize_t(strlen(oldnames + i)) + 1) {
		const char *name = oldnames + i;
		if (strcmp(name, "security.capability") == 0)
			continue;
		ssize_t n = getattr(from, name, value);
		if (n < 0)
			return false;
		ssize_t m = getattr(to, name, have);
		if (m == n && memcmp(value, have, size_t(n)) == 0)
			continue;
		*changed = true;
		if (fsetxattr(to, name, value, size_t(n), 0) != 0)
			return false;
	}
	return true;
}

// Whether two files have the same extended attributes, the ACL among
// them, with the same values.
static bool sameattrs(int a, int b)
{
	ssize_t alen = listattrs(a, attrnames[0]);
	ssize_t blen = listattrs(b, attrnames[1]);
	if (alen < 0 || blen < 0)
		return false;
	for (ssize_t i = 0; i < blen;
	     i += ssize_t(strlen(attrnames[1] + i)) + 1)
		if (!listed(attrnames[0], alen, attrnames[1] + i))
			return false;
	for (ssize_t i = 0; i < alen;
	     i += ssize_t(strlen(attrnames[0] + i)) + 1) {
		const char *name = attrnames[0] + i;
		ssize_t n = getattr(a, name, attrvalues[0]);
		ssize_t m = getattr(b, name, attrvalues[1]);
		if (n < 0 || m != n ||
		    memcmp(attrvalues[0], attrvalues[1], size_t(n)) != 0)
			return false;
	}
	return true;
}

// The tags of a POSIX ACL's entries, as the kernel stores them.
enum { aclowner = 0x01, aclgroup = 0x04, aclmask = 0x10, aclother = 0x20 };

// The mode and ACL that a plain create (mode 0666) gives a new file in the
// directory: its default ACL, with the owner's, the mask's (the group's,
// where there is no mask) and others' entries limited to rw-, the umask
// not applied; without a default ACL, 0666 less the umask.
static bool giveplaincreate(int dir, int fd)
{
	unsigned char *acl = reinterpret_cast<unsigned char *>(attrvalues[0]);
	int d = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ssize_t n = d >= 0
	        ? getattr(d, "system.posix_acl_default", attrvalues[0])
	        : -1;
	if (d >= 0)
		(void)close(d);
	if (n < 4 || (n - 4) % 8 != 0 || readle32(acl) != 2) {
		mode_t mask = umask(0);
		(void)umask(mask);
		return fchmod(fd, 0666 & ~mask) == 0;
	}
	bool hasmask = false;
	for (ssize_t i = 4; i < n; i += 8)
		hasmask = hasmask || uint16_t(readle16(acl + i)) == aclmask;
	int limited = hasmask ? aclmask : aclgroup;
	for (ssize_t i = 4; i < n; i += 8) {
		int tag = uint16_t(readle16(acl + i));
		uint32_t perm = uint16_t(readle16(acl + i + 2));
		if (tag == aclowner || tag == aclother || tag == limited)
			putle16(acl + i + 2, perm & 6);
	}
	return fsetxattr(fd, "system.posix_acl_access", acl, size_t(n), 0) == 0;
}

// The inode flags a user may set (chattr +S +d +A ...).
static bool carryflags(int from, int to)
{
	int had = 0, has = 0;
	if (ioctl(from, FS_IOC_GETFLAGS, &had) != 0)
		had = 0;
	had &= FS_FL_USER_MODIFIABLE;
	if (ioctl(to, FS_IOC_GETFLAGS, &has) != 0)
		return had == 0;
	int want = (has & ~FS_FL_USER_MODIFIABLE) | had;
	if (want == has)
		return true;
	return ioctl(to, FS_IOC_SETFLAGS, &want) == 0 &&
	        ioctl(to, FS_IOC_GETFLAGS, &has) == 0 &&
	        (has & FS_FL_USER_MODIFIABLE) == had;
}
#else
static bool carryxattrs(int from, int to, bool *changed)
{
	(void)from;
	(void)to;
	(void)changed;
	return true;
}

static bool carryflags(int from, int to)
{
	(void)from;
	(void)to;
	return true;
}

static bool sameattrs(int a, int b)
{
	(void)a;
	(void)b;
	return true;
}

static bool giveplaincreate(int dir, int fd)
{
	(void)dir;
	mode_t mask = umask(0);
	(void)umask(mask);
	return fchmod(fd, 0666 & ~mask) == 0;
}
#endif

static bool ingroup(gid_t gid)
{
	if (getegid() == gid)
		return true;
	gid_t groups[256];
	int n = getgroups(256, groups);
	for (int i = 0; i < n; i++)
		if (groups[i] == gid)
			return true;
	return false;
}

// The mode a write leaves: the kernel clears setuid, and setgid where the
// group may execute or the writer is not of the group, unless the run has
// CAP_FSETID.
static mode_t keptmode(const struct stat *st)
{
	mode_t mode = st->st_mode & 07777;
	if (hascap(capfsetid))
		return mode;
	mode &= mode_t(~S_ISUID);
	if ((mode & S_IXGRP) || !ingroup(st->st_gid))
		mode &= mode_t(~S_ISGID);
	return mode;
}

// The old file's owner and group, extended attributes and ACL, flags and
// mode, given to the new one before anything is written to it, the ACL
// before the mode; false if any of them cannot be given exactly. A new file
// that has them all already is left as it is.
static bool carryattributes(int to, int from, const struct stat *st)
{
	struct stat now;
	if (fstat(to, &now) != 0)
		return false;
	bool changed = now.st_uid != st->st_uid || now.st_gid != st->st_gid;
	if (changed && fchown(to, st->st_uid, st->st_gid) != 0)
		return false;
	if (!carryxattrs(from, to, &changed) || !carryflags(from, to))
		return false;
	mode_t mode = keptmode(st);
	if (!changed && (now.st_mode & 07777) == mode)
		return true;
	return fchmod(to, mode) == 0 && fstat(to, &now) == 0 &&
	        (now.st_mode & 07777) == mode && now.st_uid == st->st_uid &&
	        now.st_gid == st->st_gid;
}

// A reason that keeps a file from being made beside the target, but not
// the target from being written: the new content then goes in place.
static bool cannotmakebeside(int err)
{
	return err == EACCES || err == EPERM || err == EROFS ||
	        err == ENAMETOOLONG || err == EOPNOTSUPP;
}

// Whether the file opened has lost its last name since (another run
// replaced it): then it is opened again, never written where nobody sees.
// `known` is its status just taken, or null.
static bool removed(int fd, const struct stat *known)
{
	struct stat st;
	if (known)
		st = *known;
	else if (fstat(fd, &st) != 0)
		return false;
	if (!S_ISREG(st.st_mode) || st.st_nlink > 0)
		return false;
	(void)close(fd);
	errno = EAGAIN;
	return true;
}

// An existing file, opened by the kernel's own create: replaced where its
// attributes and place allow it exactly, else written in place. Null with
// errno EAGAIN if the file was removed meanwhile.
static FILE *openexisting(struct output *o, const char *path, const char *base,
                          int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0) {
		(void)close(fd);
		return nullptr;
	}
	int named = nameddescriptor(path, &st);
	if (named >= 0 && named < 3 && closedatstart[named]) {
		(void)close(fd);
		errno = EBADF;
		return nullptr;
	}
	int access = named >= 0 ? fcntl(named, F_GETFL) & O_ACCMODE : -1;
	if (access == O_WRONLY || access == O_RDWR)
		return writethrough(o, named, fd);
	if (removed(fd, &st))
		return nullptr;
	errno = 0;
	bool one = S_ISREG(st.st_mode) && st.st_nlink == 1 &&
	        !isstandardstream(&st) && findentry(o, base, &st);
	// Descriptors running short while the entry is looked for fail the
	// open, never make it a write in place; a file replaced meanwhile is
	// opened anew.
	if (!one && (errno == EMFILE || errno == ENFILE || errno == EAGAIN)) {
		(void)close(fd);
		return nullptr;
	}
	if (!one || !mayrenameover(o, fd, &st) ||
	    (st.st_uid != runuser() && !hascap(capchown)))
		return removed(fd, nullptr) ? nullptr
		                            : writeinplace(o, fd, &st);
	int t = newfile(o);
	if (t < 0) {
		if (cannotmakebeside(errno))
			return writeinplace(o, fd, &st);
		(void)close(fd);
		return nullptr;
	}
	// A named temporary file stays 0600 while it is written; the ACL and
	// the mode, tried here, are given again at the end.
	if (!carryattributes(t, fd, &st) ||
	    (o->tempnamed && fchmod(t, 0600) != 0)) {
		removetemp(o);
		(void)close(t);
		return writeinplace(o, fd, &st);
	}
	o->how = replacing;
	o->fd = t;
	o->old = fd;
	o->was = st;
	return streamon(o);
}

// No entry at the name: a new file, named only once it is whole. A name
// the directory cannot hold fails first, as a create would.
static FILE *opennew(struct output *o, const char *base)
{
	const struct dirlimits *l = limitsof(o);
	long max = l ? l->namemax : -1;
	if (*base == 0 || (max > 0 && strlen(base) > size_t(max)) ||
	    !copyname(o->entry, base)) {
		errno = *base ? ENAMETOOLONG : ENOENT;
		return nullptr;
	}
	o->fd = newfile(o);
	if (o->fd < 0)
		return nullptr;
	o->how = creating;
	return streamon(o);
}

// The kernel's create decides whether the path may be written, and opens
// it; nothing is made at a name that has no entry yet.
static FILE *openpath(struct output *o, const char *path)
{
	const char *base = basenameof(path);
	const int create = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
	o->dir = *base ? opendirpart(path, base) : -1;
	if (o->dir < 0 && *base && (errno == EMFILE || errno == ENFILE))
		return nullptr;
	// The entry, for an in-place write superseded meanwhile.
	(void)copyname(o->entry, base);
	struct stat st;
	bool found = o->dir >= 0 &&
	        fstatat(o->dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0;
	if (o->dir >= 0 && !found && errno == ENOENT)
		return opennew(o, base);
	// A link that leads nowhere is followed by the create, as the
	// shell's; a failed run leaves the file it made empty.
	bool dangling = found && S_ISLNK(st.st_mode) &&
	        fstatat(o->dir, base, &st, 0) != 0 && errno == ENOENT;
	int fd = open(path, create, 0666);
	if (fd < 0)
		return nullptr;
	o->emptyonfail = dangling;
	if (o->dir < 0) {
		struct stat now;
		return fstat(fd, &now) == 0 ? writeinplace(o, fd, &now)
		                            : nullptr;
	}
	return openexisting(o, path, base, fd);
}

FILE *openoutput(const char *path)
{
	struct output *o = newslot();
	if (!o) {
		errno = EMFILE;
		return nullptr;
	}
	// A file replaced between the open and the first look at it is opened
	// anew.
	FILE *fh = nullptr;
	for (int tries = 0; tries < 16 && !fh; tries++) {
		fh = openpath(o, path);
		if (fh)
			break;
		int err = errno;
		removetemp(o);
		freeslot(o);
		errno = err;
		if (err != EAGAIN)
			break;
	}
	if (fh && o->held)
		composenotice(path);
	return fh;
}

// Flushes and closes the stream, checking both; a file written through a
// descriptor is cut where the writing ended.
static bool endstream(struct output *o, bool ok)
{
	ok = fflush(o->fh) == 0 && !ferror(o->fh) && ok;
	if (ok && o->cut) {
		off_t end = lseek(fileno(o->fh), 0, SEEK_CUR);
		ok = end >= 0 && ftruncate(fileno(o->fh), end) == 0;
	}
	ok = fclose(o->fh) == 0 && ok;
	o->fh = nullptr;
	// A file written in place that lost its last name meanwhile holds the
	// output where nobody sees it: that is a success only where a later
	// run's whole result has the path now (the last writer wins).
	struct stat st;
	if (ok && o->how == inplace && fstat(o->fd, &st) == 0 &&
	    S_ISREG(st.st_mode) && st.st_nlink == 0)
		ok = o->dir >= 0 && fstatat(o->dir, o->entry, &st, 0) == 0 &&
		        S_ISREG(st.st_mode);
	if (!ok && o->how == inplace && o->emptyonfail)
		(void)ftruncate(o->fd, 0);
	return ok;
}

// Whether the file found at the entry, which is not the one the run opened,
// may be replaced: a regular file with one link whose owner, group, mode
// and extended attributes (the ACL among them) equal the new file's, as
// another run of the same command leaves it, so that replacing it loses
// nothing. Nothing of it is carried to the new file. errno is EAGAIN where
// the entry changed meanwhile.
static bool likenew(struct output *o, const struct stat *st)
{
	struct stat now;
	if (!S_ISREG(st->st_mode) || isstandardstream(st) ||
	    fstat(o->fd, &now) != 0 || st->st_uid != now.st_uid ||
	    st->st_gid != now.st_gid || st->st_mode != now.st_mode) {
		errno = EEXIST;
		return false;
	}
	// A second link for a moment (a backup's `ln -f`) is waited out.
	if (st->st_nlink != 1) {
		struct timespec t = {0, 2000000};
		(void)nanosleep(&t, nullptr);
		errno = EAGAIN;
		return false;
	}
	int fd = openat(o->dir, o->entry,
	                O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK |
	                        O_CLOEXEC);
	struct stat opened;
	bool known = fd >= 0 && fstat(fd, &opened) == 0;
	// The directory is looked at anew for another's file.
	o->dirat.known = false;
	bool like = known && samefile(&opened, st) && sameattrs(fd, o->fd) &&
	        mayrenameover(o, fd, st);
	if (fd >= 0)
		(void)close(fd);
	if (!like)
		errno = (known && !samefile(&opened, st)) ||
		                (!known && errno == ENOENT)
		        ? EAGAIN
		        : EEXIST;
	return like;
}

// Whether a file system lacks a kind of rename.
static bool norenameflag(int err)
{
	return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

#if defined(__linux__) && defined(RENAME_EXCHANGE)
// Exchanges two names in the directory: 1 if done, 0 if the file system
// can only rename the first over the second and did, -1 on failure.
static int exchange(int dir, const char *a, const char *b)
{
	if (renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0)
		return 1;
	if (!norenameflag(errno))
		return -1;
	return renameat(dir, a, dir, b) == 0 ? 0 : -1;
}

// Renames a file to a name that has no entry: EEXIST where one appeared.
// A file system without the flag (and without hard links, as where there
// are no unnamed files) is only looked at just before.
static int renamenew(int dir, const char *from, const char *to)
{
	if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (!norenameflag(errno))
		return -1;
	return renameat(dir, from, dir, to);
}
#else
static int exchange(int dir, const char *a, const char *b)
{
	return renameat(dir, a, dir, b) == 0 ? 0 : -1;
}

static int renamenew(int dir, const char *from, const char *to)
{
	if (linkat(dir, from, dir, to, 0) != 0)
		return norenameflag(errno) || errno == EPERM
		        ? renameat(dir, from, dir, to)
		        : -1;
	return unlinkat(dir, from, 0);
}
#endif

// Puts the new file in place of the entry while the entry is the file
// `expect`: the two names are exchanged and what came out is looked at; a
// file swapped in meanwhile goes back to the entry (errno EAGAIN).
static bool replaceentry(struct output *o, const struct stat *expect)
{
	if (!o->tempnamed && !linktotemp(o))
		return false;
	int done = exchange(o->dir, o->temp, o->entry);
	if (done < 0)
		return false;
	struct stat st;
	if (done == 0 ||
	    (fstatat(o->dir, o->temp, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	     samefile(&st, expect))) {
		// Exchanged, the temporary name holds the old file: removed.
		o->tempnamed = done;
		removetemp(o);
		return true;
	}
	(void)exchange(o->dir, o->temp, o->entry);
	errno = EAGAIN;
	return false;
}

// Names the new file where the entry has none; errno EEXIST if one
// appeared meanwhile.
static bool nameentry(struct output *o)
{
	char self[64];
	(void)snprintf(self, sizeof self, "/proc/self/fd/%d", o->fd);
	if (!o->tempnamed)
		return linkat(AT_FDCWD, self, o->dir, o->entry,
		              AT_SYMLINK_FOLLOW) == 0;
	if (renamenew(o->dir, o->temp, o->entry) != 0)
		return false;
	o->tempnamed = 0;
	return true;
}

// Names a new file, complete and flushed: at the entry if there is none,
// over it if it is still the file the run opened (held open until now, so
// that its number cannot pass to another file) or one like the new file.
// Anything else there fails the run, untouched. The old file is let go
// first, so that it is freed at once, not later as an open file without a
// name (markedly slower on some file systems).
static bool putinplace(struct output *o)
{
	closefd(&o->old);
	for (int tries = 0; tries < 100; tries++) {
		struct stat st;
		if (fstatat(o->dir, o->entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno != ENOENT)
				return false;
			if (nameentry(o))
				return true;
			if (errno != EEXIST)
				return false;
			continue;
		}
		bool opened = o->how == replacing && samefile(&st, &o->was);
		if (!opened && !likenew(o, &st)) {
			if (errno == EAGAIN)
				continue;
			return false;
		}
		if (replaceentry(o, &st))
			return true;
		if (errno != EAGAIN)
			return false;
	}
	return false;
}

// A file made 0600 under a temporary name gets its final mode once it is
// whole: the old file's ACL and mode, or what a plain create would give a
// new one.
static bool finishnew(struct output *o)
{
	bool changed = false;
	if (o->tempnamed && o->how == replacing)
		return carryxattrs(o->old, o->fd, &changed) &&
		        fchmod(o->fd, keptmode(&o->was)) == 0;
	if (o->tempnamed)
		return giveplaincreate(o->dir, o->fd);
	return true;
}

// The last steps of a new file: flushed to the disk, then named. The ending
// signals wait meanwhile, so that the path holds the old file or the whole
// new one when they act.
static bool commit(struct output *o, bool synced)
{
	sigset_t block, was;
	endsignalset(&block);
	(void)sigprocmask(SIG_BLOCK, &block, &was);
	bool ok = (synced || fsync(o->fd) == 0) && putinplace(o);
	removetemp(o);
	(void)sigprocmask(SIG_SETMASK, &was, nullptr);
	return ok;
}

bool closeoutput(FILE *fh, bool ok)
{
	struct output *o = slotof(fh);
	if (!o)
		return fclose(fh) == 0 && ok;
	ok = endstream(o, ok);
	if (ok && (o->how == replacing || o->how == creating))
		ok = finishnew(o) && commit(o, false);
	removetemp(o);
	freeslot(o);
	return ok;
}

// Pending outputs in one directory share its descriptor.
static void sharedir(struct output *o)
{
	const struct dirstatus *d = dirstatusof(o);
	if (!d)
		return;
	for (struct output &p : outs)
		if (&p != o && p.how != unused && p.pending && p.dir >= 0 &&
		    p.dir != o->dir && p.dirat.known && samedir(d, &p.dirat)) {
			// Never a closed descriptor where the signal handler
			// looks for a named temporary file.
			int own = o->dir;
			o->dir = p.dir;
			(void)close(own);
			return;
		}
}

bool pendoutput(FILE *fh, bool ok)
{
	struct output *o = slotof(fh);
	if (!o)
		return fclose(fh) == 0 && ok;
	ok = endstream(o, ok);
	bool written = o->how == inplace || o->how == throughdescriptor;
	if (ok && !written)
		ok = finishnew(o);
	if (!ok) {
		removetemp(o);
		freeslot(o);
		return false;
	}
	if (written) {
		// Written already; a success is reported at the commit.
		if (o->held) {
			o->held = false;
			releasesignals();
		}
		closefd(&o->fd);
		releasedir(o);
	}
	sharedir(o);
	o->pending = true;
	o->turn = ++turns;
	return true;
}

// What one output takes while it is opened and written (its directory, the
// file, the old file, the stream, a look at the directory's flags), and
// what a pending one holds at most (the new file, the old one, their
// directory; an output written in place holds none).
enum { openingcost = 5, pendingcost = 3 };

size_t pendinglimit(int reserve)
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
		return maxpending;
	long long room = (long long)rl.rlim_cur - 3 - reserve - openingcost;
	long long n = room / pendingcost;
	if (n < 1)
		return 1;
	return n < maxpending ? size_t(n) : size_t(maxpending);
}

size_t pendingoutputs(void)
{
	size_t n = 0;
	for (int i = 0; i < slots; i++)
		n += outs[i].how != unused && outs[i].pending;
	return n;
}

#if defined(__linux__)
// The data of a file and what it takes to read it back; the journal keeps
// its attributes in order with the rename that follows.
static bool flushdata(int fd)
{
	return fdatasync(fd) == 0;
}
#else
static bool flushdata(int fd)
{
	return fsync(fd) == 0;
}
#endif

// Every pending file is flushed to the disk first, then each is named: a
// batch waits for the disk once, not once a file.
void commitoutputs(bool *done)
{
	struct output *order[slots];
	size_t n = 0;
	for (struct output &o : outs)
		if (o.how != unused && o.pending)
			order[n++] = &o;
	for (size_t i = 1; i < n; i++)
		for (size_t j = i; j > 0 && order[j - 1]->turn > order[j]->turn;
		     j--) {
			struct output *t = order[j];
			order[j] = order[j - 1];
			order[j - 1] = t;
		}
	bool synced[slots];
	for (size_t i = 0; i < n; i++)
		synced[i] = order[i]->fd < 0 || flushdata(order[i]->fd);
	for (size_t i = 0; i < n; i++) {
		struct output *o = order[i];
		done[i] = o->fd < 0 || (synced[i] && commit(o, true));
		removetemp(o);
		freeslot(o);
	}
}

// ------------------------------------------------- identities of inputs

static void idof(const struct stat *st, struct fileid *id)
{
	id->volume = uint64_t(st->st_dev);
	id->index = uint64_t(st->st_ino);
}

bool pathid(const char *path, struct fileid *id)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return false;
	idof(&st, id);
	return true;
}

bool streamid(FILE *fh, struct fileid *id)
{
	struct stat st;
	if (fstat(fileno(fh), &st) != 0)
		return false;
	idof(&st, id);
	return true;
}

bool isdirectory(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isseparator(char c)
{
	return c == '/';
}
