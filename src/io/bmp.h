// 8-bit indexed BMP pictures, as every image viewer opens them.

#ifndef TOOLS_BMP_H
#define TOOLS_BMP_H

#include <cstdio>

// The lines of the programs that draw pictures.
static const char *const msgnotbmp =
        "Picture file exists and is not a BMP: no picture written";
static const char *const msgcreatepicture = "Could not create picture file";
static const char *const msgwritepicture = "Failure writing picture file";
static const char *const msgallocpicture =
        "Could not allocate memory for picture";

// Writes a w x h picture: pixels row by row from the top, one palette index
// each; palette 256 colours of red, green and blue, 8 bits each. False if a
// write fails.
bool writebmp(FILE *fh, const unsigned char *pixels, int w, int h,
              const unsigned char *palette);

// Writes a w x h picture of 24-bit colour: pixels row by row from the top,
// red, green and blue, 8 bits each. False if a write fails.
bool writebmp24(FILE *fh, const unsigned char *rgb, int w, int h);

// Whether the path may receive a picture: no file there yet, something
// that is not a regular file (a device, a pipe), an empty file, or a
// picture already (a file that starts with "BM"). Not a file that cannot
// be read.
bool mayreplacewithpicture(const char *path);

#endif
