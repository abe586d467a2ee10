// What the programs need of the operating system beyond the C library.
// posix.cpp and windows.cpp implement it, one per OS; nothing else in the
// programs depends on which one it runs on.

#ifndef TOOLS_PLATFORM_H
#define TOOLS_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Called first in main. Catches the signals that would end the run, so that
// they remove a temporary output first, and ignores SIGPIPE and SIGXFSZ, so
// that a closed pipe or a file size limit is a failed write to report. A
// signal the program was started with ignored stays ignored. On Windows the
// arguments become UTF-8, from the wide command line with file-name patterns
// expanded.
void initprogram(int *argc, char ***argv);

// Opens a file to read as raw bytes. Null if it cannot be opened or is a
// directory (errno says why).
FILE *openinput(const char *path);

// Whether the stream can seek: a file, not a pipe or a terminal.
bool canseek(FILE *fh);

// Seek and position in 64 bits on every build. False, or -1, on failure.
bool seek64(FILE *fh, int64_t off, int whence);
int64_t tell64(FILE *fh);

// Whether the path leads to an existing regular file (links followed).
bool isregularfile(const char *path);

// Whether two paths lead to one existing file (device and inode; on Windows
// volume and file index), however they are spelled.
bool samepath(const char *a, const char *b);

// A block to hold a whole file or a model's grid of n bytes (n may be 0),
// aligned for fast reads and writes, a large one in the system's large
// pages where it has them; null if it cannot be had. Release it with
// freefile.
void *allocfile(size_t n);
void freefile(void *p);

// Opens the output for writing as raw bytes. It may be written wherever a
// plain create-or-truncate open ("wb") of the path would succeed, and fails
// (null, nothing touched) wherever that open fails. An existing regular file
// is replaced whole only at closeoutput; anything else (a device, a pipe, a
// descriptor path, a file with other links; on Windows also a file another
// program holds without delete sharing) is written in place, emptied first.
// Which of the two is decided here, before anything is written. Where
// descriptors run short, errno is EMFILE (or ENFILE), so that a caller can
// commit pending outputs and try again, or say "Too many open files".
FILE *openoutput(const char *path);

// Finishes the output that openoutput opened: flushes and closes it,
// checking both, since a write error may only surface there; `ok` says
// whether every earlier write succeeded. Only then does the new file take
// the place of the old; on any failure the old file stays as it was. True
// if the output is complete.
bool closeoutput(FILE *fh, bool ok);

// Like closeoutput, but the last steps (the flush to the disk and the
// naming) wait for commitoutputs, so that the outputs of a batch share one
// flush. False if the output failed here (or maxpending already wait); it
// then leaves nothing behind and takes no place among the pending. An
// output written in place is complete here.
bool pendoutput(FILE *fh, bool ok);

// The outputs that wait for commitoutputs. A new file holds a descriptor,
// one that replaces another two, and the outputs of one directory share
// its descriptor; one written in place holds none. A run that makes many
// commits whenever as many wait as pendinglimit allows.
enum { maxpending = 64 };
size_t pendingoutputs(void);

// How many outputs may wait for commitoutputs at once while `reserve`
// other descriptors (inputs, a definitions file) stay free: from the
// descriptor limit (RLIMIT_NOFILE; on Windows the C runtime's stream
// limit), at least 1 and at most maxpending.
size_t pendinglimit(int reserve);

// Flushes every pending output to the disk, then gives each its place, in
// the order they were pended; done[i] says whether the i-th is complete in
// its place. done may be null when nothing waits.
void commitoutputs(bool *done);

// Whether argument i of main came from a file-name pattern that the
// program expanded itself (Windows); never on POSIX, where the shell does.
// An argument that stands between two patterns counts as from one, and so
// does a pattern that matched nothing and stayed as it was.
bool fromwildcard(int i);

// Writes n bytes of UTF-8 text to standard output. On a Windows console the
// text is shown in Unicode, whatever the console's code page; anywhere else
// (a file, a pipe) the bytes go out as they are, through stdout.
void writeout(const char *text, size_t n);

// Whether the stream is a terminal (on Windows a console), where a person
// reads it as it comes.
bool isterminal(FILE *fh);

// Whether everything printed on standard output reached it.
bool stdoutok(void);

// ------------------------------------------------- identities of inputs

// What tells one file from another: device and inode (on Windows volume
// and file index). A run takes its inputs' once and compares later paths
// with them, without asking for the inputs again.
struct fileid {
	uint64_t volume, index;
};

// The identity of the file a path leads to, links followed; false where
// there is none.
bool pathid(const char *path, struct fileid *id);

// The identity of the file an open stream reads.
bool streamid(FILE *fh, struct fileid *id);

// Whether the path leads to a directory (links followed).
bool isdirectory(const char *path);

// Whether c separates the parts of a path: '/', and on Windows '\\' too.
bool isseparator(char c);

#endif
