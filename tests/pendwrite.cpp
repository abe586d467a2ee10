// Test fixture: writes each named output through the platform layer's
// batch (pendoutput, then commitoutputs whenever maxpending wait and at the
// end) and then prints a line for each, in the order of the names: "done
// NAME" or "failed NAME". Each output holds its name, 4096 times.
//
//   pendwrite NAME...

#include <cstdio>
#include <cstdlib>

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

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	bool *complete = static_cast<bool *>(calloc(size_t(argc), 1));
	if (!complete)
		return 1;
	for (int i = 1; i < argc; i++) {
		if (pendingoutputs() == maxpending)
			commit(complete);
		FILE *fh = openoutput(argv[i]);
		bool ok = fh != nullptr;
		for (int k = 0; ok && k < 4096; k++)
			ok = fputs(argv[i], fh) >= 0;
		size_t slot = pendingoutputs();
		if (fh && pendoutput(fh, ok))
			names[slot] = i;
	}
	commit(complete);
	for (int i = 1; i < argc; i++)
		printf("%s %s\n", complete[i] ? "done" : "failed", argv[i]);
	free(complete);
	return fflush(stdout) == 0 ? 0 : 1;
}
