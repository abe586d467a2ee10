"""Seeded, repeatable fuzz test of artinfo and md2info.

    python3 fuzz_info.py artinfo|md2info BINARY [--cases N] [--seed S] [--case K]

artinfo is checked against a model of its listing and of its picture, on
the art files tilestack's fuzz test makes; md2info on models whose counts,
offsets, sizes and triangles are mutated, against the rules that always
hold: a documented status, nothing on the error stream, a listing of as
many frame lines as the header says or one line naming a failed file, and a
picture only from a run that succeeded."""

import os
import random
import shutil
import struct
import sys
import tempfile

import fuzz
import harness
from formats import bmp, word_columns

PALETTE = bytes(range(256)) * 3


def field(data, at, size):
    """A little-endian field; bytes the file lacks read as zero."""
    return int.from_bytes(data[at:at + size].ljust(size, b"\0"), "little", signed=True)


def expect_artinfo(name, data):
    """The listing's lines and status, and (tile positions, starts, sizes)
    for the picture; as tilestack's reader reads the file from disk."""
    if field(data, 0, 4) != 1:
        return ["Bad art version: " + name], 1, None
    stored, start, end = (field(data, 4 + 4 * k, 4) for k in range(3))
    count = end - start + 1
    if count > 256:
        return ["Too many tiles: " + name], 1, None
    n = max(count, 0)
    xs = [field(data, 16 + 2 * i, 2) for i in range(n)]
    ys = [field(data, 16 + 2 * n + 2 * i, 2) for i in range(n)]
    words = [field(data, 16 + 4 * n + 4 * i, 4) & 0xffffffff for i in range(n)]
    lines = ["art version 1, stored count %d, tiles %d to %d (%d), %d bytes: %s" % (
        stored, start, end, n, len(data), name)]
    pos = min(16 + 8 * n, len(data))
    starts = []
    for i in range(n):
        size = xs[i] * ys[i]
        starts.append(pos)
        mark = ""
        if xs[i] < 0 or ys[i] < 0:
            mark = " negative"
        elif size == 0:
            mark = ""
        elif pos >= len(data):
            mark = " missing"
        elif pos + size > len(data):
            mark = " short"
        lines.append("%d %d %d %d %d %s%s" % (i, start + i, xs[i], ys[i], pos, word_columns(words[i]), mark))
        if size >= 0 or pos + size >= 0:
            pos += size
    return lines, 0, (xs, ys, starts)


def check_sheet(binary, d, lines, status, tiles):
    """-s fails as the listing does, or on a file without tiles; otherwise
    it prints its scale and writes a 24-bit BMP under 4096 pixels a side."""
    r = harness.run(binary, ["-s", "s.bmp", "t.art", "pal.dat"], d)
    sheet = os.path.join(d, "s.bmp")
    if status != 0 or not tiles[0]:
        want = [lines[0].split(": ")[0]] if status != 0 else ["Art file has no tiles: no picture written"]
        if (r.lines, r.status) != (want, 1) or os.path.exists(sheet):
            return ["-s: %r status %d, not %r status 1" % (r.lines, r.status, want)]
        return []
    if r.status != 0 or len(r.lines) != 1 or not r.lines[0].startswith("scale "):
        return ["-s: %r status %d" % (r.lines, r.status)]
    with open(sheet, "rb") as f:
        head = f.read(54)
        rest = len(f.read())
    w, h, bits = struct.unpack_from("<iiH", head, 18)[:2] + struct.unpack_from("<H", head, 28)
    os.remove(sheet)
    if head[:2] != b"BM" or bits != 24 or not (0 < w <= 4095 and 0 < h <= 4095) or rest != (3 * w + 3) // 4 * 4 * h:
        return ["-s: not a 24-bit BMP under 4096 pixels a side"]
    if "%d x %d pixels" % (w, h) not in r.lines[0]:
        return ["-s: %r for a sheet of %d x %d" % (r.lines[0], w, h)]
    return []


def artinfo_case(rng, binary, d):
    _, files = fuzz.tilestack_case(rng)
    data = files["tiles.art"]
    with open(os.path.join(d, "t.art"), "wb") as f:
        f.write(data)
    with open(os.path.join(d, "pal.dat"), "wb") as f:
        f.write(PALETTE)
    problems = []
    lines, status, tiles = expect_artinfo("t.art", data)
    r = harness.run(binary, ["t.art"], d)
    if (r.lines, r.status) != (lines, status):
        problems.append("listing %r status %d, not %r status %d" % (r.lines[:4], r.status, lines[:4], status))
    problems += check_sheet(binary, d, lines, status, tiles)
    if tiles is None or not tiles[0]:
        return ["t.art"], problems
    xs, ys, starts = tiles
    t = rng.randrange(len(xs))
    r = harness.run(binary, ["-b", str(t), "p.bmp", "t.art", "pal.dat"], d)
    w, h = xs[t], ys[t]
    picture = os.path.join(d, "p.bmp")
    if w < 0 or h < 0 or w * h == 0:
        want = ["Tile size is negative"] if w < 0 or h < 0 else ["Tile is empty: no picture written"]
        if (r.lines, r.status) != (want, 1) or os.path.exists(picture):
            problems.append("-b %d of %dx%d: %r status %d" % (t, w, h, r.lines, r.status))
    else:
        block = data[starts[t]:starts[t] + w * h].ljust(w * h, b"\0")
        with open(picture, "rb") as f:
            got = f.read() if r.status == 0 else None
        if r.status != 0 or got != bmp(w, h, block, PALETTE):
            problems.append("-b %d of %dx%d at %d: status %d, not the tile's picture" % (t, w, h, starts[t], r.status))
    return ["t.art", "-b", t], problems


def md2info_case(rng, binary, d):
    from test_md2info import model
    nv = rng.choice([0, 1, 3, 8, 40])
    frames = [((rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)),
               (rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-50, 50)), b"f%d" % i,
               [tuple(rng.getrandbits(8) for _ in range(3)) for _ in range(nv)]) for i in range(rng.choice([0, 1, 2, 5]))]
    tris = [tuple(rng.randrange(max(nv, 1) + (1 if rng.random() < 0.1 else 0)) for _ in range(3))
            for _ in range(rng.choice([0, 1, 4]))]
    data = bytearray(model(frames, vertices=nv, triangles=tris))
    for _ in range(rng.choice([0, 0, 1, 2, 4])):
        at = rng.choice([16, 24, 32, 40, 52, 56, rng.randrange(len(data))])
        value = rng.choice([0, 1, -1, 2**31 - 1, -2**31, rng.getrandbits(32) - 2**31, len(data), 100000])
        data[at:at + 4] = struct.pack("<i", value)[:len(data) - at]
    if rng.random() < 0.2:
        data = data[:rng.randrange(len(data) + 1)]
    data = bytes(data)
    with open(os.path.join(d, "m.md2"), "wb") as f:
        f.write(data)
    problems = []
    r = harness.run(binary, ["m.md2"], d)
    count = field(data, 40, 4)
    if r.status == 0:
        if not r.lines or not r.lines[0].startswith("md2 version 8, %d frames" % count) \
                or len(r.lines) != count + 2:
            problems.append("listing of %d frames: %r" % (count, r.lines[:3]))
    elif r.status != 1 or len(r.lines) != 1 or not r.lines[0].endswith(": m.md2"):
        problems.append("failed listing: %r status %d" % (r.lines, r.status))
    z = harness.run(binary, ["-z", "m.md2"], d)
    if z.status not in (0, 1) or len(z.lines) != 1 or (z.status == 0 and r.status != 0):
        problems.append("-z: %r status %d" % (z.lines, z.status))
    b = harness.run(binary, ["-b", str(rng.choice([0, 1, -1, count])), "p.bmp", "m.md2"], d)
    picture = os.path.join(d, "p.bmp")
    if b.status == 0:
        with open(picture, "rb") as f:
            if b.lines or f.read(2) != b"BM":
                problems.append("-b succeeded without a picture")
    elif b.status != 1 or len(b.lines) != 1 or os.path.exists(picture):
        problems.append("-b failed: %r status %d, picture %s" % (b.lines, b.status, os.path.exists(picture)))
    for result in (r, z, b):
        if result.stderr:
            problems.append("error stream: " + result.stderr.decode("latin-1")[:2000])
    return ["m.md2", len(data)], problems


def run_case(tool, binary, seed, k):
    rng = random.Random("%s/%d/%d" % (tool, seed, k))
    d = tempfile.mkdtemp()
    try:
        args, problems = (artinfo_case if tool == "artinfo" else md2info_case)(rng, binary, d)
    finally:
        shutil.rmtree(d)
    return k, args, problems


if __name__ == "__main__":
    sys.exit(fuzz.main(("artinfo", "md2info"), run_case))
