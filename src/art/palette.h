// The game's palette: 256 colours of three 6-bit values (0 to 63), as the
// palette file holds them beside the art files.

#ifndef TOOLS_ART_PALETTE_H
#define TOOLS_ART_PALETTE_H

// A palette value at 8 bits, as every program shows it: 0 to 63 scaled to
// 0 to 255, rounded to nearest; values past 63 (which some palettes hold)
// give 255.
unsigned char eightbit(unsigned char v);

#endif
