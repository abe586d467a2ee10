#!/usr/bin/env python3
"""Writes the bundled sample inputs into the given directory (by default the
directory of this script):

- tiles.art: four tiles numbered from 20: a checker (8 x 8), a gradient
  (16 x 4), an empty tile (0 x 0) and an arrow (7 x 9) drawn on index 255,
  which voxel viewers leave empty, so the model has holes;
- palette.dat: 256 colours of 6-bit values (0 to 63), all distinct;
- cube.md2: a complete MD2 model, a cube of 8 vertices and 12 triangles
  with texture coordinates and GL commands, in 8 frames in which it bobs
  up and down and squashes as it lands;
- chair.vox: a chair as a voxel editor writes it (MagicaVoxel's .vox,
  version 200): a seat on four legs and a back, two models placed by a
  scene, the back modelled lying flat and stood up by a quarter turn about
  x, in three 8-bit colours;
- walker.md2: a box figure that stands 4 units below the floor in its
  stand animation and sinks lower as it topples in its death animation,
  for the walkthrough that puts a model on the floor.

Art files store each tile column by column: byte x * height + y is the
pixel in column x of row y, row 0 at the top."""

import colorsys
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EMPTY = 255  # the palette index viewers draw as no voxel

# Named colours at the start of the palette, 6-bit (r, g, b).
NAMED = [(2, 2, 4), (63, 12, 8), (63, 63, 63), (8, 16, 48), (63, 50, 0), (10, 48, 14)]
RED, WHITE, BLUE, YELLOW, GREEN = 1, 2, 3, 4, 5
RAMP = 16  # first of the gradient's colours


def palette():
    colours = list(NAMED)
    while len(colours) < 255:
        # A hue ramp, bright and distinct from the named colours.
        k = len(colours) - len(NAMED)
        r, g, b = colorsys.hsv_to_rgb(k / 249.0, 0.85, 0.6 + 0.4 * (k % 2))
        colour = (round(r * 63), round(g * 63), round(b * 63))
        while colour in colours:
            colour = (colour[0], colour[1], (colour[2] + 1) % 64)
        colours.append(colour)
    colours.append((63, 0, 63))  # index 255, empty: magenta where drawn
    assert len(set(colours)) == 256
    return b"".join(bytes(c) for c in colours)


def columns(rows):
    """Tile bytes, column by column, of a picture given as rows."""
    h, w = len(rows), len(rows[0])
    return bytes(rows[y][x] for x in range(w) for y in range(h))


def tiles():
    checker = [[RED if (x // 2 + y // 2) % 2 else WHITE for x in range(8)] for y in range(8)]
    gradient = [[RAMP + x * 15 for x in range(16)] for y in range(4)]
    shape = ["...#...",
             "..###..",
             ".#####.",
             "#######",
             "..###..",
             "..###..",
             "..###..",
             "..###..",
             "..###.."]
    arrow = [[YELLOW if c == "#" else EMPTY for c in row] for row in shape]
    return [(8, 8, columns(checker)), (16, 4, columns(gradient)), (0, 0, b""),
            (7, 9, columns(arrow))]


def art(first, tiles):
    head = struct.pack("<4i", 1, len(tiles), first, first + len(tiles) - 1)
    xs = b"".join(struct.pack("<h", w) for w, _, _ in tiles)
    ys = b"".join(struct.pack("<h", h) for _, h, _ in tiles)
    words = bytes(4 * len(tiles))
    return head + xs + ys + words + b"".join(p for _, _, p in tiles)


CORNERS = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
# Two triangles per face, wound counter-clockwise seen from outside.
FACES = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
SKIN = 64  # skin width and height in pixels


def md2(frames):
    """An MD2 model of the box's 8 corners and 12 triangles, with texture
    coordinates and GL commands; frames are (name, scale, translation,
    corners packed as bytes)."""
    # Texture coordinates: the four corners of the skin.
    st = [(0, 0), (SKIN - 1, 0), (SKIN - 1, SKIN - 1), (0, SKIN - 1)]
    tris = []
    for a, b, c, d in FACES:
        tris.append(((a, b, c), (0, 1, 2)))
        tris.append(((a, c, d), (0, 2, 3)))
    glcmds = []
    for verts, sts in tris:
        glcmds.append(struct.pack("<i", 3))  # a strip of three vertices
        for v, t in zip(verts, sts):
            glcmds.append(struct.pack("<ffi", st[t][0] / SKIN, st[t][1] / SKIN, v))
    glcmds.append(struct.pack("<i", 0))
    glcmds = b"".join(glcmds)

    framesize = 40 + 4 * len(CORNERS)
    body = []
    for name, scale, offs, packed in frames:
        rec = struct.pack("<6f", *scale, *offs) + name.ljust(16, b"\0")
        for x, y, z in packed:
            rec += bytes([x, y, z, 0])
        body.append(rec)
    body = b"".join(body)

    ofs_st = 68
    ofs_tris = ofs_st + 4 * len(st)
    ofs_frames = ofs_tris + 12 * len(tris)
    ofs_glcmds = ofs_frames + len(body)
    ofs_end = ofs_glcmds + len(glcmds)
    header = struct.pack("<4s16i", b"IDP2", 8, SKIN, SKIN, framesize,
                         0, len(CORNERS), len(st), len(tris), len(glcmds) // 4, len(frames),
                         ofs_st, ofs_st, ofs_tris, ofs_frames, ofs_glcmds, ofs_end)
    data = (header + b"".join(struct.pack("<2h", *t) for t in st)
            + b"".join(struct.pack("<6h", *v, *t) for v, t in tris) + body + glcmds)
    assert len(data) == ofs_end
    return data


def cube_md2():
    frames = []
    for f in range(8):
        # It rises and falls; near the ground it squashes and spreads.
        height = [0.0, 6.0, 10.0, 12.0, 10.0, 6.0, 0.0, 0.0][f]
        squash = [0.75, 1.0, 1.0, 1.0, 1.0, 1.0, 0.75, 0.875][f]
        spread = 1.0 / squash ** 0.5
        scale = (16.0 * spread / 255, 16.0 * spread / 255, 16.0 * squash / 255)
        offs = (-8.0 * spread, -8.0 * spread, height)
        packed = [(x * 255, y * 255, z * 255) for x, y, z in CORNERS]
        frames.append((b"bob%d" % (f + 1), scale, offs, packed))
    return md2(frames)


def walker_md2():
    """A box 8 wide and 24 high that stands 4 units too low: it sways
    in stand01 to stand04 (its feet 4 to 4.5 units below the floor), and
    in death01 to death04 topples forward over its front edge, sinking
    to 10 units below. Every frame's lowest corner is packed as 0, so its
    z is the frame's translation exactly."""
    frames = []
    for f, sink in enumerate([-4.0, -4.5, -4.0, -3.5]):
        packed = [(x * 255, y * 255, z * 255) for x, y, z in CORNERS]
        frames.append((b"stand%02d" % (f + 1), (8 / 255, 8 / 255, 24 / 255), (-4.0, -4.0, sink), packed))
    for f, (turn, sink) in enumerate([(20, -5.0), (45, -6.5), (70, -8.0), (90, -10.0)]):
        # Turned by turn degrees about y through the front bottom edge
        # (x = 4, z = 0), the top going to +x.
        a = math.radians(turn)
        corners = []
        for x, y, z in CORNERS:
            px, pz = x * 8 - 4 - 4, z * 24
            corners.append((4 + px * math.cos(a) + pz * math.sin(a), y * 8 - 4, -px * math.sin(a) + pz * math.cos(a)))
        low = [min(c[i] for c in corners) for i in range(3)]
        high = [max(c[i] for c in corners) for i in range(3)]
        scale = [(h - lo) / 255 for lo, h in zip(low, high)]
        offs = (low[0], low[1], sink)
        packed = [tuple(round((c[i] - low[i]) / scale[i]) for i in range(3)) for c in corners]
        frames.append((b"death%02d" % (f + 1), tuple(scale), offs, packed))
    return md2(frames)


def chunk(ident, content, children=b""):
    return ident + struct.pack("<ii", len(content), len(children)) + content + children


def vox_dict(pairs):
    out = struct.pack("<i", len(pairs))
    for k, v in pairs:
        out += struct.pack("<i", len(k)) + k.encode() + struct.pack("<i", len(v)) + v.encode()
    return out


def chair_vox():
    wood, cushion, dark = 1, 2, 3
    # The seat: legs at the corners under a plate, a cushion on top.
    seat = [(x, y, z, dark) for x in (0, 5) for y in (0, 5) for z in range(3)]
    seat += [(x, y, 3, wood) for x in range(6) for y in range(6)]
    seat += [(x, y, 4, cushion) for x in range(1, 5) for y in range(1, 5)]
    # The back, lying flat: 6 wide, 5 long, a slot through it.
    back = [(x, y, 0, wood) for x in range(6) for y in range(5) if not (1 < x < 4 and y == 2)]

    def model(size, voxels):
        return (chunk(b"SIZE", struct.pack("<3i", *size)) +
                chunk(b"XYZI", struct.pack("<i", len(voxels)) + b"".join(bytes(v) for v in voxels)))

    def transform(ident, child, name, frame):
        return chunk(b"nTRN", struct.pack("<i", ident) + vox_dict([("_name", name)]) +
                     struct.pack("<iiii", child, -1, 0, 1) + vox_dict(frame))

    def shape(ident, m):
        return chunk(b"nSHP", struct.pack("<i", ident) + vox_dict([]) + struct.pack("<ii", 1, m) + vox_dict([]))
    scene = (chunk(b"nTRN", struct.pack("<i", 0) + vox_dict([]) + struct.pack("<iiii", 1, -1, -1, 1) + vox_dict([])) +
             chunk(b"nGRP", struct.pack("<i", 1) + vox_dict([]) + struct.pack("<3i", 2, 2, 4)) +
             transform(2, 3, "seat", [("_t", "0 0 2")]) + shape(3, 0) +
             # A quarter turn about x (rows 1 0 0, 0 0 -1, 0 1 0) stands the
             # back up behind the seat.
             transform(4, 5, "back", [("_r", "40"), ("_t", "0 3 7")]) + shape(5, 1) +
             chunk(b"LAYR", struct.pack("<i", 0) + vox_dict([]) + struct.pack("<i", -1)))
    colours = [(150, 96, 48), (200, 40, 40), (70, 44, 24)] + [(0, 0, 0)] * 253
    palette = chunk(b"RGBA", b"".join(bytes(c) + b"\xff" for c in colours))
    children = model((6, 6, 5), seat) + model((6, 5, 1), back) + scene + palette
    return b"VOX " + struct.pack("<i", 200) + chunk(b"MAIN", b"", children)


def write(where, name, data):
    with open(os.path.join(where, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    where = sys.argv[1] if len(sys.argv) > 1 else HERE
    write(where, "tiles.art", art(20, tiles()))
    write(where, "palette.dat", palette())
    write(where, "cube.md2", cube_md2())
    write(where, "walker.md2", walker_md2())
    write(where, "chair.vox", chair_vox())
