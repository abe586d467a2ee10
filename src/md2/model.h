// MD2 models as md2info reads them: the header checked first (identifier,
// version, no negative count, the frames inside the file), then the file
// loaded whole. A vertex of a frame is its packed x, y and z bytes times
// the frame's scale plus its translation, in single precision, as
// FRAMENUDGE's offset adds to the translation.

#ifndef TOOLS_MD2_MODEL_H
#define TOOLS_MD2_MODEL_H

#include <cstdint>

#include "md2.h"

// The lines of a model that cannot be read.
static const char *const msgopen = "Could not open model";
static const char *const msgread = "Could not read model";
static const char *const msgnotmd2 = "Not an MD2 file";
static const char *const msgframes = "Frames lie outside the file";
static const char *const msgframesize = "Frame size too small for its vertices";
static const char *const msgskins = "Skins lie outside the file";
static const char *const msgtriangles = "Triangles lie outside the file";
static const char *const msgvertex = "Triangle names a vertex the model lacks";
static const char *const msgmodelalloc = "Could not allocate memory for model";

// One model, loaded whole, and what its header says.
struct model {
	unsigned char *data;
	int64_t len;
	int32_t version, skinwidth, skinheight, framesize, skins, vertices;
	int32_t texcoords, triangles, glcommands, frames;
	int32_t ofsskins, ofsframes, ofstriangles;
};

// A frame's box. A coordinate that is NaN in any vertex is NaN at both
// corners, so the box does not depend on the order of the vertices.
struct box {
	float lo[3], hi[3];
};

// Checks the header, then loads the whole file; the message of a failure,
// or null with m filled (release m->data with freefile). A file that is not
// a model is refused before more than its header is read.
const char *loadmodel(const char *name, struct model *m);

// Every skin name inside the file; the message of a failure, or null.
const char *checkskins(const struct model *m);

// Every triangle inside the file and naming vertices the model has; the
// message of a failure, or null.
const char *checktriangles(const struct model *m);

// The three vertex indices of triangle t.
void triangle(const struct model *m, int32_t t, int32_t v[3]);

// Vertex v of frame f.
void vertex(const struct model *m, int32_t f, int32_t v, float p[3]);

// Whether every corner of the box is finite: a frame with a coordinate at
// infinity or NaN lies at no finite place.
bool boxfinite(const struct box *b);

// What moving a frame along z depends on: its translation's z and its
// lowest and highest packed z byte times its scale's z, each in single
// precision. Its lowest z is the lower of the two products plus the
// translation.
struct zparts {
	float translation, scaled[2];
};

// The box of frame f's vertices (all zero for a model without vertices)
// and, where z is not null, its z parts.
struct box framebox(const struct model *m, int32_t f, struct zparts *z);

// The lowest z of a frame once FRAMENUDGE has added the offset to its
// translation (one single-precision addition, then each vertex's).
float nudgedlow(const struct zparts *z, float offset);

// The name of frame f, up to its first NUL: printable ASCII other than the
// blank as it is, every other byte as '?'. Its length. The listing's lines,
// the animations and the pictures' labels all name frames by it.
int framename(const struct model *m, int32_t f, char name[17]);

// The animation that starts at frame `first`: a run of frames whose names
// differ only in their trailing digits, numbered one after the other
// ("pain101" to "pain104"; "pain201" starts the next). Its name is the
// first frame's name without its trailing digits, with all but the last two
// of them where it has three or more ("pain1"); "-" where nothing is left
// but digits. The run's last frame.
int32_t animationrun(const struct model *m, int32_t first, char name[17]);

// The 64 bytes of skin s's name.
const unsigned char *skinfield(const struct model *m, int32_t s);

#endif
