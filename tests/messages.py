"""The lines the two tools print: usage lines and messages."""

# tilestack
TS_USAGE = "tilestack <artfile.art> <tilenum> <depth> [palette.dat] [output.vox]"
TS_PALETTE = "Failure opening palette file"
TS_ART = "Failure opening art file"
TS_VERSION = "Bad art version"
TS_MANY = "Too many tiles"
TS_RANGE = "Tilenum out of range in art file"
TS_ALLOC = "Could not allocate memory for tile"
TS_CREATE = "Could not create output file"
TS_WRITE = "Failure writing output file"
TS_LINES = {TS_USAGE, TS_PALETTE, TS_ART, TS_VERSION, TS_MANY, TS_RANGE, TS_ALLOC, TS_CREATE, TS_WRITE}

# FRAMENUDGE
FN_USAGE = "FRAMENUDGE <MD2 in file> <MD2 out file> <z offset>              by Quenvale"
FN_SAME = "Error: input and output filenames cannot be the same"
FN_ZERO = "Error: offset of zero"
FN_OPEN = "Error: could not open input MD2"
FN_READ = "Error: could not read input MD2"
FN_ALLOC = "Error: Could not allocate buffer"
FN_NOTMD2 = "Error: input is not an MD2 file"
FN_CREATE = "Error: could not open output file for writing"
FN_WRITE = "Error: could not write output file"
FN_MESSAGES = {FN_USAGE, FN_SAME, FN_ZERO, FN_OPEN, FN_READ, FN_ALLOC, FN_NOTMD2, FN_CREATE, FN_WRITE}

# artinfo
AI_USAGE = ["artinfo <artfile.art>...", "artinfo -b <position> <picture.bmp> <artfile.art> [palette.dat]",
            "artinfo -t <tile> <picture.bmp> <artfile.art> [palette.dat]",
            "artinfo -s <sheet.bmp> <artfile.art> [palette.dat]"]
AI_VERSION = "Bad art version"
AI_MANY = "Too many tiles"
AI_ART = "Failure opening art file"
AI_PALETTE = "Failure opening palette file"
AI_RANGE = "Tilenum out of range in art file"
AI_NEGATIVE = "Tile size is negative"
AI_EMPTY = "Tile is empty: no picture written"
AI_CREATE = "Could not create picture file"
AI_WRITE = "Failure writing picture file"
AI_INPUT = "Picture file is an input file: no picture written"
AI_NOTBMP = "Picture file exists and is not a BMP: no picture written"
AI_PICTURE_ALLOC = "Could not allocate memory for picture"
AI_TILE_ALLOC = "Could not allocate memory for tile"
AI_NOTILES = "Art file has no tiles: no picture written"
AI_CUT = "Art file ends inside the tile"
AI_LARGE = "Tile is %dx%d, larger than a picture may be (4095 pixels a side)"
AI_NOTPOSITION = "Position must be a whole number"
AI_NOTTILE = "Tile must be a whole number"
