#include "picture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../io/le.h"

enum { maxside = 512 }; // the picture's longer side, about

enum { background = 0, floorline = 1, frameline = 2, shades = 16 };

static void plot(struct picture *pic, int view, float a, float z, float d,
                 unsigned char shade)
{
	int x = pic->x0[view] + int(floorf((a - pic->left[view]) * pic->scale));
	int y = int(floorf((pic->z0 - z) * pic->scale));
	if (x < 0 || x >= pic->w || y < 0 || y >= pic->h)
		return;
	size_t i = size_t(y) * size_t(pic->w) + size_t(x);
	if (d < pic->depth[i]) {
		pic->depth[i] = d;
		pic->pixels[i] = shade;
	}
}

// Fills a triangle by sampling it finely enough that no pixel inside is
// missed; the models are small, the picture 512 pixels.
static void filltriangle(struct picture *pic, int view, const float *p[3],
                         unsigned char shade)
{
	int across = view == 0 ? 0 : 1, deep = view == 0 ? 1 : 0;
	float span = 0;
	for (int i = 0; i < 3; i++) {
		const float *a = p[i], *b = p[(i + 1) % 3];
		float d = fabsf(a[across] - b[across]) + fabsf(a[2] - b[2]);
		if (d > span)
			span = d;
	}
	int steps = int(span * pic->scale * 2) + 2;
	if (steps > 4096)
		steps = 4096;
	for (int i = 0; i <= steps; i++) {
		for (int j = 0; i + j <= steps; j++) {
			float u = float(i) / float(steps);
			float v = float(j) / float(steps);
			float q[3];
			for (int k = 0; k < 3; k++)
				q[k] = p[0][k] + u * (p[1][k] - p[0][k]) +
				        v * (p[2][k] - p[0][k]);
			plot(pic, view, q[across], q[2], q[deep], shade);
		}
	}
}

// A triangle's shade from its normal: lit from the viewer and above, so
// that faces turned away read darker.
static unsigned char shadeof(const float *p[3], int view)
{
	float e1[3], e2[3], n[3];
	for (int k = 0; k < 3; k++) {
		e1[k] = p[1][k] - p[0][k];
		e2[k] = p[2][k] - p[0][k];
	}
	n[0] = e1[1] * e2[2] - e1[2] * e2[1];
	n[1] = e1[2] * e2[0] - e1[0] * e2[2];
	n[2] = e1[0] * e2[1] - e1[1] * e2[0];
	float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	if (len == 0)
		return shades;
	const float light[3] = {view == 0 ? 0.3f : -0.8f,
	                        view == 0 ? -0.8f : 0.3f, 0.5f};
	float dot = fabsf(n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) /
	        (len * 1.0198f);
	int level = int(dot * (255 - shades));
	return static_cast<unsigned char>(shades + (level > 239 ? 239 : level));
}

bool buildpicture(const struct model *m, int32_t f, struct picture *pic)
{
	struct box b = framebox(m, f);
	for (int k = 0; k < 3; k++)
		if (!std::isfinite(b.lo[k]) || !std::isfinite(b.hi[k]))
			return false;
	float zlo = b.lo[2] < 0 ? b.lo[2] : 0, zhi = b.hi[2] > 0 ? b.hi[2] : 0;
	float xr = b.hi[0] - b.lo[0], yr = b.hi[1] - b.lo[1], zr = zhi - zlo;
	float across = xr + yr > 0 ? xr + yr : 1;
	if (zr <= 0)
		zr = 1;
	const int margin = 8;
	float scale = (maxside - 3 * margin) / across;
	if ((maxside - 2 * margin) / zr < scale)
		scale = (maxside - 2 * margin) / zr;
	// A frame so large that no scale shows it.
	if (!std::isfinite(xr) || !std::isfinite(yr) ||
	    !std::isfinite(across) || !std::isfinite(zr) ||
	    !std::isfinite(zhi) || !(scale > 0) || !std::isfinite(scale) ||
	    !std::isfinite(zhi + margin / scale))
		return false;
	pic->scale = scale;
	pic->x0[0] = margin;
	pic->x0[1] = 2 * margin + int(ceilf(xr * scale));
	pic->w = pic->x0[1] + int(ceilf(yr * scale)) + margin;
	pic->h = 2 * margin + int(ceilf(zr * scale)) + 1;
	pic->z0 = zhi + margin / scale;
	pic->left[0] = b.lo[0];
	pic->left[1] = b.lo[1];
	size_t n = size_t(pic->w) * size_t(pic->h);
	pic->pixels = static_cast<unsigned char *>(calloc(n, 1));
	pic->depth = static_cast<float *>(malloc(n * sizeof(float)));
	if (!pic->pixels || !pic->depth) {
		free(pic->pixels);
		pic->pixels = nullptr;
		return false;
	}
	for (size_t i = 0; i < n; i++)
		pic->depth[i] = INFINITY;
	for (int view = 0; view < 2; view++) {
		for (int32_t t = 0; t < m->triangles; t++) {
			const unsigned char *tri =
			        m->data + m->ofstriangles + 12 * int64_t(t);
			float v[3][3];
			const float *p[3];
			for (int k = 0; k < 3; k++) {
				vertex(m, f,
				       uint16_t(readle16(tri + 2 * size_t(k))),
				       v[k]);
				p[k] = v[k];
			}
			filltriangle(pic, view, p, shadeof(p, view));
		}
		if (m->triangles == 0)
			for (int32_t i = 0; i < m->vertices; i++) {
				float p[3];
				vertex(m, f, i, p);
				plot(pic, view, p[view == 0 ? 0 : 1], p[2],
				     p[view == 0 ? 1 : 0], 255);
			}
	}
	// The floor across both views, over the model; and a line between
	// the views.
	int floory = int(floorf(pic->z0 * scale));
	for (int x = 0; x < pic->w; x++)
		if (floory >= 0 && floory < pic->h)
			pic->pixels[size_t(floory) * size_t(pic->w) +
			            size_t(x)] = floorline;
	int between = pic->x0[1] - margin / 2;
	for (int y = 0; y < pic->h; y++)
		if (pic->pixels[size_t(y) * size_t(pic->w) + size_t(between)] ==
		    background)
			pic->pixels[size_t(y) * size_t(pic->w) +
			            size_t(between)] = frameline;
	return true;
}

void picturepalette(unsigned char palette[768])
{
	memset(palette, 0, 768);
	const unsigned char fixed[3][3] = {
	        {24, 28, 36}, {230, 40, 40}, {70, 76, 90}};
	memcpy(palette, fixed, sizeof fixed);
	for (int i = shades; i < 256; i++)
		for (int k = 0; k < 3; k++)
			palette[3 * i + k] = static_cast<unsigned char>(
			        60 + (i - shades) * 195 / (255 - shades));
}
