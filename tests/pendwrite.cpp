// Test fixture: writes each named output through the platform layer's
// batch (pendoutput, then commitoutputs whenever maxpending wait and at the
// end) and prints a line for each, in the order of the names: "done NAME"
// or "failed NAME". Each output holds its name, 4096 times.
//
//   pendwrite NAME...

#include <cstdio>
#include <cstring>

#include "../src/platform/platform.h"

static int names[maxpending]; // the argument each pending output is for

static void commit(char **argv)
{
	bool done[maxpending];
	size_t n = pendingoutputs();
	commitoutputs(done);
	for (size_t i = 0; i < n; i++)
		printf("%s %s\n", done[i] ? "done" : "failed", argv[names[i]]);
}

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);
	for (int i = 1; i < argc; i++) {
		if (pendingoutputs() == maxpending)
			commit(argv);
		FILE *fh = openoutput(argv[i]);
		bool ok = fh != nullptr;
		for (int k = 0; ok && k < 4096; k++)
			ok = fputs(argv[i], fh) >= 0;
		size_t slot = pendingoutputs();
		if (fh && pendoutput(fh, ok))
			names[slot] = i;
		else {
			commit(argv); // the lines stay in the order of the
			              // names
			printf("failed %s\n", argv[i]);
		}
	}
	commit(argv);
	return fflush(stdout) == 0 ? 0 : 1;
}
