// The MD2 file's layout: its identifier and version, where each header
// field lies, and the sizes of its records. FRAMENUDGE and md2info both
// read models through these.

#ifndef TOOLS_MD2_MD2_H
#define TOOLS_MD2_MD2_H

enum {
	md2ident = 0x32504449, // "IDP2", read as a little-endian int32
	md2version = 8
};

// Header fields, each a little-endian int32 at this byte offset.
enum {
	md2fieldident = 0,
	md2fieldversion = 4,
	md2fieldskinwidth = 8,
	md2fieldskinheight = 12,
	md2fieldframesize = 16,
	md2fieldskins = 20,
	md2fieldvertices = 24,
	md2fieldtexcoords = 28,
	md2fieldtriangles = 32,
	md2fieldglcommands = 36,
	md2fieldframes = 40,
	md2fieldofsskins = 44,
	md2fieldofstexcoords = 48,
	md2fieldofstriangles = 52,
	md2fieldofsframes = 56,
	md2fieldofsglcommands = 60,
	md2fieldofsend = 64,
	md2headersize = 68
};

// A frame record: scale and translation (three float32 each), a 16-byte
// name, then 4 bytes a vertex (packed x, y, z and a normal index).
enum {
	md2framescale = 0,
	md2frametranslate = 12,
	md2framename = 24,
	md2framenamesize = 16,
	md2framevertices = 40,
	md2vertexsize = 4
};

// A skin is a 64-byte name; a triangle three vertex and three texture
// coordinate indices, uint16 each.
enum { md2skinsize = 64, md2trianglesize = 12 };

#endif
