// MD2 models as md2info reads them: loaded whole, every count and offset
// checked against the file's length before it is followed. A vertex of a
// frame is its packed x, y and z bytes times the frame's scale plus its
// translation, in single precision, as FRAMENUDGE's offset adds to the
// translation.

#ifndef TOOLS_MD2_MODEL_H
#define TOOLS_MD2_MODEL_H

#include <cstdint>

// The lines of a model that cannot be read.
static const char *const msgopen = "Could not open model";
static const char *const msgread = "Could not read model";
static const char *const msgnotmd2 = "Not an MD2 file";
static const char *const msgframes = "Frames lie outside the file";
static const char *const msgframesize = "Frame size too small for its vertices";
static const char *const msgtriangles = "Triangles lie outside the file";
static const char *const msgvertex = "Triangle names a vertex the model lacks";
static const char *const msgmodelalloc = "Could not allocate memory for model";

enum {
	headersize = 68,
	framehead = 40 // scale, translation, name
};

// One model, loaded whole, and what its header says.
struct model {
	unsigned char *data;
	int64_t len;
	int32_t version, skinwidth, skinheight, framesize, skins, vertices;
	int32_t texcoords, triangles, glcommands, frames;
	int32_t ofsframes, ofstriangles;
};

// A frame's box.
struct box {
	float lo[3], hi[3];
};

// Loads the whole file and checks its header and frames; the message of a
// failure, or null with m filled (release m->data with freefile).
const char *loadmodel(const char *name, struct model *m);

// Every triangle inside the file and naming vertices the model has; the
// message of a failure, or null.
const char *checktriangles(const struct model *m);

// Vertex v of frame f.
void vertex(const struct model *m, int32_t f, int32_t v, float p[3]);

struct box framebox(const struct model *m, int32_t f);

// The lowest z of all frames, and the frame it is in.
float lowestz(const struct model *m, int32_t *frame);

#endif
