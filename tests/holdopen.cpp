// Test fixture for Windows: holds a file open, as another program (a
// viewer, an editor) would, until its standard input ends: with full
// sharing, or with "nodelete" without delete sharing, so that the file can
// be written but neither removed nor renamed over.
//
//   holdopen FILE [nodelete]

#include <cstdio>
#include <cstring>

#include <windows.h>

int main(int argc, char **argv)
{
	if (argc < 2 || argc > 3)
		return 2;
	DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	if (argc == 3 && strcmp(argv[2], "nodelete") == 0)
		share = FILE_SHARE_READ | FILE_SHARE_WRITE;
	HANDLE h = CreateFileA(argv[1], GENERIC_READ, share, nullptr,
	                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return 1;
	puts("open");
	(void)fflush(stdout);
	while (getchar() != EOF)
		continue;
	CloseHandle(h);
	return 0;
}
