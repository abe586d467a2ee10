// Test fixture: writes each named output through the platform layer's
// batch (pendoutput, then commitoutputs whenever as many wait as
// pendinglimit allows, and at the end) and then prints a line for each, in
// the order of the names: "done NAME", "failed NAME", or, where the
// descriptors ran short even after a commit, "failed NAME: Too many open
// files". Each output holds its name, 4096 times. With -w, the last
// commit waits: "pending" is printed, then a line is read from standard
// input, so that a test can change the names meanwhile.
//
//   pendwrite [-w] NAME...

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../src/platform/platform.h"

static int names[maxpending]; // the argument each pending output is for

static void commit(bool *complete)
{
	bool done[maxpending];
	size_t n = pendingoutputs();
	commitoutputs(done);
	for (size_t i = 0; i < n; i++)
		complete[names[i]] = done[i];
}

static bool shortofdescriptors(void)
{
	return errno == EMFILE || errno == ENFILE;
}

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	bool *complete = static_cast<bool *>(calloc(size_t(argc), 1));
	bool *short_ = static_cast<bool *>(calloc(size_t(argc), 1));
	if (!complete || !short_)
		return 1;
	size_t limit = pendinglimit(0);
	bool wait = argc > 1 && strcmp(argv[1], "-w") == 0;
	for (int i = wait ? 2 : 1; i < argc; i++) {
		if (pendingoutputs() >= limit)
			commit(complete);
		FILE *fh = openoutput(argv[i]);
		if (!fh && shortofdescriptors() && pendingoutputs() > 0) {
			commit(complete);
			fh = openoutput(argv[i]);
		}
		short_[i] = !fh && shortofdescriptors();
		bool ok = fh != nullptr;
		for (int k = 0; ok && k < 4096; k++)
			ok = fputs(argv[i], fh) >= 0;
		size_t slot = pendingoutputs();
		if (fh && pendoutput(fh, ok))
			names[slot] = i;
	}
	if (wait) {
		puts("pending");
		(void)fflush(stdout);
		int c = getchar();
		while (c != EOF && c != '\n')
			c = getchar();
	}
	commit(complete);
	for (int i = wait ? 2 : 1; i < argc; i++)
		printf("%s %s%s\n", complete[i] ? "done" : "failed", argv[i],
		       short_[i] ? ": Too many open files" : "");
	free(complete);
	free(short_);
	return fflush(stdout) == 0 ? 0 : 1;
}
