// The KVX voxel model, as the game engines load it: its limits, and a
// writer that takes the model slice by slice.
//
// The file, little-endian: int32 numbytes (the bytes after it up to the
// palette); int32 xsiz, ysiz, zsiz; int32 xpivot, ypivot, zpivot (voxels
// times 256); int32 xoffset[xsiz + 1], counted from byte 28; uint16
// xyoffset[xsiz][ysiz + 1], counted from its plane's xoffset; the slabs
// (byte ztop, byte zleng, byte face bits, zleng colours); the palette.
// Only the surface voxels are stored: those with one of their six
// neighbours empty or outside the model. A slab is a run of them one above
// the other, with the faces its voxels show.

#ifndef TOOLS_KVX_KVX_H
#define TOOLS_KVX_KVX_H

#include <cstdint>
#include <cstdio>

enum {
	kvxmaxx = 256,
	kvxmaxy = 256,
	kvxmaxz = 255,
	kvxempty = 255,      // the colour index of empty space
	kvxmaxplane = 65535, // the reach of a plane's 16-bit column offsets
	kvxpalettesize = 768
};

// The face bits of a slab.
enum {
	kvxfaceminusx = 1,
	kvxfaceplusx = 2,
	kvxfaceminusy = 4,
	kvxfaceplusy = 8,
	kvxfaceminusz = 16, // the top
	kvxfaceplusz = 32   // the bottom
};

// A model as slices: slice x holds ysiz columns of zsiz voxels, voxel
// (y, z) at byte y * zsiz + z, z growing downwards; kvxempty is no voxel.
// Slices that are the same pointer within one model have the same bytes,
// so that their planes are built once.
struct kvxgrid {
	int xsiz, ysiz, zsiz;
	const unsigned char *(*slice)(const void *ctx, int x);
	const void *ctx;
};

// What kvxmeasure finds: each plane's size, the voxels stored, and the
// largest plane.
struct kvxlayout {
	uint32_t planesize[kvxmaxx];
	long long voxels;
	long largest;
	int largestx;
};

// Builds every plane once; false where one passes kvxmaxplane bytes
// (l->largest and l->largestx then say which). Sizes within the limits
// above.
bool kvxmeasure(const struct kvxgrid *g, struct kvxlayout *l);

// Writes the model that kvxmeasure measured, its slices unchanged since:
// header, offsets, slabs and the 768-byte palette. False if a write fails.
bool kvxwrite(FILE *fh, const struct kvxgrid *g, const struct kvxlayout *l,
              const int32_t pivot[3], const unsigned char *palette);

// The pivot in 1/256 voxel: the centre, halves kept; with bottom, the
// bottom centre.
void kvxdefaultpivot(int xsiz, int ysiz, int zsiz, bool bottom,
                     int32_t pivot[3]);

// "x,y,z" in voxels, decimals allowed ("12", "-3.5", ".25"; no exponent),
// to 1/256 voxel, rounded to nearest, halves away from zero. False if it
// is not three such numbers; *inrange false if one lies 8388608 voxels or
// more from 0.
bool kvxparsepivot(const char *text, int32_t pivot[3], bool *inrange);

#endif
