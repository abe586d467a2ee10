// The platform layer on Windows.
//
// File names arrive and are kept as UTF-8 and are opened by their wide
// names, so that a name in any script works. Whether the output may be
// written is the answer of a plain open of the path for writing; this file
// only decides how. A file on a disk with one link is replaced: the new
// content goes to a temporary file beside it, which is flushed to the disk
// and moved over the old one once it is whole. Every other target (a
// device, a file with other links) is written in place.

#define _CRT_RAND_S
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#if defined(_MSC_VER)
#include <corecrt_startup.h> // _configure_wide_argv
#else
// The wide command line, expanded (wildcards) by the C runtime. The narrow
// one arrives in the ANSI code page, which cannot hold every file name.
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                              int glob, int *startinfo);
#endif

enum { namesize = 32768 }; // the longest path Windows takes, in UTF-16

// The output of the run. The console handler reads `temp` and
// `tempactive`.
struct output {
	wchar_t temp[namesize];  // the temporary file, while tempactive
	wchar_t final[namesize]; // the name it will take
	volatile LONG tempactive;
	HANDLE tempfile; // the temporary file, kept for the last steps
	bool replacing;  // an existing file is replaced
	BY_HANDLE_FILE_INFORMATION old; // that file as opened
};
static struct output out;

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

// Ctrl-C and Ctrl-Break end the process from another thread; the
// temporary file, opened with delete sharing, goes with it.
static BOOL WINAPI onconsolebreak(DWORD event)
{
	(void)event;
	if (InterlockedCompareExchange(&out.tempactive, 0, 1))
		(void)DeleteFileW(out.temp);
	return FALSE;
}

static void onendsignal(int sig)
{
	(void)onconsolebreak(0);
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

#if defined(_MSC_VER)
static bool wideargs(int *argc, wchar_t ***argv)
{
	if (_configure_wide_argv(_crt_argv_expanded_arguments) != 0)
		return false;
	*argc = __argc;
	*argv = __wargv;
	return *argv != nullptr;
}
#else
static bool wideargs(int *argc, wchar_t ***argv)
{
	int startinfo = 0;
	wchar_t **env = nullptr;
	return __wgetmainargs(argc, argv, &env, 1, &startinfo) == 0 &&
	        *argv != nullptr;
}
#endif

void initprogram(int *argc, char ***argv)
{
	(void)SetConsoleCtrlHandler(onconsolebreak, TRUE);
	if (signal(SIGTERM, onendsignal) == SIG_IGN)
		(void)signal(SIGTERM, SIG_IGN);
	int wargc = 0;
	wchar_t **wargv = nullptr;
	if (!wideargs(&wargc, &wargv))
		return;
	char **args =
	        static_cast<char **>(calloc(size_t(wargc) + 1, sizeof *args));
	if (!args)
		return;
	for (int i = 0; i < wargc; i++) {
		args[i] = utf8name(wargv[i]);
		if (!args[i])
			return; // keep the runtime's own arguments
	}
	*argc = wargc;
	*argv = args;
}

FILE *openinput(const char *path)
{
	wchar_t *w = widename(path);
	FILE *fh = w ? _wfopen(w, L"rb") : nullptr;
	free(w);
	return fh;
}

static HANDLE handleof(FILE *fh)
{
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

// Whether the file is the process's standard input, output or error.
static bool isstandardstream(const BY_HANDLE_FILE_INFORMATION *opened)
{
	const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
	                         STD_ERROR_HANDLE};
	for (DWORD which : streams) {
		HANDLE h = GetStdHandle(which);
		BY_HANDLE_FILE_INFORMATION info;
		if (h && h != INVALID_HANDLE_VALUE &&
		    GetFileType(h) == FILE_TYPE_DISK &&
		    GetFileInformationByHandle(h, &info) &&
		    samefile(&info, opened))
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

// Creates ".NAME.tmp-XXXXXXXXXXXX" beside `final`, under a name drawn from
// the system's random source, never through an existing name, with delete
// sharing so that it can be removed while open. A long name is cut so that
// the temporary name fits a directory entry.
static HANDLE createtemp(const wchar_t *final)
{
	const wchar_t *base = basenameof(final);
	size_t dirlen = size_t(base - final);
	size_t k = wcslen(base);
	if (k > 100)
		k = IS_HIGH_SURROGATE(base[99]) ? 99 : 100;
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
		memcpy(out.temp, final, dirlen * sizeof(wchar_t));
		(void)_snwprintf(out.temp + dirlen, namesize - dirlen,
		                 L".%.*ls.tmp-%ls", int(k), base, tag);
		DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
		HANDLE h =
		        CreateFileW(out.temp, access, shareall, nullptr,
		                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h != INVALID_HANDLE_VALUE) {
			out.tempactive = 1;
			return h;
		}
		if (GetLastError() != ERROR_FILE_EXISTS)
			return INVALID_HANDLE_VALUE;
	}
	return INVALID_HANDLE_VALUE;
}

static void removetemp(void)
{
	if (InterlockedCompareExchange(&out.tempactive, 0, 1))
		(void)DeleteFileW(out.temp);
}

// A reason that keeps a file from being made beside the target, but not
// the target from being written: the new content then goes in place.
static bool cannotmakebeside(DWORD err)
{
	return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT ||
	        err == ERROR_FILENAME_EXCED_RANGE;
}

static FILE *streamon(HANDLE h)
{
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		return nullptr;
	}
	FILE *fh = _fdopen(fd, "wb");
	if (!fh)
		(void)_close(fd);
	return fh;
}

// Written in place, as "wb" writes it: a file on a disk is emptied first.
static FILE *inplace(HANDLE h)
{
	if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
		CloseHandle(h);
		return nullptr;
	}
	return streamon(h);
}

static HANDLE openexisting(const wchar_t *path, DWORD access)
{
	return CreateFileW(path, access, shareall, nullptr, OPEN_EXISTING,
	                   FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The name itself, not what a link there leads to: the move replaces the
// name.
static HANDLE openname(const wchar_t *path, DWORD access)
{
	return CreateFileW(path, access, shareall, nullptr, OPEN_EXISTING,
	                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// No file at the path: a new one, written under a temporary name and moved
// into place. A name no directory can hold fails before anything is
// written.
static FILE *opennew(const wchar_t *path)
{
	if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
		return _wfopen(path, L"wb"); // a link that leads nowhere
	const wchar_t *base = basenameof(path);
	if (*base == 0 || wcslen(base) > 255 || wcslen(path) >= namesize) {
		errno = ENOENT;
		return nullptr;
	}
	wcscpy(out.final, path);
	HANDLE h = createtemp(out.final);
	if (h == INVALID_HANDLE_VALUE)
		return cannotmakebeside(GetLastError()) ? _wfopen(path, L"wb")
		                                        : nullptr;
	HANDLE copy = INVALID_HANDLE_VALUE;
	HANDLE self = GetCurrentProcess();
	if (!DuplicateHandle(self, h, self, &copy, 0, FALSE,
	                     DUPLICATE_SAME_ACCESS)) {
		removetemp();
		CloseHandle(h);
		return nullptr;
	}
	out.tempfile = h;
	FILE *fh = streamon(copy);
	if (!fh) {
		removetemp();
		CloseHandle(h);
		out.tempfile = INVALID_HANDLE_VALUE;
	}
	return fh;
}

static FILE *openpath(const wchar_t *path)
{
	out.tempactive = 0;
	out.tempfile = INVALID_HANDLE_VALUE;
	out.replacing = false;
	HANDLE h = openexisting(path, GENERIC_WRITE);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		if (err == ERROR_FILE_NOT_FOUND)
			return opennew(path);
		errno = err == ERROR_ACCESS_DENIED ? EACCES : EINVAL;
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
	if (!disk || info.nNumberOfLinks != 1 || isstandardstream(&info))
		return inplace(h);
	DWORD n = GetFinalPathNameByHandleW(h, out.final, namesize, 0);
	if (n == 0 || n >= namesize)
		return inplace(h);
	HANDLE t = createtemp(out.final);
	if (t == INVALID_HANDLE_VALUE) {
		if (cannotmakebeside(GetLastError()))
			return inplace(h);
		CloseHandle(h);
		return nullptr;
	}
	// The old file is looked at again by name before it is replaced; it
	// need not stay open meanwhile.
	CloseHandle(h);
	out.tempfile = t;
	out.replacing = true;
	out.old = info;
	HANDLE copy = INVALID_HANDLE_VALUE;
	HANDLE self = GetCurrentProcess();
	FILE *fh = nullptr;
	if (DuplicateHandle(self, t, self, &copy, 0, FALSE,
	                    DUPLICATE_SAME_ACCESS))
		fh = streamon(copy);
	if (!fh) {
		removetemp();
		CloseHandle(t);
		out.tempfile = INVALID_HANDLE_VALUE;
	}
	return fh;
}

FILE *openoutput(const char *path)
{
	wchar_t *w = widename(path);
	FILE *fh = w ? openpath(w) : nullptr;
	free(w);
	return fh;
}

// The file the final name leads to now; true if it is the one to replace.
// Where another run of ours has replaced it meanwhile, the file now there
// becomes the one to replace, if it may be written and is a file to
// replace.
static bool stilltarget(void)
{
	for (int tries = 0; tries < 8; tries++) {
		HANDLE h = openname(out.final, FILE_READ_ATTRIBUTES);
		BY_HANDLE_FILE_INFORMATION now;
		bool known = h != INVALID_HANDLE_VALUE &&
		        GetFileInformationByHandle(h, &now);
		if (h != INVALID_HANDLE_VALUE)
			CloseHandle(h);
		if (!known)
			return false;
		if (samefile(&now, &out.old))
			return true;
		h = openname(out.final, GENERIC_WRITE);
		if (h == INVALID_HANDLE_VALUE)
			return false;
		const DWORD notfile = FILE_ATTRIBUTE_REPARSE_POINT |
		        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
		bool ok = GetFileType(h) == FILE_TYPE_DISK &&
		        GetFileInformationByHandle(h, &now) &&
		        now.nNumberOfLinks == 1 &&
		        !(now.dwFileAttributes & notfile);
		CloseHandle(h);
		if (!ok)
			return false;
		out.old = now;
	}
	return false;
}

// Copies the whole temporary file into the target, which is emptied
// first.
static bool copyinplace(void)
{
	HANDLE h = openexisting(out.final, GENERIC_WRITE);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	BY_HANDLE_FILE_INFORMATION now;
	LARGE_INTEGER zero = {};
	bool ok = GetFileInformationByHandle(h, &now) &&
	        samefile(&now, &out.old) && SetEndOfFile(h) &&
	        SetFilePointerEx(out.tempfile, zero, nullptr, FILE_BEGIN);
	static char buf[1 << 16];
	for (DWORD n = 0; ok;) {
		ok = ReadFile(out.tempfile, buf, sizeof buf, &n, nullptr);
		if (!ok || n == 0)
			break;
		DWORD done = 0;
		ok = WriteFile(h, buf, n, &done, nullptr) && done == n;
	}
	ok = ok && FlushFileBuffers(h);
	return CloseHandle(h) && ok;
}

// Another program may hold the old file for a moment (a second run
// replacing it, a virus scanner): the move is tried for about a second.
static bool movetemp(void)
{
	DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
	for (int tries = 0; tries < 50; tries++) {
		if (MoveFileExW(out.temp, out.final, how)) {
			out.tempactive = 0;
			return true;
		}
		DWORD err = GetLastError();
		if (err != ERROR_ACCESS_DENIED &&
		    err != ERROR_SHARING_VIOLATION)
			return false;
		Sleep(20);
	}
	return false;
}

// The replaced file's hidden, system and archive attributes.
static bool carryattributes(void)
{
	const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
	        FILE_ATTRIBUTE_ARCHIVE;
	FILE_BASIC_INFO basic = {};
	basic.FileAttributes = out.old.dwFileAttributes & kept;
	if (basic.FileAttributes == 0)
		basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
	return SetFileInformationByHandle(out.tempfile, FileBasicInfo, &basic,
	                                  sizeof basic);
}

// The new file takes the old one's place, if the path still names it; a
// move the target's place refuses (the file held open by another program)
// is done by writing in place.
static bool putinplace(void)
{
	if (!out.replacing)
		return movetemp();
	if (!stilltarget())
		return false;
	if (!carryattributes())
		return copyinplace();
	return movetemp() || copyinplace();
}

bool closeoutput(FILE *fh, bool ok)
{
	ok = fflush(fh) == 0 && !ferror(fh) && ok;
	ok = fclose(fh) == 0 && ok;
	if (out.tempfile == INVALID_HANDLE_VALUE)
		return ok;
	ok = ok && FlushFileBuffers(out.tempfile);
	ok = ok && putinplace();
	removetemp();
	ok = CloseHandle(out.tempfile) && ok;
	out.tempfile = INVALID_HANDLE_VALUE;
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
