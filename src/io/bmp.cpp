#include "bmp.h"

#include <cstdint>
#include <cstdlib>

#include "../base/le.h"
#include "../platform/platform.h"
#include "stream.h"

enum { infoheader = 14 + 40, bmpheader = infoheader + 4 * 256 };

// The file and info headers of a picture of `bits` bits a pixel whose rows
// are rowsize bytes and whose colour table follows at once, `table` bytes.
static void putheader(unsigned char *head, int w, int h, int bits,
                      uint32_t rowsize, uint32_t table)
{
	uint32_t image = rowsize * uint32_t(h);
	head[0] = 'B';
	head[1] = 'M';
	putle32(head + 2, infoheader + table + image);
	putle32(head + 10, infoheader + table);
	putle32(head + 14, 40);
	putle32(head + 18, uint32_t(w));
	putle32(head + 22, uint32_t(h));
	putle16(head + 26, 1);
	putle16(head + 28, uint16_t(bits));
	putle32(head + 34, image);
	putle32(head + 38, 2835); // 72 dots per inch
	putle32(head + 42, 2835);
	putle32(head + 46, table / 4);
}

// The rows from the bottom up, each padded to 4 bytes; `depth` bytes a
// pixel, which `order` reorders (BMP keeps blue, green, red).
static bool writerows(FILE *fh, const unsigned char *pixels, int w, int h,
                      int depth, const int *order, uint32_t rowsize)
{
	unsigned char *row = static_cast<unsigned char *>(calloc(rowsize, 1));
	if (!row)
		return false;
	bool ok = true;
	size_t d = size_t(depth);
	for (int y = h - 1; ok && y >= 0; y--) {
		const unsigned char *from = pixels + size_t(y) * size_t(w) * d;
		for (size_t x = 0; x < size_t(w); x++)
			for (size_t k = 0; k < d; k++)
				row[x * d + k] = from[x * d + size_t(order[k])];
		ok = writeblock(row, rowsize, fh);
	}
	free(row);
	return ok;
}

bool writebmp(FILE *fh, const unsigned char *pixels, int w, int h,
              const unsigned char *palette)
{
	static const int same[] = {0};
	uint32_t rowsize = (uint32_t(w) + 3) / 4 * 4;
	unsigned char head[bmpheader] = {};
	putheader(head, w, h, 8, rowsize, 4 * 256);
	for (size_t c = 0; c < 256; c++)
		for (size_t k = 0; k < 3; k++)
			head[54 + 4 * c + 2 - k] = palette[3 * c + k];
	return writeblock(head, sizeof head, fh) &&
	        writerows(fh, pixels, w, h, 1, same, rowsize);
}

bool writebmp24(FILE *fh, const unsigned char *rgb, int w, int h)
{
	static const int bgr[] = {2, 1, 0};
	uint32_t rowsize = (3 * uint32_t(w) + 3) / 4 * 4;
	unsigned char head[infoheader] = {};
	putheader(head, w, h, 24, rowsize, 0);
	return writeblock(head, sizeof head, fh) &&
	        writerows(fh, rgb, w, h, 3, bgr, rowsize);
}

bool mayreplacewithpicture(const char *path)
{
	if (!isregularfile(path))
		return true; // nothing there, or a device or pipe to write to
	// A file that cannot be read cannot be shown to be a picture.
	FILE *fh = openinput(path);
	if (!fh)
		return false;
	unsigned char magic[2] = {0, 0};
	size_t got = readblock(magic, 2, fh);
	bool readerror = ferror(fh) != 0;
	(void)fclose(fh);
	if (readerror)
		return false;
	if (got == 0)
		return true; // empty: nothing to lose
	return got == 2 && magic[0] == 'B' && magic[1] == 'M';
}
