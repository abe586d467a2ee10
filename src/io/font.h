// A small bitmap font for the words and numbers drawn into pictures (the
// sheet's labels, md2info's): 5 x 7 pixel glyphs for printable ASCII, with
// descenders two rows below the baseline; any other byte is drawn as "?".

#ifndef TOOLS_FONT_H
#define TOOLS_FONT_H

#include <cstddef>

enum {
	glyphwidth = 5,
	glyphheight = 7,  // from the top to the baseline
	glyphrows = 9,    // and the two rows of the descenders under it
	glyphadvance = 6, // a column of space after each glyph
	textline = 9      // a line's height: the descenders' rows are its gap
};

// Whether pixel (x, y) of the character's glyph is set, (0, 0) at the top
// left; false outside the glyph.
bool glyphpixel(char c, int x, int y);

// Width and height in pixels of one line of text drawn `size` times as
// large as the font (the space after the last glyph not counted; the
// height is to the baseline).
int textwidth(const char *text, int size);
int textheight(int size);

// Draws one line of text into a picture of w x h pixels, stored row by row
// from the top, `depth` bytes a pixel: each set pixel of each glyph becomes
// a size x size square of `colour` (depth bytes), with the glyphs' top left
// corner at (x, y). What falls outside the picture is not drawn.
void drawtext(unsigned char *pixels, int w, int h, int depth, int x, int y,
              int size, const char *text, const unsigned char *colour);

#endif
