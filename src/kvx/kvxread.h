// Reading a KVX back as a model: the voxels of its first level of detail,
// its pivot and its palette, with the inside that the file leaves out
// filled in, so that the model is solid again.

#ifndef TOOLS_KVX_KVXREAD_H
#define TOOLS_KVX_KVXREAD_H

#include <cstdint>
#include <cstdio>

enum { kvxreadwhysize = 160 }; // room for a fault's text

// A model in the axes of the file: voxel (x, y, z) at byte
// (x * ysiz + y) * zsiz + z, z growing downwards, 255 empty.
struct kvxmodel {
	int xsiz, ysiz, zsiz;
	int32_t pivot[3];
	unsigned char *voxels; // from allocfile
	unsigned char palette[768];
};

// Whether a file of `length` bytes that starts with `head` (its first 28
// bytes) is a KVX: a numbytes that leaves room for the palette after it,
// and sizes a KVX may have.
bool iskvx(const unsigned char *head, int64_t length);

// Reads the KVX from its start. Within a column, the voxels between a slab
// whose bottom face is hidden and the next slab (or the column's end) are
// the inside: solid, in the colour of the voxel above them. False with the
// fault in why.
bool kvxread(FILE *fh, int64_t length, struct kvxmodel *m, char *why);

#endif
