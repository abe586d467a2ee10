// The platform layer on Windows.
//
// File names arrive and are kept as UTF-8 and are opened by their wide
// names, so that a name in any script works. Whether the output may be
// written is the answer of a plain open of the path for writing; this file
// only decides how, before the first byte is written. A file on a disk with
// one link, that no other program holds without delete sharing, is
// replaced: the new content goes to a temporary file beside it, which is
// flushed to the disk and then takes the old file's place through
// ReplaceFileW, so that the system carries the old file's attributes, ACL,
// streams and creation time (under wine, a rename over it). Every other target
// (a device, a file with other links, the run's own standard stream) is written
// in place, emptied first. A replacement that is refused at the end fails the
// run and leaves the old file as it was.

// The runtime's own switch for rand_s.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _CRT_RAND_S
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#if defined(_MSC_VER)
#include <corecrt_startup.h> // _configure_wide_argv
#else
// The wide command line, as typed (glob 0) or with file-name patterns
// expanded (glob 1). The narrow one arrives in the ANSI code page, which
// cannot hold every file name.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                              int glob, int *startinfo);
#endif

enum { namesize = 32768 }; // the longest path Windows takes, in UTF-16

// An output of the run: the one openoutput opened last, or one that waits
// for commitoutputs. The console handler reads `temp` and `tempactive`;
// the names are allocated once for each slot and never released, so that
// the handler never reads a freed name.
struct output {
	wchar_t *temp;  // the temporary file, while tempactive
	wchar_t *final; // the name it will take
	volatile LONG tempactive;
	HANDLE tempfile; // the temporary file; none when written in place
	bool replacing;  // an existing file is replaced
	bool foreign;    // by one found at the end that is like the new file
	BY_HANDLE_FILE_INFORMATION old; // that file as opened
};

// outputs[0..npending) wait for commitoutputs, in the order they were
// pended; outputs[npending] is the one being written.
static struct output outputs[maxpending + 1];
static size_t npending;

// Which arguments of main came from a pattern; null when none did. Where
// that could not be noted, every argument counts as from one.
static bool *patternargs;
static int npatternargs;
static bool patternsunknown;

static wchar_t *widename(const char *utf8)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
	if (n <= 0)
		return nullptr;
	wchar_t *w = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * n));
	if (w && MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, n) != n) {
		free(w);
		return nullptr;
	}
	return w;
}

static char *utf8name(const wchar_t *w)
{
	int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr,
	                            nullptr);
	if (n <= 0)
		return nullptr;
	char *s = static_cast<char *>(malloc(size_t(n)));
	if (s &&
	    WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, nullptr, nullptr) !=
	            n) {
		free(s);
		return nullptr;
	}
	return s;
}

// Once: a temporary name is removed by whoever gets to it first, the run
// or the console handler.
static void removetemp(struct output *o)
{
	if (InterlockedCompareExchange(&o->tempactive, 0, 1))
		(void)DeleteFileW(o->temp);
}

// Ctrl-C and Ctrl-Break end the process from another thread; every
// temporary file, opened with delete sharing, goes with it.
static BOOL WINAPI onconsolebreak(DWORD event)
{
	(void)event;
	for (struct output &o : outputs)
		removetemp(&o);
	return FALSE;
}

static void onendsignal(int sig)
{
	(void)onconsolebreak(0);
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

#if defined(_MSC_VER)
static bool wideargs(bool expanded, int *argc, wchar_t ***argv)
{
	if (_configure_wide_argv(expanded
	                                 ? _crt_argv_expanded_arguments
	                                 : _crt_argv_unexpanded_arguments) != 0)
		return false;
	*argc = __argc;
	*argv = __wargv;
	return *argv != nullptr;
}
#else
static bool wideargs(bool expanded, int *argc, wchar_t ***argv)
{
	int startinfo = 0;
	wchar_t **env = nullptr;
	return __wgetmainargs(argc, argv, &env, expanded ? 1 : 0, &startinfo) ==
	        0 &&
	        *argv != nullptr;
}
#endif

static bool haspattern(const wchar_t *arg)
{
	return wcspbrk(arg, L"*?") != nullptr;
}

// The arguments before the first pattern and after the last are the same
// as typed and expanded; everything between came from a pattern, or stands
// among patterns (which the expanded list alone cannot tell apart), and
// counts as from a pattern. When the two lists do not line up so, every
// argument does.
static void markpatterns(int rawc, wchar_t **raw, int argc, wchar_t **args)
{
	int first = -1, last = -1;
	for (int i = 1; i < rawc; i++)
		if (haspattern(raw[i])) {
			if (first < 0)
				first = i;
			last = i;
		}
	if (first < 0)
		return;
	patternargs = static_cast<bool *>(calloc(size_t(argc), sizeof(bool)));
	if (!patternargs) {
		patternsunknown = true;
		return;
	}
	npatternargs = argc;
	int after = rawc - 1 - last;
	bool lined = argc >= first + after;
	for (int i = 0; lined && i < first; i++)
		lined = wcscmp(raw[i], args[i]) == 0;
	for (int i = 1; lined && i <= after; i++)
		lined = wcscmp(raw[rawc - i], args[argc - i]) == 0;
	int from = lined ? first : 1, to = lined ? argc - after : argc;
	for (int i = from; i < to; i++)
		patternargs[i] = true;
}

static void freeargs(int n, wchar_t **list)
{
	for (int i = 0; list && i < n; i++)
		free(list[i]);
	free(list);
}

// The arguments as typed, copied: the runtime may reuse its own list when
// it expands the patterns.
static wchar_t **typedargs(int *rawc)
{
	wchar_t **runtime = nullptr;
	if (!wideargs(false, rawc, &runtime))
		return nullptr;
	wchar_t **raw =
	        static_cast<wchar_t **>(calloc(size_t(*rawc) + 1, sizeof *raw));
	for (int i = 0; raw && i < *rawc; i++)
		if (!(raw[i] = _wcsdup(runtime[i]))) {
			freeargs(i, raw);
			return nullptr;
		}
	return raw;
}

// The arguments in UTF-8, kept for the whole run; null if one cannot be.
static char **utf8args(int n, wchar_t **wide)
{
	char **args = static_cast<char **>(calloc(size_t(n) + 1, sizeof *args));
	for (int i = 0; args && i < n; i++)
		if (!(args[i] = utf8name(wide[i]))) {
			for (int k = 0; k < i; k++)
				free(args[k]);
			free(args);
			return nullptr;
		}
	return args;
}

void initprogram(int *argc, char ***argv)
{
	(void)SetConsoleCtrlHandler(onconsolebreak, TRUE);
	if (signal(SIGTERM, onendsignal) == SIG_IGN)
		(void)signal(SIGTERM, SIG_IGN);
	int rawc = 0;
	wchar_t **raw = typedargs(&rawc);
	int wargc = 0;
	wchar_t **wargv = nullptr;
	char **args = raw && wideargs(true, &wargc, &wargv)
	        ? utf8args(wargc, wargv)
	        : nullptr;
	if (args) { // otherwise the runtime's own arguments stay
		markpatterns(rawc, raw, wargc, wargv);
		*argc = wargc;
		*argv = args;
	}
	freeargs(rawc, raw);
}

// With every sharing, so that reading a file never keeps another run from
// replacing it (the C runtime's own open shares no deletion).
FILE *openinput(const char *path)
{
	wchar_t *w = widename(path);
	const DWORD share =
	        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	HANDLE h = w
	        ? CreateFileW(w, GENERIC_READ, share, nullptr, OPEN_EXISTING,
	                      FILE_ATTRIBUTE_NORMAL, nullptr)
	        : INVALID_HANDLE_VALUE;
	free(w);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		errno = err == ERROR_FILE_NOT_FOUND ||
		                err == ERROR_PATH_NOT_FOUND
		        ? ENOENT
		        : EACCES;
		return nullptr;
	}
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
	                         _O_RDONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		return nullptr;
	}
	FILE *fh = _fdopen(fd, "rb");
	if (!fh)
		(void)_close(fd);
	return fh;
}

static HANDLE handleof(FILE *fh)
{
	// The runtime hands the handle over as an integer.
	// NOLINTNEXTLINE(performance-no-int-to-ptr)
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fh)));
}

bool canseek(FILE *fh)
{
	return GetFileType(handleof(fh)) == FILE_TYPE_DISK;
}

bool seek64(FILE *fh, int64_t off, int whence)
{
	return _fseeki64(fh, off, whence) == 0;
}

int64_t tell64(FILE *fh)
{
	return _ftelli64(fh);
}

bool isregularfile(const char *path)
{
	wchar_t *w = widename(path);
	DWORD attributes = w ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
	free(w);
	const DWORD notfile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
	return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & notfile);
}

static bool identify(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
	wchar_t *w = widename(path);
	DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	HANDLE h = w ? CreateFileW(w, FILE_READ_ATTRIBUTES, share, nullptr,
	                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
	                           nullptr)
	             : INVALID_HANDLE_VALUE;
	free(w);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	bool ok = GetFileInformationByHandle(h, info);
	CloseHandle(h);
	return ok;
}

bool samepath(const char *a, const char *b)
{
	BY_HANDLE_FILE_INFORMATION ia, ib;
	return identify(a, &ia) && identify(b, &ib) &&
	        ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
	        ia.nFileIndexHigh == ib.nFileIndexHigh &&
	        ia.nFileIndexLow == ib.nFileIndexLow;
}

// Page-aligned: the system copies a large read or write to or from an
// unaligned buffer markedly slower.
void *allocfile(size_t n)
{
	return _aligned_malloc(n > 0 ? n : 1, 4096);
}

void freefile(void *p)
{
	_aligned_free(p);
}

// Whether standard output is a console; asked once.
static bool stdoutconsole(void)
{
	static int console = -1;
	DWORD mode;
	if (console < 0)
		console =
		        GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
	return console > 0;
}

// A console shows UTF-16 through WriteConsoleW; the bytes a program writes
// with WriteFile it reads in the console's code page.
void writeout(const char *text, size_t n)
{
	if (!stdoutconsole() || n == 0 || n > INT_MAX) {
		(void)fwrite(text, 1, n, stdout);
		return;
	}
	(void)fflush(stdout);
	int len = int(n);
	int wn = MultiByteToWideChar(CP_UTF8, 0, text, len, nullptr, 0);
	wchar_t small[1024];
	wchar_t *w = small;
	if (wn > 1024)
		w = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * wn));
	DWORD done = 0;
	if (w && wn > 0 &&
	    MultiByteToWideChar(CP_UTF8, 0, text, len, w, wn) == wn)
		(void)WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), w,
		                    DWORD(wn), &done, nullptr);
	if (w != small)
		free(w);
}

bool isterminal(FILE *fh)
{
	DWORD mode;
	return GetConsoleMode(handleof(fh), &mode) != 0;
}

bool stdoutok(void)
{
	return fflush(stdout) == 0 && !ferror(stdout);
}

// ---------------------------------------------------------------- output

static const DWORD shareall =
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

static bool samefile(const BY_HANDLE_FILE_INFORMATION *a,
                     const BY_HANDLE_FILE_INFORMATION *b)
{
	return a->dwVolumeSerialNumber == b->dwVolumeSerialNumber &&
	        a->nFileIndexHigh == b->nFileIndexHigh &&
	        a->nFileIndexLow == b->nFileIndexLow;
}

// Whether a standard stream is the opened file. Wine gives a stream it
// inherited from its host no GetFileInformationByHandle and no volume (0),
// but its file id is the file's: a match of the ids then counts, and the
// file is written in place.
static bool isstream(HANDLE stream, HANDLE opened,
                     const BY_HANDLE_FILE_INFORMATION *info)
{
	BY_HANDLE_FILE_INFORMATION s;
	if (GetFileInformationByHandle(stream, &s))
		return samefile(&s, info);
	FILE_ID_INFO a, b;
	return GetFileInformationByHandleEx(stream, FileIdInfo, &a, sizeof a) &&
	        GetFileInformationByHandleEx(opened, FileIdInfo, &b,
	                                     sizeof b) &&
	        memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0 &&
	        (a.VolumeSerialNumber == 0 ||
	         a.VolumeSerialNumber == b.VolumeSerialNumber);
}

// Whether the file is the process's standard input, output or error.
static bool isstandardstream(HANDLE opened,
                             const BY_HANDLE_FILE_INFORMATION *info)
{
	const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
	                         STD_ERROR_HANDLE};
	for (DWORD which : streams) {
		HANDLE h = GetStdHandle(which);
		if (h && h != INVALID_HANDLE_VALUE &&
		    GetFileType(h) == FILE_TYPE_DISK &&
		    isstream(h, opened, info))
			return true;
	}
	return false;
}

static const wchar_t *basenameof(const wchar_t *path)
{
	const wchar_t *base = path;
	for (const wchar_t *p = path; *p; p++)
		if (*p == L'/' || *p == L'\\' || (*p == L':' && p == path + 1))
			base = p + 1;
	return base;
}

// The slot of the output being written, its names allocated on first use.
static struct output *newslot(void)
{
	struct output *o = &outputs[npending];
	if (!o->temp)
		o->temp = static_cast<wchar_t *>(
		        calloc(namesize, sizeof(wchar_t)));
	if (!o->final)
		o->final = static_cast<wchar_t *>(
		        calloc(namesize, sizeof(wchar_t)));
	if (!o->temp || !o->final)
		return nullptr;
	o->tempactive = 0;
	o->tempfile = INVALID_HANDLE_VALUE;
	o->replacing = false;
	o->foreign = false;
	return o;
}

// The longest part of a name that the temporary name keeps, in UTF-16
// units; never half of a surrogate pair.
static size_t keptlength(const wchar_t *base)
{
	size_t k = wcslen(base);
	if (k > 100)
		k = IS_HIGH_SURROGATE(base[99]) ? 99 : 100;
	return k;
}

// Creates ".NAME.tmp-XXXXXXXXXXXX" beside o->final, under a name drawn
// from the system's random source, never through an existing name, with
// delete sharing so that it can be removed while open. A long name is cut
// so that the temporary name fits a directory entry.
static HANDLE createtemp(struct output *o)
{
	const wchar_t *base = basenameof(o->final);
	size_t dirlen = size_t(base - o->final);
	size_t k = keptlength(base);
	if (dirlen + k + 20 >= namesize) {
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return INVALID_HANDLE_VALUE;
	}
	static const wchar_t set[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
	for (int tries = 0; tries < 100; tries++) {
		wchar_t tag[13];
		for (int i = 0; i < 12; i++) {
			unsigned int r = 0;
			if (rand_s(&r) != 0)
				return INVALID_HANDLE_VALUE;
			tag[i] = set[r % 36];
		}
		tag[12] = 0;
		wmemcpy(o->temp, o->final, dirlen);
		(void)_snwprintf(o->temp + dirlen, namesize - dirlen,
		                 L".%.*ls.tmp-%ls", int(k), base, tag);
		DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
		HANDLE h =
		        CreateFileW(o->temp, access, shareall, nullptr,
		                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h != INVALID_HANDLE_VALUE) {
			(void)InterlockedExchange(&o->tempactive, 1);
			return h;
		}
		if (GetLastError() != ERROR_FILE_EXISTS)
			return INVALID_HANDLE_VALUE;
	}
	return INVALID_HANDLE_VALUE;
}

// Gives up the temporary file: removed, its handle closed.
static void droptemp(struct output *o)
{
	removetemp(o);
	if (o->tempfile != INVALID_HANDLE_VALUE)
		(void)CloseHandle(o->tempfile);
	o->tempfile = INVALID_HANDLE_VALUE;
}

// A reason that keeps a file from being made beside the target, but not
// the target from being written: the new content then goes in place.
static bool cannotmakebeside(DWORD err)
{
	return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT ||
	        err == ERROR_FILENAME_EXCED_RANGE;
}

// The C runtime's streams or descriptors running out is EMFILE, whichever
// step meets it, so that a caller can tell it from other failures.
static FILE *streamon(HANDLE h)
{
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		errno = EMFILE;
		return nullptr;
	}
	FILE *fh = _fdopen(fd, "wb");
	if (!fh) {
		int err = errno;
		(void)_close(fd);
		errno = err;
	}
	return fh;
}

// Written in place, as "wb" writes it: a file on a disk is emptied first,
// so that a shorter result keeps nothing of the old one.
static FILE *inplace(HANDLE h)
{
	if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
		CloseHandle(h);
		return nullptr;
	}
	return streamon(h);
}

// The stream the program writes the temporary file through; the slot
// keeps a handle of its own for the last steps.
static FILE *streamontemp(struct output *o, HANDLE t)
{
	o->tempfile = t;
	HANDLE copy = INVALID_HANDLE_VALUE;
	HANDLE self = GetCurrentProcess();
	FILE *fh = nullptr;
	if (DuplicateHandle(self, t, self, &copy, 0, FALSE,
	                    DUPLICATE_SAME_ACCESS))
		fh = streamon(copy);
	if (!fh) {
		int err = errno;
		droptemp(o);
		errno = err;
	}
	return fh;
}

static HANDLE openexisting(const wchar_t *path, DWORD access)
{
	return CreateFileW(path, access, shareall, nullptr, OPEN_EXISTING,
	                   FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The name itself, not what a link there leads to: the replacement
// replaces the name.
static HANDLE openname(const wchar_t *path, DWORD access)
{
	return CreateFileW(path, access, shareall, nullptr, OPEN_EXISTING,
	                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// No file at the path: a new one, written under a temporary name and moved
// into place. A name no directory can hold fails before anything is
// written.
static FILE *opennew(struct output *o, const wchar_t *path)
{
	const wchar_t *base = basenameof(path);
	if (*base == 0 || wcslen(base) > 255 || wcslen(path) >= namesize) {
		errno = ENOENT;
		return nullptr;
	}
	wcscpy(o->final, path);
	HANDLE t = createtemp(o);
	if (t == INVALID_HANDLE_VALUE)
		return cannotmakebeside(GetLastError()) ? _wfopen(path, L"wb")
		                                        : nullptr;
	return streamontemp(o, t);
}

// An existing file may be written. With delete access too, unless another
// program holds it without delete sharing or its ACL keeps it from being
// removed: then no replacement could take its place, and `replaceable`
// is false.
static HANDLE openforwriting(const wchar_t *path, bool *replaceable)
{
	*replaceable = true;
	HANDLE h = INVALID_HANDLE_VALUE;
	DWORD err = ERROR_SHARING_VIOLATION;
	// A hold for a moment (another run reading the file) is waited out
	// for about half a second, with pauses of random lengths.
	for (int tries = 0; tries < 50 && err == ERROR_SHARING_VIOLATION;
	     tries++) {
		unsigned int r = 0;
		if (tries > 0)
			Sleep(rand_s(&r) == 0 ? 1 + r % 20 : 10);
		h = openexisting(path, GENERIC_WRITE | DELETE);
		err = h != INVALID_HANDLE_VALUE ? ERROR_SUCCESS
		                                : GetLastError();
	}
	if (h != INVALID_HANDLE_VALUE ||
	    (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED))
		return h;
	*replaceable = false;
	return openexisting(path, GENERIC_WRITE);
}

static FILE *openpath(struct output *o, const wchar_t *path)
{
	bool replaceable = false;
	HANDLE h = INVALID_HANDLE_VALUE;
	// A file that another run makes at the name meanwhile is opened as the
	// file it is, never truncated as if it were a link that leads nowhere.
	for (int tries = 0; tries < 8; tries++) {
		h = openforwriting(path, &replaceable);
		if (h != INVALID_HANDLE_VALUE ||
		    GetLastError() != ERROR_FILE_NOT_FOUND)
			break;
		DWORD attributes = GetFileAttributesW(path);
		if (attributes == INVALID_FILE_ATTRIBUTES)
			return opennew(o, path);
		if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
			return _wfopen(path,
			               L"wb"); // a link that leads nowhere
	}
	if (h == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		errno = err == ERROR_ACCESS_DENIED         ? EACCES
		        : err == ERROR_TOO_MANY_OPEN_FILES ? EMFILE
		                                           : EINVAL;
		return nullptr;
	}
	BY_HANDLE_FILE_INFORMATION info;
	bool disk = GetFileType(h) == FILE_TYPE_DISK &&
	        GetFileInformationByHandle(h, &info);
	// Windows refuses to open a read-only file for writing; wine, run by
	// the owner of a file, lets the open through.
	if (disk && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
		CloseHandle(h);
		errno = EACCES;
		return nullptr;
	}
	if (!disk || !replaceable || info.nNumberOfLinks != 1 ||
	    isstandardstream(h, &info))
		return inplace(h);
	// The full name with every link resolved: a link stays a link, and
	// the file it leads to is replaced.
	DWORD n = GetFinalPathNameByHandleW(h, o->final, namesize, 0);
	if (n == 0 || n >= namesize)
		return inplace(h);
	HANDLE t = createtemp(o);
	if (t == INVALID_HANDLE_VALUE) {
		if (cannotmakebeside(GetLastError()))
			return inplace(h);
		CloseHandle(h);
		return nullptr;
	}
	// The old file is looked at again by name before it is replaced; it
	// need not stay open meanwhile.
	CloseHandle(h);
	o->replacing = true;
	o->old = info;
	return streamontemp(o, t);
}

FILE *openoutput(const char *path)
{
	struct output *o = newslot();
	wchar_t *w = o ? widename(path) : nullptr;
	FILE *fh = w ? openpath(o, w) : nullptr;
	free(w);
	return fh;
}

// The attributes a replacement carries, and those of no file to replace.
static const DWORD keptattributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
static const DWORD notfile = FILE_ATTRIBUTE_REPARSE_POINT |
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;

// Whether the file at the final name, which is not the one the run opened,
// may be replaced: a file on a disk with one link whose hidden and system
// attributes equal those the new file takes (the old file's, or none for a
// new name), as another run of ours leaves it; archive is set by any
// write. The temporary file's own are not asked: wine shows a name with a
// leading dot as hidden. Nothing of the file found is carried to the new
// one. False with the reason as the last error.
static bool likenew(struct output *o)
{
	HANDLE h = openname(o->final, FILE_READ_ATTRIBUTES);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	const DWORD compared = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
	DWORD mine = o->replacing ? o->old.dwFileAttributes & compared : 0;
	BY_HANDLE_FILE_INFORMATION now;
	bool like = GetFileType(h) == FILE_TYPE_DISK &&
	        GetFileInformationByHandle(h, &now) &&
	        now.nNumberOfLinks == 1 && !(now.dwFileAttributes & notfile) &&
	        (now.dwFileAttributes & compared) == mine;
	CloseHandle(h);
	if (!like)
		SetLastError(ERROR_ALREADY_EXISTS);
	return like;
}

// Whether the final name still leads to the file the run opened; if not,
// whether the file now there may be replaced all the same (`foreign`).
// False with the reason as the last error.
static bool stilltarget(struct output *o)
{
	o->foreign = false;
	HANDLE h = openname(o->final, FILE_READ_ATTRIBUTES);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	BY_HANDLE_FILE_INFORMATION now;
	bool known = GetFileInformationByHandle(h, &now);
	CloseHandle(h);
	if (known && samefile(&now, &o->old))
		return true;
	o->foreign = likenew(o);
	return o->foreign;
}

// The replaced file's hidden, system and archive attributes, set on the
// new file beforehand: ReplaceFileW carries them on Windows, but the
// rename under wine does not.
static bool carryattributes(const struct output *o)
{
	DWORD attributes = o->old.dwFileAttributes & keptattributes;
	return SetFileAttributesW(
	        o->temp, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// Whether a refusal may be gone a moment later: another program holds the
// old file (a second run replacing it, a virus scanner), or has it between
// two names.
static bool transient(DWORD err)
{
	return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
	        err == ERROR_UNABLE_TO_REMOVE_REPLACED ||
	        err == ERROR_FILE_NOT_FOUND;
}

// Whether the program runs under wine, whose ReplaceFileW is no single
// rename: it moves the old file to a name of its own first, so that a kill
// at that moment leaves no file at the name, and two replacements at once
// collide.
static bool onwine(void)
{
	static int wine = -1;
	if (wine < 0) {
		HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
		wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
	}
	return wine > 0;
}

// The new file takes the place of the old one, which Windows carries its
// attributes, ACL, streams and creation time from. Without a backup name,
// a refused replacement leaves the old file under its name. Under wine,
// the new file, carrying the old one's attributes, is renamed over it;
// only where another program has held the old file open up to the last
// try, which a rename cannot replace, does wine's ReplaceFileW move it
// away first.
static bool replace(struct output *o, bool last)
{
	if (!carryattributes(o) || !stilltarget(o))
		return false;
	if (o->foreign)
		return MoveFileExW(o->temp, o->final,
		                   MOVEFILE_REPLACE_EXISTING |
		                           MOVEFILE_WRITE_THROUGH);
	if (!onwine())
		return ReplaceFileW(o->final, o->temp, nullptr, 0, nullptr,
		                    nullptr);
	if (MoveFileExW(o->temp, o->final,
	                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
		return true;
	DWORD err = GetLastError();
	if (!last ||
	    (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION))
		return false;
	return ReplaceFileW(o->final, o->temp, nullptr, 0, nullptr, nullptr);
}

// A new name, where a file appeared meanwhile: taken over it only where
// that file is like the new one.
static bool name(struct output *o)
{
	if (MoveFileExW(o->temp, o->final, MOVEFILE_WRITE_THROUGH))
		return true;
	DWORD err = GetLastError();
	if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
		return false;
	if (!likenew(o))
		return false;
	return MoveFileExW(o->temp, o->final,
	                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The new file takes its place: the old one's, or a free name. A transient
// refusal is tried again, after a pause of a random length, so that runs
// at once do not keep meeting, for about two and a half seconds.
enum { maxtries = 250 };
static bool takeplace(struct output *o)
{
	for (int tries = 0; tries < maxtries; tries++) {
		bool done = o->replacing ? replace(o, tries == maxtries - 1)
		                         : name(o);
		DWORD err = done ? ERROR_SUCCESS : GetLastError();
		// The one refusal after which the old file is gone: the
		// complete new content then takes its name.
		if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
		    GetFileAttributesW(o->final) == INVALID_FILE_ATTRIBUTES)
			done = MoveFileExW(o->temp, o->final,
			                   MOVEFILE_WRITE_THROUGH);
		if (done) {
			o->tempactive = 0;
			return true;
		}
		if (!transient(err))
			return false;
		unsigned int r = 0;
		Sleep(rand_s(&r) == 0 ? 1 + r % 20 : 10);
	}
	return false;
}

// Puts the flushed temporary file in place, or removes it; the old file
// is untouched on any failure.
static bool putinplace(struct output *o, bool ok)
{
	ok = CloseHandle(o->tempfile) && ok;
	o->tempfile = INVALID_HANDLE_VALUE;
	ok = ok && takeplace(o);
	removetemp(o);
	return ok;
}

// Flushes and closes the stream, checking both, since a write error may
// only surface there. On a failure the temporary file is gone.
static bool closestream(struct output *o, FILE *fh, bool ok)
{
	ok = fflush(fh) == 0 && !ferror(fh) && ok;
	ok = fclose(fh) == 0 && ok;
	if (!ok)
		droptemp(o);
	return ok;
}

bool closeoutput(FILE *fh, bool ok)
{
	struct output *o = &outputs[npending];
	ok = closestream(o, fh, ok);
	if (o->tempfile == INVALID_HANDLE_VALUE)
		return ok;
	return putinplace(o, FlushFileBuffers(o->tempfile) && ok);
}

// ---------------------------------------------------------------- batches

// A pended output keeps its slot, and its temporary file its handle, until
// commitoutputs; one written in place is complete at once.
bool pendoutput(FILE *fh, bool ok)
{
	struct output *o = &outputs[npending];
	ok = closestream(o, fh, ok) && npending < maxpending;
	if (!ok) {
		droptemp(o);
		return false;
	}
	npending++;
	return true;
}

size_t pendingoutputs(void)
{
	return npending;
}

// A pending output holds one stream's worth of the C runtime's streams (its
// temporary file's handle, not a stream, but counted as one); an output
// being written, a stream and a handle.
enum { openingcost = 2, pendingcost = 1 };

size_t pendinglimit(int reserve)
{
	long long room = (long long)_getmaxstdio() - 3 - reserve - openingcost;
	long long n = room / pendingcost;
	if (n < 1)
		return 1;
	return n < maxpending ? size_t(n) : size_t(maxpending);
}

void commitoutputs(bool *done)
{
	bool flushed[maxpending] = {};
	for (size_t i = 0; i < npending; i++) {
		HANDLE t = outputs[i].tempfile;
		flushed[i] = t == INVALID_HANDLE_VALUE || FlushFileBuffers(t);
	}
	for (size_t i = 0; i < npending; i++) {
		struct output *o = &outputs[i];
		done[i] = o->tempfile == INVALID_HANDLE_VALUE
		        ? flushed[i]
		        : putinplace(o, flushed[i]);
	}
	npending = 0;
}

bool fromwildcard(int i)
{
	return patternsunknown ||
	        (i >= 0 && i < npatternargs && patternargs[i]);
}

// ------------------------------------------------- identities of inputs

static void idof(const BY_HANDLE_FILE_INFORMATION *info, struct fileid *id)
{
	id->volume = info->dwVolumeSerialNumber;
	id->index = uint64_t(info->nFileIndexHigh) << 32 | info->nFileIndexLow;
}

bool pathid(const char *path, struct fileid *id)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!identify(path, &info))
		return false;
	idof(&info, id);
	return true;
}

bool streamid(FILE *fh, struct fileid *id)
{
	BY_HANDLE_FILE_INFORMATION info;
	HANDLE h = handleof(fh);
	if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
		return false;
	idof(&info, id);
	return true;
}

bool isdirectory(const char *path)
{
	wchar_t *w = widename(path);
	DWORD attributes = w ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
	free(w);
	return attributes != INVALID_FILE_ATTRIBUTES &&
	        (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isseparator(char c)
{
	return c == '/' || c == '\\';
}
