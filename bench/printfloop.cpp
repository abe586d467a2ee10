// Baseline for the frame-line benchmark: load an MD2 file and print every
// frame's line with printf, nothing else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int32_t le32(const unsigned char *p)
{
	// Each byte is widened to unsigned before its shift, since shifting a promoted int left by 24
	// could reach the sign bit.
	return static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
	                            static_cast<uint32_t>(p[1]) << 8 |
	                            static_cast<uint32_t>(p[2]) << 16 |
	                            static_cast<uint32_t>(p[3]) << 24);
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 1;
	FILE *in = fopen(argv[1], "rb");
	if (!in)
		return 1;
	(void)fseek(in, 0, SEEK_END);
	long len = ftell(in);
	(void)fseek(in, 0, SEEK_SET);
	// An empty file or a failed ftell (-1) leaves buf null, which the test of ok below turns into
	// exit status 1.
	unsigned char *buf =
	        len > 0 ? static_cast<unsigned char *>(malloc(len)) : nullptr;
	bool ok = buf && fread(buf, 1, len, in) == static_cast<size_t>(len);
	(void)fclose(in);
	if (!ok)
		return 1;
	// The MD2 header holds the frame size at byte 16, the frame count at 40 and the offset of the
	// first frame at 56.
	int32_t size = le32(buf + 16), count = le32(buf + 40),
	        start = le32(buf + 56);
	for (int32_t i = 0; i < count; i++) {
		float v[6];
		// The product is taken in 64 bits so it cannot wrap; memcpy serves because a frame may
		// start at an unaligned address.
		memcpy(v, buf + start + static_cast<int64_t>(i) * size,
		       sizeof v);
		printf("frame %2d scale:%f,%f,%f offs:%f,%f,%f\n", i, v[0],
		       v[1], v[2], v[3], v[4], v[5]);
	}
	return 0;
}
