// Voxel models in the two files called VOX: the classic VOX that tilestack
// writes (three int32 sizes, the voxels, a 768-byte 6-bit palette, nothing
// else) and the MagicaVoxel .vox of the voxel editors (chunks, one or more
// models, a scene graph that places them, an 8-bit palette).
//
// Every model here is a grid in KVX axes, as the game draws it: x the
// slice, y the column, z the row from the top, voxel (x, y, z) at byte
// (x * ysiz + y) * zsiz + z, voxgridempty for no voxel. A .vox stands with
// its z axis up and is turned into these axes half a turn about x: KVX
// x = .vox x, KVX y = .vox y reversed, KVX z = .vox z reversed. That is a
// turn, never a mirror, so a model keeps its handedness; goxel, which reads
// both formats, shows a model and its KVX the same way round.

#ifndef TOOLS_VOX_VOX_H
#define TOOLS_VOX_VOX_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
	voxgridmaxx = 256,
	voxgridmaxy = 256,
	voxgridmaxz = 255,
	voxgridempty = 255,
	voxmaxside = 256,     // a .vox model's size along each axis
	voxwhysize = 160,     // room for a fault's text
	voxmaxmodels = 65536, // models, nodes and layers a file may hold
};

struct voxgrid {
	int xsiz, ysiz, zsiz;
	unsigned char *voxels; // from allocfile
};

// ------------------------------------------------------------ classic VOX

// Whether a file of `length` bytes that starts with `head` (its first 12
// bytes) is a classic VOX: three sizes of 0 or more whose product and the
// palette make up the length exactly.
bool isclassicvox(const unsigned char *head, int64_t length);

// Reads the classic VOX: its grid (index 255 empty, as tilestack keeps
// the tile's) and its 768 palette bytes. False with the fault in why.
bool readclassicvox(FILE *fh, struct voxgrid *g, unsigned char *palette,
                    char *why);

// ----------------------------------------------------------- .vox reading

// One SIZE and XYZI pair, in file order.
struct voxmodel {
	int32_t size[3];
	int32_t count; // XYZI records
	int64_t at;    // where its records start in the file
};

// One place of a model in the scene: the matrix and translation that take
// a voxel, counted from its model's centre (size / 2, rounded down), to
// scene coordinates; the box it fills there.
struct voxplace {
	int model;
	int rotation; // the _r byte of the whole way down, 4 for none
	int m[3][3];
	int64_t t[3];
	int64_t lo[3], hi[3];
	bool hidden; // by a node or a layer on the way down
	char name[64];
};

struct voxfile {
	int version;
	struct voxmodel *models;
	int nmodels;
	struct voxplace *places;
	int nplaces;
	bool scene; // placed by a scene graph (else each model at the origin)
	unsigned char rgba[1024];
	bool haspalette;
};

// Reads the chunks of a .vox (the stream at its start, the file `length`
// bytes long): the models' sizes and where their voxels lie, the scene, the
// palette (the editor's default where the file has none). False with the
// fault in why.
bool readvox(FILE *fh, int64_t length, struct voxfile *v, char *why);
void freevox(struct voxfile *v);

// The box of the visible places, or with model >= 0 of that model alone,
// unplaced; false if nothing is visible.
bool voxbox(const struct voxfile *v, int model, int64_t lo[3], int64_t hi[3]);

// Puts the voxels of the visible places (or of model `model` alone) into
// g, whose sizes the box gives: each voxel holds its .vox colour index
// minus 1 (0 to 254), so that index k is the palette's record k. A later
// place covers an earlier one. False with the fault in why.
bool voxplacevoxels(FILE *fh, const struct voxfile *v, int model,
                    const int64_t lo[3], const int64_t hi[3], struct voxgrid *g,
                    char *why);

// ----------------------------------------------------------- .vox writing

// Writes the grid as a .vox of version 150, one model (SIZE, XYZI, RGBA):
// grid index i is .vox colour i + 1, record i of the palette, `rgb` 256
// colours of 8-bit red, green and blue; `count` the grid's voxels. False
// if a write fails.
bool writevox(FILE *fh, const struct voxgrid *g, const unsigned char *rgb,
              long long count);

// The grid's voxels.
long long countvoxels(const struct voxgrid *g);

#endif
