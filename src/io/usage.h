// The help and version requests that artinfo and md2info answer alike.

#ifndef TOOLS_USAGE_H
#define TOOLS_USAGE_H

// Whether the one argument asks for the help (--help, or /? as cmd users
// ask for it, on every platform) or the version (--version); the answer is
// then printed: the usage lines, which `usage` prints, or the version line.
bool helporversion(int argc, char **argv, void (*usage)(void),
                   const char *version);

#endif
