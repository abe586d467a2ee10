// A frame of an MD2 model drawn from two sides, as an 8-bit picture.

#ifndef TOOLS_MD2_PICTURE_H
#define TOOLS_MD2_PICTURE_H

#include <cstdint>

#include "model.h"

// The picture: two views side by side at one scale, along y (x across, z
// up) and along x (y across, z up), with a depth buffer each.
struct picture {
	int w, h;
	unsigned char *pixels;
	float *depth;
	float scale, z0; // z0: the z of the top row
	float left[2];   // the across coordinate at each view's left edge
	int x0[2];       // each view's first column
};

// False if the frame cannot be drawn: pic->pixels then says whether for
// want of memory (null) or because the frame lies at no finite place.
bool buildpicture(const struct model *m, int32_t f, struct picture *pic);

// The colours the picture's indices stand for, 8 bits each.
void picturepalette(unsigned char palette[768]);

#endif
