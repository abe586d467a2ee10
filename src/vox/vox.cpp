// The classic VOX and the MagicaVoxel .vox: reading them into a grid in
// KVX axes, and writing a grid as a .vox. See vox.h for the axes.
//
// A .vox is read in two passes over the file, so that memory holds the
// grid and the scene, never the voxel records (4 bytes a voxel, four times
// the grid for a full model): the first reads the chunks and the scene and
// notes where each model's records lie, the second places the records.

#include "vox.h"

#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"
#include "../platform/platform.h"

static const char *const msgread = "Failure reading the file";
static const char *const msgalloc = "Could not allocate memory for the model";
static const char *const fmtclassiclarge =
        "Model is %dx%dx%d, larger than a KVX holds (256 x 256 x 255)";
static const char *const fmtversion = ".vox version %d, not 150 or 200";
static const char *const msgnomain = "No MAIN chunk after the header";
static const char *const fmtpastfile =
        "Chunk %s at byte %lld runs past the end of the file";
static const char *const fmtpastparent =
        "Chunk %s at byte %lld runs past the end of MAIN";
static const char *const fmtnegative =
        "Chunk %s at byte %lld has a negative size";
static const char *const fmtnested =
        "Chunk %s at byte %lld holds chunks, which only MAIN may";
static const char *const fmtshort =
        "Chunk %s at byte %lld is too short for its fields";
static const char *const fmtbignode =
        "Chunk %s at byte %lld is larger than the 1 MB a scene node may be";
static const char *const fmtmodelsize =
        "Model %d is %dx%dx%d; a .vox model is 1 to 256 each way";
static const char *const fmtnoxyzi = "Model %d has a SIZE and no XYZI";
static const char *const fmtnosize = "XYZI at byte %lld has no SIZE before it";
static const char *const fmtrecords =
        "Model %d claims %lld voxels, more than its XYZI chunk holds";
static const char *const fmtplaces =
        "Model %d claims %lld voxels, more than its %dx%dx%d places";
static const char *const msgnomodel = "File holds no model";
static const char *const msgtoomany =
        "File holds more than 65536 models, nodes or layers";
static const char *const msgchunks = "File holds more than 1048576 chunks";
static const char *const msgshortpalette =
        "RGBA chunk holds fewer than 256 colours";
static const char *const fmtdict =
        "Node %d has a DICT that runs past its chunk";
static const char *const fmtrotation = "Node %d has rotation %s, no rotation";
static const char *const fmttranslation =
        "Node %d has translation %s, not three integers from -1000000 to "
        "1000000";
static const char *const fmttwice = "Node id %d appears twice";
static const char *const msgnoroot = "Scene graph has no transform node 0";
static const char *const fmtmissing =
        "Node %d names node %d, which the file does not hold";
static const char *const fmtkind =
        "Node %d names node %d, which is not the kind of node it needs";
static const char *const fmtreached =
        "Node %d is reached twice: the scene graph has a loop or a shared "
        "node";
static const char *const fmtnomodel =
        "Node %d names model %d, which the file does not hold";
static const char *const fmtoutside =
        "Model %d has a voxel at %d,%d,%d, outside its %dx%dx%d";
static const char *const fmtplaced =
        "Scene places %lld voxels, past the 66846720 a run reads (models "
        "placed again count again)";
static const char *const fmtcolourzero =
        "Model %d has a voxel of colour 0, which means no voxel";

enum {
	maxnodechunk = 1 << 20,
	maxchildren = 1 << 20, // children of all groups together
	maxchunks = 1 << 20,
	maxtranslation = 1000000,
	norotation = 4,      // _r absent: rows 0, 1, 2, all positive
	recordblock = 16384, // records read or written at once (64 KiB)
	fillpiece = 65536,   // bytes of the grid filled at once
	skipread = 1 << 16,  // the farthest a read goes forward without a seek
};

// Four times the places of the largest grid: the most voxel records the
// scene may place, each model counted as often as it is placed.
static const long long maxplaced =
        4LL * voxgridmaxx * voxgridmaxy * voxgridmaxz;

enum { nodetransform, nodegroup, nodeshape, nodelayer };

// The editor's palette for files without RGBA: word k (0xAABBGGRR) is the
// colour of index k.
static const uint32_t defaultpalette[256] = {
        0x00000000, 0xffffffff, 0xffccffff, 0xff99ffff, 0xff66ffff, 0xff33ffff,
        0xff00ffff, 0xffffccff, 0xffccccff, 0xff99ccff, 0xff66ccff, 0xff33ccff,
        0xff00ccff, 0xffff99ff, 0xffcc99ff, 0xff9999ff, 0xff6699ff, 0xff3399ff,
        0xff0099ff, 0xffff66ff, 0xffcc66ff, 0xff9966ff, 0xff6666ff, 0xff3366ff,
        0xff0066ff, 0xffff33ff, 0xffcc33ff, 0xff9933ff, 0xff6633ff, 0xff3333ff,
        0xff0033ff, 0xffff00ff, 0xffcc00ff, 0xff9900ff, 0xff6600ff, 0xff3300ff,
        0xff0000ff, 0xffffffcc, 0xffccffcc, 0xff99ffcc, 0xff66ffcc, 0xff33ffcc,
        0xff00ffcc, 0xffffcccc, 0xffcccccc, 0xff99cccc, 0xff66cccc, 0xff33cccc,
        0xff00cccc, 0xffff99cc, 0xffcc99cc, 0xff9999cc, 0xff6699cc, 0xff3399cc,
        0xff0099cc, 0xffff66cc, 0xffcc66cc, 0xff9966cc, 0xff6666cc, 0xff3366cc,
        0xff0066cc, 0xffff33cc, 0xffcc33cc, 0xff9933cc, 0xff6633cc, 0xff3333cc,
        0xff0033cc, 0xffff00cc, 0xffcc00cc, 0xff9900cc, 0xff6600cc, 0xff3300cc,
        0xff0000cc, 0xffffff99, 0xffccff99, 0xff99ff99, 0xff66ff99, 0xff33ff99,
        0xff00ff99, 0xffffcc99, 0xffcccc99, 0xff99cc99, 0xff66cc99, 0xff33cc99,
        0xff00cc99, 0xffff9999, 0xffcc9999, 0xff999999, 0xff669999, 0xff339999,
        0xff009999, 0xffff6699, 0xffcc6699, 0xff996699, 0xff666699, 0xff336699,
        0xff006699, 0xffff3399, 0xffcc3399, 0xff993399, 0xff663399, 0xff333399,
        0xff003399, 0xffff0099, 0xffcc0099, 0xff990099, 0xff660099, 0xff330099,
        0xff000099, 0xffffff66, 0xffccff66, 0xff99ff66, 0xff66ff66, 0xff33ff66,
        0xff00ff66, 0xffffcc66, 0xffcccc66, 0xff99cc66, 0xff66cc66, 0xff33cc66,
        0xff00cc66, 0xffff9966, 0xffcc9966, 0xff999966, 0xff669966, 0xff339966,
        0xff009966, 0xffff6666, 0xffcc6666, 0xff996666, 0xff666666, 0xff336666,
        0xff006666, 0xffff3366, 0xffcc3366, 0xff993366, 0xff663366, 0xff333366,
        0xff003366, 0xffff0066, 0xffcc0066, 0xff990066, 0xff660066, 0xff330066,
        0xff000066, 0xffffff33, 0xffccff33, 0xff99ff33, 0xff66ff33, 0xff33ff33,
        0xff00ff33, 0xffffcc33, 0xffcccc33, 0xff99cc33, 0xff66cc33, 0xff33cc33,
        0xff00cc33, 0xffff9933, 0xffcc9933, 0xff999933, 0xff669933, 0xff339933,
        0xff009933, 0xffff6633, 0xffcc6633, 0xff996633, 0xff666633, 0xff336633,
        0xff006633, 0xffff3333, 0xffcc3333, 0xff993333, 0xff663333, 0xff333333,
        0xff003333, 0xffff0033, 0xffcc0033, 0xff990033, 0xff660033, 0xff330033,
        0xff000033, 0xffffff00, 0xffccff00, 0xff99ff00, 0xff66ff00, 0xff33ff00,
        0xff00ff00, 0xffffcc00, 0xffcccc00, 0xff99cc00, 0xff66cc00, 0xff33cc00,
        0xff00cc00, 0xffff9900, 0xffcc9900, 0xff999900, 0xff669900, 0xff339900,
        0xff009900, 0xffff6600, 0xffcc6600, 0xff996600, 0xff666600, 0xff336600,
        0xff006600, 0xffff3300, 0xffcc3300, 0xff993300, 0xff663300, 0xff333300,
        0xff003300, 0xffff0000, 0xffcc0000, 0xff990000, 0xff660000, 0xff330000,
        0xff0000ee, 0xff0000dd, 0xff0000bb, 0xff0000aa, 0xff000088, 0xff000077,
        0xff000055, 0xff000044, 0xff000022, 0xff000011, 0xff00ee00, 0xff00dd00,
        0xff00bb00, 0xff00aa00, 0xff008800, 0xff007700, 0xff005500, 0xff004400,
        0xff002200, 0xff001100, 0xffee0000, 0xffdd0000, 0xffbb0000, 0xffaa0000,
        0xff880000, 0xff770000, 0xff550000, 0xff440000, 0xff220000, 0xff110000,
        0xffeeeeee, 0xffdddddd, 0xffbbbbbb, 0xffaaaaaa, 0xff888888, 0xff777777,
        0xff555555, 0xff444444, 0xff222222, 0xff111111,
};

// A node of the scene graph, or a layer.
struct node {
	int32_t id;
	int kind;
	bool hidden;
	int32_t child; // a transform's child, a shape's model
	int32_t layer;
	int rotation;
	int32_t t[3];
	int32_t first, count; // a group's children in the pool
	char name[64];
};

// What the first pass gathers.
struct scan {
	FILE *fh;
	int64_t length;
	struct voxfile *v;
	char *why;
	struct node *nodes;
	int nnodes, capnodes;
	int32_t *pool;
	int npool, cappool;
	int capmodels, capplaces;
	bool pendingsize;
	unsigned char *chunk; // a scene chunk's content
	int64_t pos;          // where the stream stands
};

// ------------------------------------------------------------ classic VOX

bool isclassicvox(const unsigned char *head, int64_t length)
{
	int64_t d = readle32(head), w = readle32(head + 4),
	        h = readle32(head + 8);
	if (d < 0 || w < 0 || h < 0 || d > voxmaxside || w > voxmaxside ||
	    h > voxmaxside)
		return false;
	return 12 + d * w * h + 768 == length;
}

bool readclassicvox(FILE *fh, struct voxgrid *g, unsigned char *palette,
                    char *why)
{
	unsigned char head[12];
	if (readblock(head, sizeof head, fh) != sizeof head) {
		(void)snprintf(why, voxwhysize, "%s", msgread);
		return false;
	}
	g->xsiz = readle32(head);
	g->ysiz = readle32(head + 4);
	g->zsiz = readle32(head + 8);
	if (g->xsiz > voxgridmaxx || g->ysiz > voxgridmaxy ||
	    g->zsiz > voxgridmaxz) {
		(void)snprintf(why, voxwhysize, fmtclassiclarge, g->xsiz,
		               g->ysiz, g->zsiz);
		return false;
	}
	size_t n = size_t(g->xsiz) * size_t(g->ysiz) * size_t(g->zsiz);
	g->voxels = static_cast<unsigned char *>(allocfile(n + 1));
	if (!g->voxels) {
		(void)snprintf(why, voxwhysize, "%s", msgalloc);
		return false;
	}
	// The body is the grid in these axes already: slice, column, row.
	if (readblock(g->voxels, n, fh) != n ||
	    readblock(palette, 768, fh) != 768) {
		(void)snprintf(why, voxwhysize, "%s", msgread);
		return false;
	}
	return true;
}

// ---------------------------------------------------------- the chunks

// A chunk's id as a line may show it.
static const char *idtext(const unsigned char *id, char *out)
{
	for (int k = 0; k < 4; k++)
		out[k] = id[k] >= 0x20 && id[k] < 0x7f ? char(id[k]) : '?';
	out[4] = '\0';
	return out;
}

static bool fail(struct scan *s, const char *text)
{
	(void)snprintf(s->why, voxwhysize, "%s", text);
	return false;
}

// Reads n bytes at `at`. A short way forward is read through rather than
// sought, so that a file of many small chunks costs no system call each.
static bool readat(struct scan *s, int64_t at, void *p, size_t n)
{
	int64_t gap = at - s->pos;
	bool ok = gap >= 0 && gap <= skipread ? moveby(s->fh, gap, false)
	                                      : seek64(s->fh, at, SEEK_SET);
	if (!ok || readblock(p, n, s->fh) != n) {
		s->pos = -1 - skipread; // unknown: seek next time
		return fail(s, msgread);
	}
	s->pos = at + int64_t(n);
	return true;
}

static bool growmodels(struct scan *s)
{
	struct voxfile *v = s->v;
	if (v->nmodels < s->capmodels)
		return true;
	if (v->nmodels == voxmaxmodels)
		return fail(s, msgtoomany);
	int cap = s->capmodels ? 2 * s->capmodels : 16;
	void *p = realloc(v->models, size_t(cap) * sizeof *v->models);
	if (!p)
		return fail(s, msgalloc);
	v->models = static_cast<struct voxmodel *>(p);
	s->capmodels = cap;
	return true;
}

static bool readsize(struct scan *s, int64_t at, int64_t content,
                     const char *id)
{
	unsigned char b[12];
	if (content < 12) {
		(void)snprintf(s->why, voxwhysize, fmtshort, id,
		               static_cast<long long>(at));
		return false;
	}
	struct voxfile *v = s->v;
	if (s->pendingsize) {
		(void)snprintf(s->why, voxwhysize, fmtnoxyzi, v->nmodels - 1);
		return false;
	}
	if (!readat(s, at + 12, b, sizeof b) || !growmodels(s))
		return false;
	struct voxmodel *m = &v->models[v->nmodels++];
	for (size_t k = 0; k < 3; k++)
		m->size[k] = readle32(b + 4 * k);
	if (m->size[0] < 1 || m->size[0] > voxmaxside || m->size[1] < 1 ||
	    m->size[1] > voxmaxside || m->size[2] < 1 ||
	    m->size[2] > voxmaxside) {
		(void)snprintf(s->why, voxwhysize, fmtmodelsize, v->nmodels - 1,
		               m->size[0], m->size[1], m->size[2]);
		return false;
	}
	m->count = 0;
	m->at = 0;
	s->pendingsize = true;
	return true;
}

static bool readxyzi(struct scan *s, int64_t at, int64_t content,
                     const char *id)
{
	unsigned char b[4];
	if (content < 4) {
		(void)snprintf(s->why, voxwhysize, fmtshort, id,
		               static_cast<long long>(at));
		return false;
	}
	if (!s->pendingsize) {
		(void)snprintf(s->why, voxwhysize, fmtnosize,
		               static_cast<long long>(at));
		return false;
	}
	if (!readat(s, at + 12, b, sizeof b))
		return false;
	int n = s->v->nmodels - 1;
	struct voxmodel *m = &s->v->models[n];
	int64_t count = readle32(b);
	if (count < 0 || 4 + 4 * count > content) {
		(void)snprintf(s->why, voxwhysize, fmtrecords, n,
		               static_cast<long long>(count));
		return false;
	}
	// Each place holds one voxel: more records than places would only
	// make the second pass longer.
	if (count > int64_t(m->size[0]) * m->size[1] * m->size[2]) {
		(void)snprintf(s->why, voxwhysize, fmtplaces, n,
		               static_cast<long long>(count), m->size[0],
		               m->size[1], m->size[2]);
		return false;
	}
	m->count = static_cast<int32_t>(count);
	m->at = at + 16;
	s->pendingsize = false;
	return true;
}

static bool readrgba(struct scan *s, int64_t at, int64_t content)
{
	if (content < 1024)
		return fail(s, msgshortpalette);
	if (s->v->haspalette)
		return true;
	s->v->haspalette = true;
	return readat(s, at + 12, s->v->rgba, 1024);
}

// ------------------------------------------------------------ scene nodes

// A cursor over a scene chunk's content.
struct fields {
	const unsigned char *p;
	int64_t left;
	bool ok;
};

static int32_t field32(struct fields *f)
{
	if (f->left < 4) {
		f->ok = false;
		return 0;
	}
	int32_t v = readle32(f->p);
	f->p += 4;
	f->left -= 4;
	return v;
}

// A STRING: its bytes (not terminated) and length, or null.
static const unsigned char *fieldstring(struct fields *f, int32_t *len)
{
	*len = field32(f);
	if (!f->ok || *len < 0 || *len > f->left) {
		f->ok = false;
		return nullptr;
	}
	const unsigned char *s = f->p;
	f->p += *len;
	f->left -= *len;
	return s;
}

static bool keyis(const unsigned char *k, int32_t n, const char *name)
{
	return size_t(n) == strlen(name) && memcmp(k, name, size_t(n)) == 0;
}

// A value as text for a message: at most 24 bytes, printable ones only.
static const char *valuetext(const unsigned char *p, int32_t n, char *out)
{
	int k = 0;
	out[k++] = '"';
	for (int32_t i = 0; i < n && k < 25; i++)
		out[k++] = p[i] >= 0x20 && p[i] < 0x7f ? char(p[i]) : '?';
	out[k++] = '"';
	out[k] = '\0';
	return out;
}

// "_r": a decimal byte whose two row columns differ and whose bit 7 is 0.
static bool parserotation(const unsigned char *p, int32_t n, int *r)
{
	if (n < 1 || n > 3)
		return false;
	int v = 0;
	for (int32_t i = 0; i < n; i++) {
		if (p[i] < '0' || p[i] > '9')
			return false;
		v = v * 10 + (p[i] - '0');
	}
	int c0 = v & 3, c1 = (v >> 2) & 3;
	if (v > 127 || c0 == 3 || c1 == 3 || c0 == c1)
		return false;
	*r = v;
	return true;
}

// "_t": three integers, separated by spaces.
static bool parsetranslation(const unsigned char *p, int32_t n, int32_t *t)
{
	int32_t i = 0;
	for (int k = 0; k < 3; k++) {
		while (k > 0 && i < n && p[i] == ' ')
			i++;
		if (k > 0 && (i == 0 || p[i - 1] != ' '))
			return false;
		bool negative = i < n && p[i] == '-';
		if (negative)
			i++;
		int64_t v = 0;
		int32_t digits = 0;
		for (; i < n && p[i] >= '0' && p[i] <= '9'; i++, digits++)
			if (v <= maxtranslation)
				v = v * 10 + (p[i] - '0');
		if (digits == 0 || v > maxtranslation)
			return false;
		t[k] = static_cast<int32_t>(negative ? -v : v);
	}
	return i == n;
}

// A DICT: the keys a node or a layer uses; the rest are skipped.
static bool readdict(struct scan *s, struct fields *f, struct node *nd,
                     bool frame)
{
	int32_t count = field32(f);
	if (f->ok && (count < 0 || int64_t(count) * 8 > f->left))
		f->ok = false;
	for (int32_t i = 0; f->ok && i < count; i++) {
		int32_t kn, vn;
		const unsigned char *k = fieldstring(f, &kn);
		const unsigned char *val = fieldstring(f, &vn);
		if (!f->ok)
			break;
		char text[32];
		if (!frame && keyis(k, kn, "_name")) {
			size_t len = size_t(vn) < sizeof nd->name
			        ? size_t(vn)
			        : sizeof nd->name - 1;
			// A name cut short is cut between characters.
			while (len < size_t(vn) && len > 0 &&
			       (val[len] & 0xc0) == 0x80)
				len--;
			memcpy(nd->name, val, len);
			nd->name[len] = '\0';
		} else if (!frame && keyis(k, kn, "_hidden")) {
			nd->hidden = vn == 1 && val[0] == '1';
		} else if (frame && keyis(k, kn, "_r")) {
			if (!parserotation(val, vn, &nd->rotation)) {
				(void)snprintf(s->why, voxwhysize, fmtrotation,
				               nd->id,
				               valuetext(val, vn, text));
				return false;
			}
		} else if (frame && keyis(k, kn, "_t")) {
			if (!parsetranslation(val, vn, nd->t)) {
				(void)snprintf(s->why, voxwhysize,
				               fmttranslation, nd->id,
				               valuetext(val, vn, text));
				return false;
			}
		}
	}
	if (!f->ok) {
		(void)snprintf(s->why, voxwhysize, fmtdict, nd->id);
		return false;
	}
	return true;
}

static struct node *newnode(struct scan *s)
{
	if (s->nnodes == s->capnodes) {
		if (s->nnodes == voxmaxmodels) {
			(void)fail(s, msgtoomany);
			return nullptr;
		}
		int cap = s->capnodes ? 2 * s->capnodes : 16;
		void *p = realloc(s->nodes, size_t(cap) * sizeof *s->nodes);
		if (!p) {
			(void)fail(s, msgalloc);
			return nullptr;
		}
		s->nodes = static_cast<struct node *>(p);
		s->capnodes = cap;
	}
	struct node *nd = &s->nodes[s->nnodes++];
	memset(nd, 0, sizeof *nd);
	nd->rotation = norotation;
	nd->child = -1;
	nd->layer = -1;
	return nd;
}

static bool readchildren(struct scan *s, struct fields *f, struct node *nd)
{
	int32_t count = field32(f);
	if (!f->ok || count < 0 || int64_t(count) * 4 > f->left)
		return f->ok = false;
	if (int64_t(s->npool) + count > maxchildren)
		return fail(s, msgtoomany);
	if (s->npool + count > s->cappool) {
		int cap = s->cappool ? s->cappool : 64;
		while (cap < s->npool + count)
			cap *= 2;
		void *p = realloc(s->pool, size_t(cap) * sizeof *s->pool);
		if (!p)
			return fail(s, msgalloc);
		s->pool = static_cast<int32_t *>(p);
		s->cappool = cap;
	}
	nd->first = s->npool;
	nd->count = count;
	for (int32_t i = 0; i < count; i++)
		s->pool[s->npool++] = field32(f);
	return true;
}

// nTRN, nGRP, nSHP and LAYR, their fields in order.
static bool readnode(struct scan *s, int64_t at, int64_t content,
                     const char *id, int kind)
{
	if (content > maxnodechunk) {
		(void)snprintf(s->why, voxwhysize, fmtbignode, id,
		               static_cast<long long>(at));
		return false;
	}
	if (!s->chunk) {
		s->chunk = static_cast<unsigned char *>(malloc(maxnodechunk));
		if (!s->chunk)
			return fail(s, msgalloc);
	}
	if (!readat(s, at + 12, s->chunk, size_t(content)))
		return false;
	struct fields f = {s->chunk, content, true};
	struct node *nd = newnode(s);
	if (!nd)
		return false;
	nd->kind = kind;
	nd->id = field32(&f);
	if (f.ok && !readdict(s, &f, nd, false))
		return false;
	if (kind == nodetransform) {
		nd->child = field32(&f);
		(void)field32(&f); // reserved
		nd->layer = field32(&f);
		int32_t frames = field32(&f);
		if (f.ok && frames > 0 && !readdict(s, &f, nd, true))
			return false;
	} else if (kind == nodegroup) {
		// A fault of its own (too many, no memory) leaves f whole.
		if (f.ok && !readchildren(s, &f, nd) && f.ok)
			return false;
	} else if (kind == nodeshape) {
		int32_t models = field32(&f);
		nd->child = field32(&f);
		f.ok = f.ok && models >= 1;
	}
	if (!f.ok) {
		(void)snprintf(s->why, voxwhysize, fmtshort, id,
		               static_cast<long long>(at));
		return false;
	}
	return true;
}

// ------------------------------------------------------------- the chunks

static bool readchunk(struct scan *s, int64_t at, int64_t content,
                      const unsigned char *id)
{
	char name[5];
	(void)idtext(id, name);
	if (memcmp(id, "SIZE", 4) == 0)
		return readsize(s, at, content, name);
	if (memcmp(id, "XYZI", 4) == 0)
		return readxyzi(s, at, content, name);
	if (memcmp(id, "RGBA", 4) == 0)
		return readrgba(s, at, content);
	if (memcmp(id, "nTRN", 4) == 0)
		return readnode(s, at, content, name, nodetransform);
	if (memcmp(id, "nGRP", 4) == 0)
		return readnode(s, at, content, name, nodegroup);
	if (memcmp(id, "nSHP", 4) == 0)
		return readnode(s, at, content, name, nodeshape);
	if (memcmp(id, "LAYR", 4) == 0)
		return readnode(s, at, content, name, nodelayer);
	return true;
}

// MAIN's children, one after the other; each must end within MAIN.
static bool readchunks(struct scan *s, int64_t at, int64_t end)
{
	for (long n = 0; at < end; n++) {
		// Models, nodes and layers fill at most a fifth of these: a
		// file of more is empty chunks, which would only take time.
		if (n == maxchunks)
			return fail(s, msgchunks);
		unsigned char h[12];
		char name[5] = "????";
		if (end - at < 12) {
			(void)snprintf(s->why, voxwhysize, fmtpastparent, name,
			               static_cast<long long>(at));
			return false;
		}
		if (!readat(s, at, h, sizeof h))
			return false;
		(void)idtext(h, name);
		int64_t content = readle32(h + 4), children = readle32(h + 8);
		const char *fault = nullptr;
		if (content < 0 || children < 0)
			fault = fmtnegative;
		else if (at + 12 + content + children > s->length)
			fault = fmtpastfile;
		else if (at + 12 + content + children > end)
			fault = fmtpastparent;
		else if (children > 0)
			fault = fmtnested;
		if (fault) {
			(void)snprintf(s->why, voxwhysize, fault, name,
			               static_cast<long long>(at));
			return false;
		}
		if (!readchunk(s, at, content, h))
			return false;
		at += 12 + content;
	}
	if (s->pendingsize) {
		(void)snprintf(s->why, voxwhysize, fmtnoxyzi,
		               s->v->nmodels - 1);
		return false;
	}
	return true;
}

// ---------------------------------------------------------------- scene

static int comparenodes(const void *a, const void *b)
{
	const struct node *x = static_cast<const struct node *>(a);
	const struct node *y = static_cast<const struct node *>(b);
	if (x->kind == nodelayer || y->kind == nodelayer) {
		if (x->kind != y->kind)
			return x->kind == nodelayer ? 1 : -1;
	}
	return x->id < y->id ? -1 : x->id > y->id;
}

// The node of that id (layers apart), or null.
static const struct node *findnode(const struct scan *s, int nscene, int32_t id)
{
	int lo = 0, hi = nscene;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		if (s->nodes[mid].id < id)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < nscene && s->nodes[lo].id == id ? &s->nodes[lo] : nullptr;
}

// The layers stand after the scene nodes, sorted by id: a hidden one of
// that id is found by halving.
static bool layerhidden(const struct scan *s, int nscene, int32_t layer)
{
	int lo = nscene, hi = s->nnodes;
	while (lo < hi) {
		int mid = lo + (hi - lo) / 2;
		if (s->nodes[mid].id < layer)
			lo = mid + 1;
		else
			hi = mid;
	}
	for (; lo < s->nnodes && s->nodes[lo].id == layer; lo++)
		if (s->nodes[lo].hidden)
			return true;
	return false;
}

static void rotationmatrix(int r, int m[3][3])
{
	int c0 = r & 3, c1 = (r >> 2) & 3;
	const int cols[3] = {c0, c1, 3 - c0 - c1};
	memset(m, 0, sizeof(int[3][3]));
	for (int row = 0; row < 3; row++)
		m[row][cols[row]] = (r >> (4 + row)) & 1 ? -1 : 1;
}

static int rotationbyte(const int m[3][3])
{
	int r = 0;
	for (int row = 0; row < 3; row++)
		for (int col = 0; col < 3; col++) {
			if (m[row][col] == 0)
				continue;
			if (row < 2)
				r |= col << (2 * row);
			if (m[row][col] < 0)
				r |= 1 << (4 + row);
		}
	return r;
}

// The box a model of size `size` fills under m and t: its voxels run from
// -size / 2 (rounded down) to size - 1 - size / 2 about its centre.
static void placebox(struct voxplace *p, const int32_t size[3])
{
	for (int i = 0; i < 3; i++) {
		p->lo[i] = p->hi[i] = p->t[i];
		for (int j = 0; j < 3; j++) {
			int64_t a = -(size[j] / 2),
			        b = size[j] - 1 - size[j] / 2;
			if (p->m[i][j] < 0) {
				int64_t c = a;
				a = -b;
				b = -c;
			}
			if (p->m[i][j] != 0) {
				p->lo[i] += a;
				p->hi[i] += b;
			}
		}
	}
}

static bool addplace(struct scan *s, int model, const struct voxplace *p)
{
	struct voxfile *v = s->v;
	if (v->nplaces == s->capplaces) {
		int cap = s->capplaces ? 2 * s->capplaces : 16;
		void *q = realloc(v->places, size_t(cap) * sizeof *v->places);
		if (!q)
			return fail(s, msgalloc);
		v->places = static_cast<struct voxplace *>(q);
		s->capplaces = cap;
	}
	struct voxplace *out = &v->places[v->nplaces++];
	*out = *p;
	out->model = model;
	out->rotation = rotationbyte(p->m);
	placebox(out, v->models[model].size);
	return true;
}

// Without scene chunks each model stands on its own at the origin.
static bool placealone(struct scan *s)
{
	struct voxplace p;
	memset(&p, 0, sizeof p);
	rotationmatrix(norotation, p.m);
	for (int k = 0; k < s->v->nmodels; k++)
		if (!addplace(s, k, &p))
			return false;
	return true;
}

// A transform below its parents: the parent's rotation times its own, its
// translation turned by the parent's and added.
static void compose(struct voxplace *p, const struct node *nd)
{
	int r[3][3], m[3][3];
	rotationmatrix(nd->rotation, r);
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			m[i][j] = 0;
			for (int k = 0; k < 3; k++)
				m[i][j] += p->m[i][k] * r[k][j];
		}
	}
	int64_t t[3];
	for (int i = 0; i < 3; i++) {
		t[i] = p->t[i];
		for (int k = 0; k < 3; k++)
			t[i] += int64_t(p->m[i][k]) * nd->t[k];
	}
	memcpy(p->m, m, sizeof m);
	memcpy(p->t, t, sizeof t);
}

struct visit {
	const struct node *nd;
	struct voxplace p;
};

// Walks the graph from transform 0, depth first, children in order; every
// node may be reached once, so a loop or a shared node ends the walk.
static bool walkscene(struct scan *s)
{
	qsort(s->nodes, size_t(s->nnodes), sizeof *s->nodes, comparenodes);
	int nscene = 0;
	while (nscene < s->nnodes && s->nodes[nscene].kind != nodelayer)
		nscene++;
	for (int k = 1; k < nscene; k++)
		if (s->nodes[k].id == s->nodes[k - 1].id) {
			(void)snprintf(s->why, voxwhysize, fmttwice,
			               s->nodes[k].id);
			return false;
		}
	const struct node *root = findnode(s, nscene, 0);
	if (!root || root->kind != nodetransform)
		return fail(s, msgnoroot);
	bool *seen = static_cast<bool *>(calloc(size_t(nscene) + 1, 1));
	struct visit *stack = static_cast<struct visit *>(
	        malloc((size_t(nscene) + 1) * sizeof *stack));
	bool ok = seen && stack;
	if (!ok)
		(void)fail(s, msgalloc);
	int depth = 0;
	if (ok) {
		memset(&stack[0].p, 0, sizeof stack[0].p);
		rotationmatrix(norotation, stack[0].p.m);
		stack[0].nd = root;
		seen[root - s->nodes] = true;
		depth = 1;
	}
	while (ok && depth > 0) {
		struct visit cur = stack[--depth];
		const struct node *nd = cur.nd;
		const int32_t *kids = &nd->child;
		int nkids = 0;
		if (nd->kind == nodetransform) {
			compose(&cur.p, nd);
			cur.p.hidden = cur.p.hidden || nd->hidden ||
			        layerhidden(s, nscene, nd->layer);
			if (nd->name[0])
				memcpy(cur.p.name, nd->name, sizeof cur.p.name);
			nkids = 1;
		} else if (nd->kind == nodegroup) {
			kids = s->pool + nd->first;
			nkids = nd->count;
		} else {
			if (nd->child < 0 || nd->child >= s->v->nmodels) {
				(void)snprintf(s->why, voxwhysize, fmtnomodel,
				               nd->id, nd->child);
				ok = false;
				break;
			}
			cur.p.hidden = cur.p.hidden || nd->hidden;
			ok = addplace(s, nd->child, &cur.p);
			continue;
		}
		// Pushed last first, so that they are placed in order.
		for (int k = nkids; ok && k-- > 0;) {
			const struct node *c = findnode(s, nscene, kids[k]);
			const char *fault = nullptr;
			if (!c)
				fault = fmtmissing;
			else if ((nd->kind == nodetransform) ==
			         (c->kind == nodetransform))
				fault = fmtkind;
			if (fault) {
				(void)snprintf(s->why, voxwhysize, fault,
				               nd->id, kids[k]);
				ok = false;
				break;
			}
			if (seen[c - s->nodes]) {
				(void)snprintf(s->why, voxwhysize, fmtreached,
				               c->id);
				ok = false;
				break;
			}
			seen[c - s->nodes] = true;
			stack[depth].nd = c;
			stack[depth].p = cur.p;
			depth++;
		}
	}
	free(seen);
	free(stack);
	return ok;
}

// ------------------------------------------------------------ .vox reading

static void defaultrgba(unsigned char *rgba)
{
	// Record k is the colour of index k + 1.
	for (size_t k = 0; k < 256; k++)
		putle32(rgba + 4 * k, defaultpalette[(k + 1) % 256]);
}

bool readvox(FILE *fh, int64_t length, struct voxfile *v, char *why)
{
	memset(v, 0, sizeof *v);
	why[0] = '\0';
	struct scan s;
	memset(&s, 0, sizeof s);
	s.fh = fh;
	s.length = length;
	s.v = v;
	s.why = why;
	s.pos = tell64(fh);
	unsigned char h[20];
	bool ok = readat(&s, 0, h, sizeof h);
	if (ok) {
		v->version = readle32(h + 4);
		if (v->version != 150 && v->version != 200) {
			(void)snprintf(why, voxwhysize, fmtversion, v->version);
			ok = false;
		}
	}
	if (ok && memcmp(h + 8, "MAIN", 4) != 0)
		ok = fail(&s, msgnomain);
	if (ok) {
		int64_t content = readle32(h + 12), children = readle32(h + 16);
		const char *fault = nullptr;
		if (content < 0 || children < 0)
			fault = fmtnegative;
		else if (20 + content + children > length)
			fault = fmtpastfile;
		if (fault) {
			(void)snprintf(why, voxwhysize, fault, "MAIN", 8LL);
			ok = false;
		} else {
			ok = readchunks(&s, 20 + content,
			                20 + content + children);
		}
	}
	if (ok && v->nmodels == 0)
		ok = fail(&s, msgnomodel);
	if (ok && !v->haspalette)
		defaultrgba(v->rgba);
	v->scene = s.nnodes > 0;
	if (ok)
		ok = v->scene ? walkscene(&s) : placealone(&s);
	free(s.nodes);
	free(s.pool);
	free(s.chunk);
	return ok;
}

void freevox(struct voxfile *v)
{
	free(v->models);
	free(v->places);
	v->models = nullptr;
	v->places = nullptr;
}

static void modelalone(const struct voxfile *v, int model, struct voxplace *p)
{
	memset(p, 0, sizeof *p);
	rotationmatrix(norotation, p->m);
	p->model = model;
	p->rotation = norotation;
	placebox(p, v->models[model].size);
}

bool voxbox(const struct voxfile *v, int model, int64_t lo[3], int64_t hi[3])
{
	if (model >= 0) {
		struct voxplace p;
		modelalone(v, model, &p);
		memcpy(lo, p.lo, sizeof p.lo);
		memcpy(hi, p.hi, sizeof p.hi);
		return true;
	}
	bool any = false;
	for (int k = 0; k < v->nplaces; k++) {
		const struct voxplace *p = &v->places[k];
		if (p->hidden)
			continue;
		for (int i = 0; i < 3; i++) {
			if (!any || p->lo[i] < lo[i])
				lo[i] = p->lo[i];
			if (!any || p->hi[i] > hi[i])
				hi[i] = p->hi[i];
		}
		any = true;
	}
	return any;
}

// Why a record is refused: outside its model's size, or of colour 0.
static bool badrecord(const unsigned char *r, int model,
                      const struct voxmodel *m, char *why)
{
	if (r[0] >= m->size[0] || r[1] >= m->size[1] || r[2] >= m->size[2])
		(void)snprintf(why, voxwhysize, fmtoutside, model, r[0], r[1],
		               r[2], m->size[0], m->size[1], m->size[2]);
	else
		(void)snprintf(why, voxwhysize, fmtcolourzero, model);
	return false;
}

// The records of one place, turned into the grid's axes: scene x as it is,
// scene y and z reversed (see vox.h).
static bool placeone(FILE *fh, const struct voxfile *v,
                     const struct voxplace *p, const int64_t lo[3],
                     const int64_t hi[3], struct voxgrid *g, char *why)
{
	const struct voxmodel *m = &v->models[p->model];
	int64_t zs = g->zsiz, yz = int64_t(g->ysiz) * g->zsiz;
	// The grid index of a voxel is linear in its coordinates.
	int64_t step[3];
	int64_t base = 0;
	int64_t w0[3];
	for (int i = 0; i < 3; i++) {
		w0[i] = p->t[i];
		for (int j = 0; j < 3; j++)
			w0[i] -= int64_t(p->m[i][j]) * (m->size[j] / 2);
	}
	base = (w0[0] - lo[0]) * yz + (hi[1] - w0[1]) * zs + (hi[2] - w0[2]);
	for (int j = 0; j < 3; j++)
		step[j] = p->m[0][j] * yz - p->m[1][j] * zs - p->m[2][j];
	if (!seek64(fh, m->at, SEEK_SET)) {
		(void)snprintf(why, voxwhysize, "%s", msgread);
		return false;
	}
	unsigned char block[4 * recordblock];
	int64_t left = m->count;
	// Each byte of a record adds its part of the grid index, from a table;
	// a coordinate outside the model's size or colour 0 adds a number so
	// far below zero that no sum of the others makes the index valid.
	int64_t part[4][256];
	const int64_t refused = -(int64_t(1) << 60);
	for (int64_t k = 0; k < 256; k++) {
		part[0][k] = k < m->size[0] ? base + k * step[0] : refused;
		part[1][k] = k < m->size[1] ? k * step[1] : refused;
		part[2][k] = k < m->size[2] ? k * step[2] : refused;
		part[3][k] = k > 0 ? 0 : refused;
	}
	unsigned char *voxels = g->voxels;
	while (left > 0) {
		size_t n =
		        left < recordblock ? size_t(left) : size_t(recordblock);
		if (readblock(block, 4 * n, fh) != 4 * n) {
			(void)snprintf(why, voxwhysize, "%s", msgread);
			return false;
		}
		for (size_t k = 0; k < n; k++) {
			const unsigned char *r = block + 4 * k;
			int64_t at = part[0][r[0]] + part[1][r[1]] +
			        part[2][r[2]] + part[3][r[3]];
			if (at < 0)
				return badrecord(r, p->model, m, why);
			voxels[at] = static_cast<unsigned char>(r[3] - 1);
		}
		left -= int64_t(n);
	}
	return true;
}

bool voxplacevoxels(FILE *fh, const struct voxfile *v, int model,
                    const int64_t lo[3], const int64_t hi[3], struct voxgrid *g,
                    char *why)
{
	g->xsiz = static_cast<int>(hi[0] - lo[0] + 1);
	g->ysiz = static_cast<int>(hi[1] - lo[1] + 1);
	g->zsiz = static_cast<int>(hi[2] - lo[2] + 1);
	size_t n = size_t(g->xsiz) * size_t(g->ysiz) * size_t(g->zsiz);
	g->voxels = static_cast<unsigned char *>(allocfile(n));
	if (!g->voxels) {
		(void)snprintf(why, voxwhysize, "%s", msgalloc);
		return false;
	}
	// Filled a piece at a time: one call for the whole grid may write it
	// past the caches (the C library's way for large blocks), and every
	// record placed would then wait on memory.
	for (size_t at = 0; at < n; at += fillpiece)
		memset(g->voxels + at, voxgridempty,
		       n - at < size_t(fillpiece) ? n - at : size_t(fillpiece));
	// A model may be placed again and again; its records are read each
	// time, so their sum is bounded, not left to the file.
	long long total = 0;
	for (int k = 0; model < 0 && k < v->nplaces; k++)
		if (!v->places[k].hidden)
			total += v->models[v->places[k].model].count;
	if (total > maxplaced) {
		(void)snprintf(why, voxwhysize, fmtplaced, total);
		return false;
	}
	if (model >= 0) {
		struct voxplace p;
		modelalone(v, model, &p);
		return placeone(fh, v, &p, lo, hi, g, why);
	}
	for (int k = 0; k < v->nplaces; k++)
		if (!v->places[k].hidden &&
		    !placeone(fh, v, &v->places[k], lo, hi, g, why))
			return false;
	return true;
}

// ----------------------------------------------------------- .vox writing

long long countvoxels(const struct voxgrid *g)
{
	size_t n = size_t(g->xsiz) * size_t(g->ysiz) * size_t(g->zsiz);
	const unsigned char *p = g->voxels;
	long long count = 0;
	size_t k = 0;
	// Eight voxels at a time: a byte of ~w is not zero where its voxel is
	// not empty; its top bit then stands in t, and the product sums those
	// bits in its top byte.
	const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
	for (; k + 8 <= n; k += 8) {
		uint64_t w;
		memcpy(&w, p + k, sizeof w);
		if (w == ~uint64_t(0))
			continue;
		uint64_t v = ~w;
		uint64_t t = (((v & low7) + low7) | v) & ~low7;
		count += int((t >> 7) * 0x0101010101010101ULL >> 56);
	}
	for (; k < n; k++)
		count += p[k] != voxgridempty;
	return count;
}

// Where the first voxel of p[0..n) stands, or n: empty space is skipped
// eight bytes at a time, as most of a model is.
static size_t skipempty(const unsigned char *p, size_t n)
{
	size_t k = 0;
	for (; k + 8 <= n; k += 8) {
		uint64_t w;
		memcpy(&w, p + k, sizeof w);
		if (w != ~uint64_t(0))
			break;
	}
	while (k < n && p[k] == voxgridempty)
		k++;
	return k;
}

// The end of the run of voxels from z on in a column of zs.
static size_t runof(const unsigned char *col, size_t z, size_t zs)
{
	const void *gap = memchr(col + z, voxgridempty, zs - z);
	return gap ? size_t(static_cast<const unsigned char *>(gap) - col) : zs;
}

// The records of the voxels col[z..end) of a column of zs: x and y are
// the column's (head), the .vox z counts down as the column's goes up.
static void putrun(unsigned char *out, const unsigned char *col, size_t z,
                   size_t end, uint32_t head, size_t zs)
{
	uint32_t r = head | uint32_t(zs - 1 - z) << 16;
	for (; z < end; z++, out += 4, r -= uint32_t(1) << 16)
		putle32(out, r | uint32_t(col[z] + 1) << 24);
}

static bool putchunk(FILE *fh, const char *id, uint32_t content,
                     uint32_t children)
{
	unsigned char b[12];
	memcpy(b, id, 4);
	putle32(b + 4, content);
	putle32(b + 8, children);
	return writeblock(b, sizeof b, fh);
}

bool writevox(FILE *fh, const struct voxgrid *g, const unsigned char *rgb,
              long long count)
{
	uint32_t xyzi = uint32_t(4 + 4 * count);
	unsigned char b[4 * recordblock];
	static const unsigned char magic[4] = {'V', 'O', 'X', ' '};
	memcpy(b, magic, sizeof magic);
	putle32(b + 4, 150);
	bool ok = writeblock(b, 8, fh) &&
	        putchunk(fh, "MAIN", 0, 24 + 12 + xyzi + 12 + 1024) &&
	        putchunk(fh, "SIZE", 12, 0);
	putle32(b, uint32_t(g->xsiz));
	putle32(b + 4, uint32_t(g->ysiz));
	putle32(b + 8, uint32_t(g->zsiz));
	putle32(b + 12, uint32_t(count));
	ok = ok && writeblock(b, 12, fh) && putchunk(fh, "XYZI", xyzi, 0) &&
	        writeblock(b + 12, 4, fh);
	size_t n = 0, zs = size_t(g->zsiz);
	const unsigned char *col = g->voxels;
	for (int x = 0; ok && x < g->xsiz; x++)
		for (int y = 0; ok && y < g->ysiz; y++, col += zs) {
			// Room for a whole column.
			if (n + zs > recordblock) {
				ok = writeblock(b, 4 * n, fh);
				n = 0;
			}
			uint32_t head =
			        uint32_t(x) | uint32_t(g->ysiz - 1 - y) << 8;
			size_t z = 0;
			while (z < zs) {
				z += skipempty(col + z, zs - z);
				size_t end = runof(col, z, zs);
				putrun(b + 4 * n, col, z, end, head, zs);
				n += end - z;
				z = end;
			}
		}
	ok = ok && writeblock(b, 4 * n, fh) && putchunk(fh, "RGBA", 1024, 0);
	for (size_t k = 0; k < 256; k++) {
		memcpy(b + 4 * k, rgb + 3 * k, 3);
		b[4 * k + 3] = 255;
	}
	return ok && writeblock(b, 1024, fh);
}
