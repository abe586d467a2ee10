#!/usr/bin/env python3
"""Writes the bundled sample inputs into the given directory (by default the
directory of this script):
tiles.art (four tiles numbered from 20, one of them 0 x 0), palette.dat
(256 colours, 768 bytes) and cube.md2 (a cube of 8 vertices in 4 frames)."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def art(first, tiles):
    head = struct.pack("<4i", 1, len(tiles), first, first + len(tiles) - 1)
    xs = b"".join(struct.pack("<h", w) for w, _, _ in tiles)
    ys = b"".join(struct.pack("<h", h) for _, h, _ in tiles)
    words = bytes(4 * len(tiles))
    return head + xs + ys + words + b"".join(p for _, _, p in tiles)


def tiles():
    checker = bytes(16 if (x // 2 + y // 2) % 2 else 200 for y in range(8) for x in range(8))
    gradient = bytes(x * 16 for y in range(4) for x in range(16))
    arrow = bytes([0, 1, 0,
                   1, 1, 1,
                   0, 1, 0,
                   0, 1, 0])
    return [(8, 8, checker), (16, 4, gradient), (0, 0, b""), (3, 4, arrow)]


def palette():
    # A grey ramp: colour i is (i, i, i) scaled to 6 bits per channel.
    return b"".join(bytes([i >> 2] * 3) for i in range(256))


def cube_md2():
    frames = 4
    framesize = 40 + 4 * 8
    end = 68 + frames * framesize
    # version, skin size, frame size; counts of skins, vertices, texture
    # coordinates, triangles, GL commands and frames; then the offsets of
    # skins, texture coordinates, triangles, frames, GL commands and the end.
    header = struct.pack("<4s16i", b"IDP2", 8, 64, 64, framesize,
                         0, 8, 0, 0, 0, frames,
                         68, 68, 68, 68, end, end)
    body = b""
    for f in range(frames):
        # The cube bobs: each frame's translation rises by a quarter unit.
        body += struct.pack("<6f", 0.5, 0.5, 0.5, -32.0, -32.0, 0.25 * f)
        body += (b"bob%d" % (f + 1)).ljust(16, b"\0")
        for v in range(8):
            body += bytes([(v & 1) * 128, (v >> 1 & 1) * 128, (v >> 2 & 1) * 128, 0])
    return header + body


def write(where, name, data):
    with open(os.path.join(where, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    where = sys.argv[1] if len(sys.argv) > 1 else HERE
    write(where, "tiles.art", art(20, tiles()))
    write(where, "palette.dat", palette())
    write(where, "cube.md2", cube_md2())
