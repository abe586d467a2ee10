// Frames of an MD2 model drawn from two sides, as 8-bit pictures.
//
// Every frame of a model is drawn at one scale into one picture size, both
// taken from the box of all its frames and the floor z = 0, so that frames
// can be compared and flipped through; or a frame at its own scale, from its
// own box. The left view looks from -y (the
// model's right side) along +y: x runs to the right, z up. The right view
// looks from +x (the front) along -x: y runs to the right, z up. A model
// coordinate a maps to the column coordinate origin + a * scale and z to
// the row coordinate floorrow - z * scale; a pixel is covered when its
// centre is, so that z = 0 is the top edge of the floor row.

#ifndef TOOLS_MD2_PICTURE_H
#define TOOLS_MD2_PICTURE_H

#include <cstddef>
#include <cstdint>

#include "model.h"

enum pictureresult {
	pictureok,
	picturenomemory,
	picturenotfinite // the frame has a vertex at infinity or NaN
};

struct picture {
	int w, h;
	unsigned char *pixels; // row by row from the top
	double *depth;
	size_t capacity; // pixels the two buffers hold
	double scale;    // pixels per model unit, one of 1, 1.25, 1.5, 1.75
	                 // times a power of two
	int floorrow;
	int top, bottom;  // the rows of the views
	int x0[2], x1[2]; // each view's columns, x0 <= column < x1
	double origin[2]; // the column coordinate of across coordinate 0
	int namewidth;    // room for the longest frame label
};

// Plans the pictures of a model with frames and vertices: the scale and the
// size from the frames that lie at a finite place, and the buffers. Where
// `only` is a frame (not -1), from that frame alone: drawn at its own scale.
// The picture is one zeroed or planned before, whose buffers are reused
// where they are large enough.
enum pictureresult planpicture(const struct model *m, int32_t only,
                               struct picture *pic);

// Whether every vertex of frame f is finite, so that it can be drawn.
bool drawable(const struct model *m, int32_t f);

// Draws frame f (its triangles checked) into the planned picture.
enum pictureresult drawpicture(const struct model *m, int32_t f,
                               struct picture *pic);

void freepicture(struct picture *pic);

// The colours the picture's indices stand for, 8 bits each.
void picturepalette(unsigned char palette[768]);

#endif
