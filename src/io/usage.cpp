/*
 * Compares a lone argument with fixed spellings; true tells the caller it was answered.
 */
#include "usage.h"

#include <cstring>

#include "stream.h"

bool helporversion(int argc, char **argv, void (*usage)(void),
                   const char *version)
{
	// The program's name counts too, so "--help" beside another argument gives 3 and is not
	// answered.
	if (argc != 2)
		return false;
	if (strcmp(argv[1], "--version") == 0) {
		putline(version);
		return true;
	}
	if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0) {
		usage();
		return true;
	}
	return false;
}
