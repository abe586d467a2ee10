#include "picture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../io/font.h"

// The two lines of text and the views below them follow the font's line
// height, so that a taller font pushes them down rather than overlapping.
enum {
	maxside = 512, // the picture's longer side at most
	margin = 8,
	textline1 = 6, // the rows of the two lines of text
	textline2 = textline1 + textline + 2,
	viewtop = textline2 + textline + 6,
	subpixel = 256 // triangle corners are placed to 1/256 of a pixel
};

enum { background = 0, floorline = 1, frameline = 2, ink = 3, shades = 16 };

static const char *const headings[2] = {"from -y: x right", "from +x: y right"};

// Across and depth coordinates of each view: the left one looks along +y,
// so a smaller y is nearer; the right one along -x, a larger x nearer.
static const int acrossaxis[2] = {0, 1};

static double depthof(int view, const float p[3])
{
	return view == 0 ? double(p[1]) : -double(p[0]);
}

static void drawtext(struct picture *pic, int x, int y, const char *text)
{
	const unsigned char colour = ink;
	drawtext(pic->pixels, pic->w, pic->h, 1, x, y, 1, text, &colour);
}

static int textwidth(const char *text)
{
	return textwidth(text, 1);
}

// "frame 3 "stand04"", the frame named as the listing names it. The scale
// follows it.
static void framelabel(const struct model *m, int32_t f, char *to, size_t size)
{
	char name[17];
	(void)framename(m, f, name);
	(void)snprintf(to, size, "frame %d \"%s\"", int(f), name);
}

static void scalelabel(double scale, char *to, size_t size)
{
	(void)snprintf(to, size, ", %g px per unit", scale);
}

// The box of a frame, false if a vertex of it is not finite.
static bool finitebox(const struct model *m, int32_t f, double lo[3],
                      double hi[3])
{
	for (int k = 0; k < 3; k++)
		lo[k] = hi[k] = 0;
	for (int32_t v = 0; v < m->vertices; v++) {
		float p[3];
		vertex(m, f, v, p);
		for (int k = 0; k < 3; k++) {
			if (!std::isfinite(p[k]))
				return false;
			if (v == 0 || p[k] < lo[k])
				lo[k] = p[k];
			if (v == 0 || p[k] > hi[k])
				hi[k] = p[k];
		}
	}
	return true;
}

// The largest of 1, 1.25, 1.5 and 1.75 times a power of two that is at
// most fit: a float coordinate times it is exact in double precision, and
// whole coordinates of a model land on whole or half pixels.
static double nicescale(double fit)
{
	int e = 0;
	double f = 2 * frexp(fit, &e); // 1 <= f < 2
	double q = f >= 1.75 ? 1.75 : f >= 1.5 ? 1.5 : f >= 1.25 ? 1.25 : 1;
	return ldexp(q, e - 1);
}

// A pixel count from a measure that the scale keeps within the picture.
static int pixels(double v)
{
	double c = ceil(v);
	if (!(c >= 1))
		return 1;
	return c > maxside * 4 ? maxside * 4 : int(c);
}

bool drawable(const struct model *m, int32_t f)
{
	double lo[3], hi[3];
	return finitebox(m, f, lo, hi);
}

// The picture's size and where its views lie, at scale s.
static void arrange(int framewidth, const double lo[3], const double hi[3],
                    double s, struct picture *pic)
{
	double zlo = lo[2] < 0 ? lo[2] : 0, zhi = hi[2] > 0 ? hi[2] : 0;
	pic->scale = s;
	int drawn[2] = {pixels((hi[0] - lo[0]) * s),
	                pixels((hi[1] - lo[1]) * s)};
	int left = margin;
	for (int v = 0; v < 2; v++) {
		int heading = textwidth(headings[v]);
		int col = drawn[v] > heading ? drawn[v] : heading;
		pic->x0[v] = left;
		pic->x1[v] = left + col;
		int pad = (col - drawn[v]) / 2; // centred under its heading
		pic->origin[v] = double(left + pad) - lo[acrossaxis[v]] * s;
		left += col + margin;
	}
	char label[48];
	scalelabel(s, label, sizeof label);
	int text = 2 * margin + framewidth + glyphadvance + textwidth(label);
	pic->w = left > text ? left : text;
	pic->top = viewtop;
	pic->floorrow = viewtop + (zhi > 0 ? pixels(zhi * s) : 0);
	pic->bottom = pic->floorrow + (zlo < 0 ? pixels(-zlo * s) : 1);
	pic->h = pic->bottom + margin;
}

enum pictureresult planpicture(const struct model *m, int32_t only,
                               struct picture *pic)
{
	// The buffers of an earlier plan are kept where they are large enough.
	struct picture old = *pic;
	*pic = {};
	pic->pixels = old.pixels;
	pic->depth = old.depth;
	pic->capacity = old.capacity;
	double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
	bool any = false;
	int32_t from = only < 0 ? 0 : only,
	        to = only < 0 ? m->frames : only + 1;
	for (int32_t f = from; f < to; f++) {
		double flo[3], fhi[3];
		if (!finitebox(m, f, flo, fhi))
			continue;
		for (int k = 0; k < 3; k++) {
			if (!any || flo[k] < lo[k])
				lo[k] = flo[k];
			if (!any || fhi[k] > hi[k])
				hi[k] = fhi[k];
		}
		any = true;
	}
	if (!any)
		return picturenotfinite;
	// The views reach to the floor, above or below the model.
	double up = (hi[2] > 0 ? hi[2] : 0) - (lo[2] < 0 ? lo[2] : 0);
	double across = (hi[0] - lo[0]) + (hi[1] - lo[1]);
	double fit = 1;
	if (across > 0)
		fit = (maxside - 3 * margin - 2) / across;
	if (up > 0 &&
	    (across <= 0 || (maxside - viewtop - margin - 2) / up < fit))
		fit = (maxside - viewtop - margin - 2) / up;
	// The headings and the label may widen the picture: a step smaller.
	int framewidth = 0;
	char label[48];
	for (int32_t f = from; f < to; f++) {
		framelabel(m, f, label, sizeof label);
		if (textwidth(label) > framewidth)
			framewidth = textwidth(label);
	}
	double s = nicescale(fit);
	for (int i = 0; i < 64; i++) {
		arrange(framewidth, lo, hi, s, pic);
		if (pic->w <= maxside && pic->h <= maxside)
			break;
		s = nicescale(s * 0.999);
	}
	size_t n = size_t(pic->w) * size_t(pic->h);
	if (n <= pic->capacity)
		return pictureok;
	freepicture(pic);
	pic->pixels = static_cast<unsigned char *>(malloc(n));
	pic->depth = static_cast<double *>(malloc(n * sizeof(double)));
	if (!pic->pixels || !pic->depth) {
		freepicture(pic);
		return picturenomemory;
	}
	pic->capacity = n;
	return pictureok;
}

void freepicture(struct picture *pic)
{
	free(pic->pixels);
	free(pic->depth);
	pic->pixels = nullptr;
	pic->depth = nullptr;
	pic->capacity = 0;
}

// Where a vertex lands in a view, in pixels. Kept to a little past the
// picture, so that no conversion to an integer goes out of range.
static void project(const struct picture *pic, int view, const float p[3],
                    double *col, double *row)
{
	double c = pic->origin[view] + double(p[acrossaxis[view]]) * pic->scale;
	double r = pic->floorrow - double(p[2]) * pic->scale;
	*col = c < -4 ? -4 : c > pic->w + 4 ? pic->w + 4 : c;
	*row = r < -4 ? -4 : r > pic->h + 4 ? pic->h + 4 : r;
}

static int64_t floordiv(int64_t n, int64_t d)
{
	int64_t q = n / d;
	if (n % d != 0 && (n < 0) != (d < 0))
		q--;
	return q;
}

static int64_t ceildiv(int64_t n, int64_t d)
{
	int64_t q = n / d;
	if (n % d != 0 && (n < 0) == (d < 0))
		q++;
	return q;
}

// Fills the pixels whose centres lie inside the triangle, by its three edge
// functions in exact integer arithmetic. A centre on an edge belongs to the
// triangle only if the edge is a top or a left one, so a pixel on an edge
// that two triangles share is drawn once, and none is lost. Row by row the
// edges give the span of covered columns directly, so the cost follows the
// pixels covered, not the triangle's extent.
static void filltriangle(struct picture *pic, int view, const float *p[3],
                         unsigned char shade)
{
	int64_t X[3], Y[3];
	double d[3];
	for (int i = 0; i < 3; i++) {
		double col, row;
		project(pic, view, p[i], &col, &row);
		X[i] = llround(col * double(subpixel));
		Y[i] = llround(row * double(subpixel));
		d[i] = depthof(view, p[i]);
	}
	int64_t area =
	        (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
	if (area == 0)
		return; // seen edge on
	if (area < 0) {
		int64_t t = X[1];
		X[1] = X[2];
		X[2] = t;
		t = Y[1];
		Y[1] = Y[2];
		Y[2] = t;
		double u = d[1];
		d[1] = d[2];
		d[2] = u;
		area = -area;
	}
	// Edge i runs from corner i to corner i + 1; its function is
	// dx * (py - ay) - dy * (px - ax), positive inside.
	int64_t dx[3], dy[3];
	bool topleft[3];
	for (int i = 0; i < 3; i++) {
		int j = (i + 1) % 3;
		dx[i] = X[j] - X[i];
		dy[i] = Y[j] - Y[i];
		topleft[i] = dy[i] < 0 || (dy[i] == 0 && dx[i] > 0);
	}
	// The depth is linear in the edge functions: the function of edge i
	// weighs the corner opposite it, i + 2.
	double ddx = 0;
	for (int i = 0; i < 3; i++)
		ddx += double(-dy[i] * subpixel) * d[(i + 2) % 3];
	ddx /= double(area);

	int64_t ylo = Y[0], yhi = Y[0];
	for (int i = 1; i < 3; i++) {
		ylo = Y[i] < ylo ? Y[i] : ylo;
		yhi = Y[i] > yhi ? Y[i] : yhi;
	}
	int64_t first = ceildiv(ylo - subpixel / 2, subpixel);
	int64_t last = floordiv(yhi - subpixel / 2, subpixel);
	first = first < pic->top ? pic->top : first;
	last = last >= pic->bottom ? pic->bottom - 1 : last;
	for (int64_t y = first; y <= last; y++) {
		int64_t yc = y * subpixel + subpixel / 2;
		int64_t lo = pic->x0[view], hi = pic->x1[view] - 1;
		int64_t k[3];
		for (int i = 0; i < 3 && lo <= hi; i++) {
			// E(x) = a * x + k over the column x.
			int64_t a = -dy[i] * subpixel;
			k[i] = dx[i] * (yc - Y[i]) -
			        dy[i] * (subpixel / 2 - X[i]);
			int64_t r = (topleft[i] ? 0 : 1) - k[i];
			if (a > 0) {
				int64_t c = ceildiv(r, a);
				lo = c > lo ? c : lo;
			} else if (a < 0) {
				int64_t c = floordiv(r, a);
				hi = c < hi ? c : hi;
			} else if (r > 0) {
				hi = lo - 1;
			}
		}
		if (lo > hi)
			continue;
		double dep = 0;
		for (int i = 0; i < 3; i++)
			dep += double(-dy[i] * subpixel * lo + k[i]) *
			        d[(i + 2) % 3];
		dep /= double(area);
		size_t at = size_t(y) * size_t(pic->w);
		for (int64_t x = lo; x <= hi; x++) {
			size_t i = at + size_t(x);
			if (dep < pic->depth[i]) {
				pic->depth[i] = dep;
				pic->pixels[i] = shade;
			}
			dep += ddx;
		}
	}
}

// A triangle's shade from its unit normal: lit from the viewer's side and
// above, both faces alike, so that faces turned away from the light read
// darker. In double precision, so that no model is too large or too small
// for its normals.
static unsigned char shadeof(const float *p[3], int view)
{
	double e1[3], e2[3], n[3];
	for (int k = 0; k < 3; k++) {
		e1[k] = double(p[1][k]) - double(p[0][k]);
		e2[k] = double(p[2][k]) - double(p[0][k]);
	}
	n[0] = e1[1] * e2[2] - e1[2] * e2[1];
	n[1] = e1[2] * e2[0] - e1[0] * e2[2];
	n[2] = e1[0] * e2[1] - e1[1] * e2[0];
	double len = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	if (!(len > 0) || !std::isfinite(len))
		return 255 - (255 - shades) / 2;
	// From -y and a little +x for the left view, from +x and a little +y
	// for the right one; both from above. Divided by its length, 0.98995.
	const double light[2][3] = {{0.3, -0.8, 0.5}, {0.8, 0.3, 0.5}};
	const double *l = light[view];
	double llen = sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
	double dot =
	        fabs(n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / (len * llen);
	double level = dot * (255 - shades);
	if (!(level >= 0))
		level = 0;
	if (level > 255 - shades)
		level = 255 - shades;
	return static_cast<unsigned char>(shades + lround(level));
}

// A model without triangles: its vertices as points, each in the pixel
// whose area holds it (a point on z = 0 above the floor row).
static void plotpoint(struct picture *pic, int view, const float p[3])
{
	double col, row;
	project(pic, view, p, &col, &row);
	int x = int(floor(col)), y = int(ceil(row)) - 1;
	x = x < pic->x0[view] ? pic->x0[view] : x;
	x = x >= pic->x1[view] ? pic->x1[view] - 1 : x;
	y = y < pic->top ? pic->top : y;
	y = y >= pic->bottom ? pic->bottom - 1 : y;
	size_t i = size_t(y) * size_t(pic->w) + size_t(x);
	double dep = depthof(view, p);
	if (dep < pic->depth[i]) {
		pic->depth[i] = dep;
		pic->pixels[i] = 255;
	}
}

enum pictureresult drawpicture(const struct model *m, int32_t f,
                               struct picture *pic)
{
	double lo[3], hi[3];
	if (!finitebox(m, f, lo, hi))
		return picturenotfinite;
	size_t n = size_t(pic->w) * size_t(pic->h);
	memset(pic->pixels, background, n);
	for (size_t i = 0; i < n; i++)
		pic->depth[i] = INFINITY;

	for (int view = 0; view < 2; view++) {
		for (int32_t t = 0; t < m->triangles; t++) {
			int32_t corner[3];
			triangle(m, t, corner);
			float v[3][3];
			const float *p[3];
			for (int k = 0; k < 3; k++) {
				vertex(m, f, corner[k], v[k]);
				p[k] = v[k];
			}
			filltriangle(pic, view, p, shadeof(p, view));
		}
		if (m->triangles == 0)
			for (int32_t i = 0; i < m->vertices; i++) {
				float p[3];
				vertex(m, f, i, p);
				plotpoint(pic, view, p);
			}
	}

	// The floor across the picture, over the model; a line between the
	// views; the words.
	memset(pic->pixels + size_t(pic->floorrow) * size_t(pic->w), floorline,
	       size_t(pic->w));
	int between = pic->x1[0] + margin / 2;
	for (int y = pic->top; y < pic->bottom; y++) {
		unsigned char *px = pic->pixels + size_t(y) * size_t(pic->w) +
		        size_t(between);
		if (*px == background)
			*px = frameline;
	}
	char label[48];
	framelabel(m, f, label, sizeof label);
	drawtext(pic, margin, textline1, label);
	int after = margin + textwidth(label) + 1;
	scalelabel(pic->scale, label, sizeof label);
	drawtext(pic, after, textline1, label);
	for (int view = 0; view < 2; view++)
		drawtext(pic, pic->x0[view], textline2, headings[view]);
	return pictureok;
}

void picturepalette(unsigned char palette[768])
{
	memset(palette, 0, 768);
	const unsigned char fixed[4][3] = {
	        {24, 28, 36}, {230, 40, 40}, {70, 76, 90}, {235, 220, 120}};
	memcpy(palette, fixed, sizeof fixed);
	for (int i = shades; i < 256; i++)
		for (int k = 0; k < 3; k++)
			palette[3 * i + k] = static_cast<unsigned char>(
			        60 + (i - shades) * 195 / (255 - shades));
}
