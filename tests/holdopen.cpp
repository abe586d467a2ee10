// Test fixture for Windows: holds a file open, with full sharing, as another
// program (a viewer, an editor) would, until its standard input ends.
//
//   holdopen FILE

#include <cstdio>

#include <windows.h>

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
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
