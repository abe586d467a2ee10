// Names as the programs' lines show them, the same in every layer: a name
// from the command line or a file may hold any byte.

#ifndef TOOLS_BASE_NAMES_H
#define TOOLS_BASE_NAMES_H

// A name as a line shows it: as it is, or, where it holds a control
// character, with each control character written as \n, \t or \xNN and
// each backslash as \\, so that no name can break a line in two or forge
// one. The text lasts until four more calls.
const char *escaped(const char *name);

#endif
