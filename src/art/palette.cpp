/*
 * Scales in integers: adding 31 before dividing by 63 rounds, so 32 gives 130.
 */
#include "palette.h"

unsigned char eightbit(unsigned char v)
{
	return static_cast<unsigned char>(v > 63 ? 255 : (v * 255 + 31) / 63);
}
