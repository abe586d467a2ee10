// Little-endian numbers in file bytes, read and written the same on every
// host, whatever its byte order or alignment.

#ifndef TOOLS_BASE_LE_H
#define TOOLS_BASE_LE_H

#include <cstdint>
#include <cstring>

static inline int16_t readle16(const unsigned char *p)
{
	uint16_t u = uint16_t(p[0] | p[1] << 8);
	return int16_t(u);
}

static inline int32_t readle32(const unsigned char *p)
{
	uint32_t u = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
	        uint32_t(p[3]) << 24;
	return int32_t(u);
}

// Written out, so that the compilers see one load where the host is
// little-endian.
static inline uint64_t readle64(const unsigned char *p)
{
	return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 |
	        uint64_t(p[3]) << 24 | uint64_t(p[4]) << 32 |
	        uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 |
	        uint64_t(p[7]) << 56;
}

static inline float readlefloat(const unsigned char *p)
{
	uint32_t u = uint32_t(readle32(p));
	float f;
	memcpy(&f, &u, sizeof f);
	return f;
}

static inline void putle16(unsigned char *p, uint32_t v)
{
	p[0] = static_cast<unsigned char>(v);
	p[1] = static_cast<unsigned char>(v >> 8);
}

static inline void putle32(unsigned char *p, uint32_t v)
{
	putle16(p, v);
	putle16(p + 2, v >> 16);
}

static inline void putlefloat(unsigned char *p, float f)
{
	uint32_t u;
	memcpy(&u, &f, sizeof u);
	putle32(p, u);
}

#endif
