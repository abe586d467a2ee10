// FRAMENUDGE: add a z offset to the translation of every frame of an MD2
// model, printing each frame's scale and translation as they were.
//
// The model is loaded whole into one buffer, changed in place (4 bytes per
// frame record) and written back whole; every other byte stays as it was.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../base/le.h"
#include "../io/stream.h"
#include "../md2/md2.h"
#include "../platform/platform.h"

static const char *const msgusage = "FRAMENUDGE <MD2 in file> <MD2 out file> "
                                    "<z offset>              by Quenvale";
static const char *const msgsame =
        "Error: input and output filenames cannot be the same";
static const char *const msgzero = "Error: offset of zero";
static const char *const msgopen = "Error: could not open input MD2";
static const char *const msgread = "Error: could not read input MD2";
static const char *const msgalloc = "Error: Could not allocate buffer";
static const char *const msgnotmd2 = "Error: input is not an MD2 file";
static const char *const msgcreate =
        "Error: could not open output file for writing";
static const char *const msgwrite = "Error: could not write output file";

enum {
	exitok = 0,
	exitusage = 1,
	exitsame = 2,
	exitzero = 3,
	exitinput = 4,
	exitalloc = 5,
	exitnotmd2 = 6,
	exitoutput = 7,
	exitstdout = 8
};

// Only the header fields through the frame offset are read, so a file may
// end there; of a frame record only its scale and offs vectors.
enum {
	headersize = md2fieldofsframes + 4,
	frameused = md2frametranslate + 12,
	offszfield = md2frametranslate + 8
};

static bool samename(const char *a, const char *b);
static bool ismd2(const unsigned char *model, int64_t len);
static void nudgeframes(unsigned char *model, float offset);
static void printframe(int32_t i, const float v[6]);
static char *formatfloat(char *p, float f);

int main(int argc, char **argv)
{
	initprogram(&argc, &argv);

	/* arguments */
	if (argc != 4) {
		putline(msgusage);
		return exitusage;
	}
	if (samename(argv[1], argv[2])) {
		putline(msgsame);
		return exitsame;
	}
	float offset = static_cast<float>(strtod(argv[3], nullptr));
	if (offset == 0.0f) {
		putline(msgzero);
		return exitzero;
	}

	/* load */
	FILE *in = openinput(argv[1]);
	if (!in) {
		putline(msgopen);
		return exitinput;
	}
	// No length (a pipe) is a buffer that cannot be allocated.
	int64_t len = filesize64(in);
	unsigned char *model = nullptr;
	if (len >= 0 && uint64_t(len) < SIZE_MAX)
		model = static_cast<unsigned char *>(allocfile(size_t(len)));
	if (!model) {
		putline(msgalloc);
		(void)fclose(in);
		return exitalloc;
	}
	size_t got = readblock(model, size_t(len), in);
	bool readerror = ferror(in) != 0;
	(void)fclose(in);
	if (got != size_t(len) || readerror) {
		freefile(model);
		putline(msgread);
		return exitinput;
	}
	if (!ismd2(model, len)) {
		freefile(model);
		putline(msgnotmd2);
		return exitnotmd2;
	}

	/* shift */
	nudgeframes(model, offset);

	/* write data */
	// A name expanded from a pattern is never the intended output.
	FILE *out = fromwildcard(2) ? nullptr : openoutput(argv[2]);
	if (!out) {
		putline(msgcreate);
		return exitoutput;
	}
	bool ok = writeblock(model, size_t(len), out);
	ok = closeoutput(out, ok);
	freefile(model);
	if (!ok) {
		putline(msgwrite);
		return exitoutput;
	}
	// The frame lines are data too: lost ones are a failure, reported after
	// the model is safely written. There is nowhere to print a line about
	// it.
	if (!stdoutok())
		return exitstdout;
	return exitok;
}

// Equal but for the case of ASCII letters; no other folding, whatever the
// locale.
static bool samename(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char x = static_cast<unsigned char>(*a),
		              y = static_cast<unsigned char>(*b);
		if (x >= 'A' && x <= 'Z')
			x = static_cast<unsigned char>(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = static_cast<unsigned char>(y - 'A' + 'a');
		if (x != y)
			return false;
		if (x == 0)
			return true;
	}
}

// The identifier and version, and that the header fields read and the first
// 24 bytes of every frame record the walk will touch lie inside the buffer.
// Records are evenly spaced, so the first and the last bound them all; the
// arithmetic is 64-bit, so no header value can overflow it.
static bool ismd2(const unsigned char *model, int64_t len)
{
	if (len < headersize)
		return false;
	if (readle32(model + md2fieldident) != md2ident ||
	    readle32(model + md2fieldversion) != md2version)
		return false;
	int32_t count = readle32(model + md2fieldframes);
	if (count <= 0)
		return true;
	int64_t first = readle32(model + md2fieldofsframes);
	int64_t last = first +
	        static_cast<int64_t>(count - 1) *
	                readle32(model + md2fieldframesize);
	int64_t lo = first < last ? first : last;
	int64_t hi = first < last ? last : first;
	return lo >= 0 && hi <= len - frameused;
}

// Records may overlap (a frame size below 24), so each one is read as it
// stands after the changes to the records before it.
static void nudgeframes(unsigned char *model, float offset)
{
	int32_t count = readle32(model + md2fieldframes);
	int64_t start = readle32(model + md2fieldofsframes);
	int64_t size = readle32(model + md2fieldframesize);
	for (int32_t i = 0; i < count; i++) {
		unsigned char *rec = model + (start + i * size);
		float v[6];
		for (size_t k = 0; k < 6; k++)
			v[k] = readlefloat(rec + 4 * k);
		printframe(i, v);
		float z = v[5] + offset;
		putlefloat(rec + offszfield, z);
	}
}

// The line printf("frame %2d scale:%f,%f,%f offs:%f,%f,%f\n") writes, with
// each value widened to double; built by hand because printf's general
// conversion dominated the run time of models with many frames.
static void printframe(int32_t i, const float v[6])
{
	char line[6 * 64 + 64];
	char *p = line +
	        snprintf(line, 32, "frame %2d scale:", static_cast<int>(i));
	for (int k = 0; k < 6; k++) {
		if (k == 3) {
			memcpy(p, " offs:", 6);
			p += 6;
		} else if (k > 0) {
			*p++ = ',';
		}
		p = formatfloat(p, v[k]);
	}
	*p++ = '\n';
	writeout(line, static_cast<size_t>(p - line));
}

// Writes what "%f" writes for the float widened to double: the exact binary
// value rounded to six decimals, ties to even. Magnitudes of 2^32 and above,
// infinities and NaNs go to the C library: below 2^32 every product here
// stays under 2^52.
static char *formatfloat(char *p, float f)
{
	uint32_t bits;
	memcpy(&bits, &f, sizeof bits);
	uint32_t expfield = bits >> 23 & 0xff;
	uint64_t mant = bits & 0x7fffff;
	if (expfield >= 127 + 32)
		return p + snprintf(p, 64, "%f", static_cast<double>(f));
	int e = expfield ? static_cast<int>(expfield) - 150 : -149;
	if (expfield)
		mant |= 1u << 23;
	// n = |f| * 10^6, rounded: mant < 2^24, mant << e < 2^32, 10^6 < 2^20.
	uint64_t n;
	if (e >= 0) {
		n = (mant << e) * 1000000;
	} else if (-e > 50) {
		n = 0; // below 2^44 / 2^51, far under one half
	} else {
		uint64_t prod = mant * 1000000;
		int k = -e;
		uint64_t rem = prod & ((uint64_t(1) << k) - 1);
		uint64_t half = uint64_t(1) << (k - 1);
		n = prod >> k;
		if (rem > half || (rem == half && (n & 1)))
			n++;
	}
	if (bits >> 31)
		*p++ = '-';
	char digits[24];
	int nd = 0;
	uint64_t whole = n / 1000000, frac = n % 1000000;
	do {
		digits[nd++] = static_cast<char>('0' + whole % 10);
		whole /= 10;
	} while (whole);
	while (nd)
		*p++ = digits[--nd];
	*p++ = '.';
	for (int d = 5; d >= 0; d--) {
		p[d] = static_cast<char>('0' + frac % 10);
		frac /= 10;
	}
	return p + 6;
}
