#include "bmp.h"

#include <cstdint>
#include <cstdlib>

#include "../platform/platform.h"
#include "le.h"
#include "stream.h"

enum { bmpheader = 14 + 40 + 4 * 256 };

// File and info headers, the colour table, then the rows from the bottom
// up, each padded to 4 bytes.
bool writebmp(FILE *fh, const unsigned char *pixels, int w, int h,
              const unsigned char *palette)
{
	uint32_t rowsize = (uint32_t(w) + 3) / 4 * 4;
	uint32_t image = rowsize * uint32_t(h);
	unsigned char head[bmpheader] = {'B', 'M'};
	putle32(head + 2, bmpheader + image);
	putle32(head + 10, bmpheader);
	putle32(head + 14, 40);
	putle32(head + 18, uint32_t(w));
	putle32(head + 22, uint32_t(h));
	putle16(head + 26, 1);
	putle16(head + 28, 8);
	putle32(head + 34, image);
	putle32(head + 38, 2835); // 72 dots per inch
	putle32(head + 42, 2835);
	putle32(head + 46, 256);
	for (size_t c = 0; c < 256; c++)
		for (size_t k = 0; k < 3; k++)
			head[54 + 4 * c + 2 - k] = palette[3 * c + k];
	if (!writeblock(head, sizeof head, fh))
		return false;
	unsigned char *row = static_cast<unsigned char *>(calloc(rowsize, 1));
	if (!row)
		return false;
	bool ok = true;
	for (int y = h - 1; ok && y >= 0; y--) {
		for (int x = 0; x < w; x++)
			row[x] = pixels[size_t(y) * size_t(w) + size_t(x)];
		ok = writeblock(row, rowsize, fh);
	}
	free(row);
	return ok;
}

bool mayreplacewithpicture(const char *path)
{
	if (!isregularfile(path))
		return true; // nothing there, or a device or pipe to write to
	// A file the run cannot read cannot be shown to be a picture.
	FILE *fh = openinput(path);
	if (!fh)
		return false;
	unsigned char magic[2] = {0, 0};
	size_t got = readblock(magic, 2, fh);
	(void)fclose(fh);
	if (got == 0)
		return true; // empty: nothing to lose
	return got == 2 && magic[0] == 'B' && magic[1] == 'M';
}
