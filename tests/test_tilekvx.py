"""Black-box tests of the tilekvx binary.

    python3 test_tilekvx.py TILEKVX TILESTACK [unittest options]

Every model is read back by a KVX decoder of this file's own, which checks
the file's structure (sizes, offset tables, slabs packed back to back) and
gives the stored voxels with their colours and the slabs with their face
bits; these are compared with the voxel grid of tilestack's VOX of the same
tile at the same depth, from which the surface voxels, the slabs and their
faces are worked out here voxel by voxel."""

import os
import struct
import subprocess
import sys
import unittest

import harness
from formats import art, huge_art, le32

USAGE = ["tilekvx [-q] [-d depth] [-p palette.dat] [-o pattern]",
         "        [-b | -P x,y,z] [-D defs.def] <tiles> <artfile.art>..."]
DEPTH = "Depth must be from 1 to 256"
PIVOT = "Pivot must lie within 8388607 voxels of the origin"
PIVOT_FORM = "Pivot must be three numbers x,y,z in voxels"
TILES = "Bad tile list"
SHORT_PALETTE = "Palette file is shorter than 768 bytes"
PALETTE_MSG = "Failure opening palette file"
NO_D = "Output pattern has no %d, and more than one tile is asked for"
PERCENT = "Output pattern has a % that is not %d, %0Nd or %%"
QUOTE = "Output pattern has a double quote, which a definition line cannot hold"
CONTROL = "Output pattern has a control character, which a definition line cannot hold"
FOLDER = "Output folder does not exist"
OUTSIDE = "Model is not in the definitions file's folder"
CHANGED = "Art file changed while the run read it"
NO_FILES = "Too many open files"
CUT = "Art file ends inside the tile"
DEFS_INPUT = "Definitions file is an input file: nothing written"
DEFS_MODEL = "Definitions file is a model of this run: no definitions written"
DEFS_CREATE = "Could not create definitions file"
DEFS_WRITE = "Failure writing definitions file"
UNHELD = "held by no art file"
HELD = "held by "
EMPTY = "empty, no model"
NEGATIVE = "Tile size is negative"
TOO_LARGE = "Tile is %dx%d, larger than a KVX holds (256 wide, 255 high)"
PLANE = "An x plane takes %d bytes, past the 65535 that a KVX's 16-bit offsets reach"
INPUT = "Output file is an input file"
CREATE = "Could not create output file"
WRITE = "Failure writing output file"
ART_MSG = "Failure opening art file"
VERSION_MSG = "Bad art version"

# 768 palette bytes, values above 63 included (copied unchanged), then bytes
# that must never reach a model.
PALETTE = bytes((i * 7 + 3) % 256 for i in range(768))
LONG_PALETTE = PALETTE + b"TRAILING BYTES"
UNTOUCHED = b"an earlier model that must survive"

FACES = {"-x": 1, "+x": 2, "-y": 4, "+y": 8, "-z": 16, "+z": 32}


def pixels(w, h, seed, holes=0):
    """Column by column; with holes, every holes-th pixel is index 255."""
    out = bytearray((seed + 31 * i) % 255 for i in range(w * h))
    if holes:
        for i in range(0, w * h, holes):
            out[i] = 255
    return bytes(out)


def column_major(rows):
    """A tile drawn as rows of text ('.' empty, any other letter a colour)
    in the art file's column-by-column order."""
    h, w = len(rows), len(rows[0])
    return w, h, bytes(255 if rows[z][y] == "." else ord(rows[z][y]) for y in range(w) for z in range(h))


# ---------------------------------------------------------------- decoder

def decode(data):
    """A KVX file as (header, slabs, palette): header the six extents and
    pivots, slabs a list of (x, y, ztop, colours, faces) in file order.
    Raises AssertionError where the file breaks its own structure."""
    def i32(at):
        return struct.unpack_from("<i", data, at)[0]
    numbytes = i32(0)
    assert numbytes + 4 + 768 == len(data), "numbytes %d in a file of %d bytes" % (numbytes, len(data))
    xs, ys, zs, px, py, pz = (i32(4 + 4 * k) for k in range(6))
    assert 1 <= xs <= 256 and 1 <= ys <= 256 and 1 <= zs <= 255, (xs, ys, zs)
    xoff = [i32(28 + 4 * x) for x in range(xs + 1)]
    table = 28 + 4 * (xs + 1)
    assert xoff[0] == (xs + 1) * 4 + xs * (ys + 1) * 2, "xoffset[0] %d" % xoff[0]
    assert 28 + xoff[xs] == 4 + numbytes, "slabs end at %d, not at the palette" % (28 + xoff[xs])
    slabs = []
    for x in range(xs):
        xy = struct.unpack_from("<%dH" % (ys + 1), data, table + 2 * (ys + 1) * x)
        assert xy[0] == 0 and xy[ys] == xoff[x + 1] - xoff[x], (x, xy[0], xy[ys])
        for y in range(ys):
            at, end = 28 + xoff[x] + xy[y], 28 + xoff[x] + xy[y + 1]
            assert at <= end, "column (%d, %d) ends before it starts" % (x, y)
            while at < end:
                ztop, zleng, faces = data[at:at + 3]
                assert zleng >= 1 and ztop + zleng <= zs, "slab %d+%d in a model %d high" % (ztop, zleng, zs)
                assert at + 3 + zleng <= end, "slab past its column's end"
                slabs.append((x, y, ztop, data[at + 3:at + 3 + zleng], faces))
                at += 3 + zleng
    return (xs, ys, zs, px, py, pz), slabs, data[-768:]


def voxels_of(slabs):
    """The stored voxels: (x, y, z) -> colour."""
    out = {}
    for x, y, ztop, colours, _ in slabs:
        for k, c in enumerate(colours):
            assert (x, y, ztop + k) not in out
            out[(x, y, ztop + k)] = c
    return out


# ------------------------------------------------------------- reference

def vox_grid(data):
    """A VOX as (xsiz, ysiz, zsiz, voxel function, palette): the body holds
    depth slices, each the tile column by column."""
    d, w, h = struct.unpack_from("<3i", data, 0)
    body = data[12:12 + d * w * h]

    def at(x, y, z):
        return body[(x * w + y) * h + z]
    return d, w, h, at, data[12 + d * w * h:]


def expected_slabs(d, w, h, at):
    """The slabs the rules give for a grid: a voxel is stored when one of its
    six neighbours is empty or outside; a slab is a maximal run of stored
    voxels one above the other, with the OR of the faces they show."""
    def solid(x, y, z):
        return 0 <= x < d and 0 <= y < w and 0 <= z < h and at(x, y, z) != 255

    def faces(x, y, z):
        f = 0
        for name, (dx, dy, dz) in (("-x", (-1, 0, 0)), ("+x", (1, 0, 0)), ("-y", (0, -1, 0)),
                                   ("+y", (0, 1, 0)), ("-z", (0, 0, -1)), ("+z", (0, 0, 1))):
            if not solid(x + dx, y + dy, z + dz):
                f |= FACES[name]
        return f
    slabs = []
    for x in range(d):
        for y in range(w):
            z = 0
            while z < h:
                if not solid(x, y, z) or not faces(x, y, z):
                    z += 1
                    continue
                top, colours, bits = z, bytearray(), 0
                while z < h and solid(x, y, z) and faces(x, y, z):
                    colours.append(at(x, y, z))
                    bits |= faces(x, y, z)
                    z += 1
                slabs.append((x, y, top, bytes(colours), bits))
    return slabs


class TilekvxTest(harness.ToolTest):

    tilestack = None

    def setUp(self):
        super().setUp()
        self.put("pal.dat", LONG_PALETTE)

    def vox_of(self, artname, position, depth):
        r = harness.run(self.tilestack, [artname, position, depth, "pal.dat", "ref.vox"], self.dir)
        self.assertEqual(r.status, 0, r.lines)
        data = self.get("ref.vox")
        os.remove(self.path("ref.vox"))
        return data

    def assertModel(self, name, vox, pivot=None):
        """The KVX at name holds what the rules make of the VOX's grid."""
        header, slabs, palette = decode(self.get(name))
        d, w, h, at, vox_palette = vox_grid(vox)
        self.assertEqual(header[:3], (d, w, h))
        self.assertEqual(header[3:], pivot or (d * 128, w * 128, h * 128))
        self.assertEqual(palette, vox_palette)
        self.assertEqual(palette, PALETTE)
        want = expected_slabs(d, w, h, at)
        self.assertEqual(slabs, want)
        # And, in other words: the voxels stored are the grid's.
        for (x, y, z), c in voxels_of(slabs).items():
            self.assertEqual(c, at(x, y, z))
        return sum(len(s[3]) for s in slabs)

    # --------------------------------------------------------- the models

    def test_models_match_tilestack(self):
        """Tiles with holes, lone voxels, thin ones and solid ones, at
        depths 1, 2, 3 and 7, against tilestack's VOX of each; the line
        gives the extents, the stored voxels and the path. The tallest
        tile's columns hold runs from the first row to the last, runs
        across rows 64, 128 and 192, runs of one voxel, and two voxels
        alone, one either side of row 64."""
        ring = column_major(["abcde", "f...g", "h.i.j", "k...l", "mnopq"])
        tall = [set(range(255)), set(range(255)) - {10, 100, 200}, set(range(0, 255, 2)), {63, 64, 254}]
        tiles = [ring, (6, 9, pixels(6, 9, 1, holes=4)), (1, 1, b"\x07"), (1, 12, pixels(1, 12, 2, holes=5)),
                 (13, 1, pixels(13, 1, 3, holes=3)), (5, 4, pixels(5, 4, 9)),
                 column_major(["a.b.c", ".d.e.", "f.g.h"]),
                 (4, 255, bytes(z % 250 if z in rows else 255 for rows in tall for z in range(255)))]
        self.put("t.art", art(tiles, start=1000))
        for depth in (1, 2, 3, 7):
            with self.subTest(depth=depth):
                r = self.run_tool("-d", depth, "-p", "pal.dat", "1000-1007", "t.art")
                self.assertEqual(r.status, 0, r.lines)
                self.assertEqual(len(r.lines), len(tiles))
                for pos, (w, h, _) in enumerate(tiles):
                    stored = self.assertModel("%d.kvx" % (1000 + pos), self.vox_of("t.art", pos, depth))
                    self.assertEqual(r.lines[pos], "%d: %dx%dx%d, %d voxels, %d.kvx" % (
                        1000 + pos, depth, w, h, stored, 1000 + pos))

    def test_sample_art_file_with_holes(self):
        """The arrow of examples/tiles.art, whose index-255 pixels are holes."""
        examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
        with open(os.path.join(examples, "tiles.art"), "rb") as f:
            self.put("tiles.art", f.read())
        for depth in (1, 4, 256):
            with self.subTest(depth=depth):
                r = self.run_tool("-d", depth, "-p", "pal.dat", "20-23", "tiles.art")
                self.assertEqual(r.status, 0, r.lines)
                self.assertEqual(r.lines[2], "22: empty, no model")
                self.assertIn(255, self.vox_of("tiles.art", 3, 1)[12:12 + 7 * 9])
                for n in (20, 21, 23):
                    self.assertModel("%d.kvx" % n, self.vox_of("tiles.art", n - 20, depth))

    def test_bytes_of_a_small_model(self):
        """A 2 x 2 tile with a hole, depth 1, written out by hand: column 0
        holds 'a' over the hole, column 1 'b' over 'c'."""
        self.put("t.art", art([(2, 2, b"a\xffbc")], start=7))
        self.assertRun(self.run_tool("-p", "pal.dat", "7", "t.art"), ["7: 1x2x2, 3 voxels, 7.kvx"], 0)
        a = bytes([0, 1, 1 | 2 | 4 | 16 | 32]) + b"a"  # all but +y, which b covers
        bc = bytes([0, 2, 1 | 2 | 8 | 16 | 4 | 32]) + b"bc"  # c shows -y onto the hole
        body = le32(1) + le32(2) + le32(2) + le32(128) + le32(256) + le32(256)
        body += le32(14) + le32(23) + struct.pack("<3H", 0, 4, 9) + a + bc
        self.assertEqual(self.get("7.kvx"), le32(len(body)) + body + PALETTE)

    def test_pivots(self):
        """The centre (odd sizes give halves), the bottom centre with -b,
        and -P in voxels to the nearest 1/256, halves away from zero."""
        self.put("t.art", art([(3, 5, pixels(3, 5, 4))]))
        rows = [([], (7 * 128, 384, 640)),
                (["-b"], (7 * 128, 384, 1280)),
                (["-P", "1,2.5,-3"], (256, 640, -768)),
                (["-P", "0.001953125,-0.001953125,0.0019531249999999999999"], (1, -1, 0)),
                (["-P", "+1.00390625,.5,7."], (257, 128, 1792)),
                (["-P", "8388607.99609375,-8388607.99609375,0"], (2 ** 31 - 1, -(2 ** 31 - 1), 0)),
                (["-P", "3.998046875,100000,-0.0009765625"], (1024, 25600000, 0))]
        for args, pivot in rows:
            with self.subTest(args=args):
                self.assertEqual(self.run_tool("-d", "7", "-p", "pal.dat", *args, "0", "t.art").status, 0)
                self.assertModel("0.kvx", self.vox_of("t.art", 0, 7), pivot)

    def test_short_and_cut_art_files(self):
        """No model from bytes the file lacks: a tile the file ends inside,
        or past the end of, has its own line, and the whole tile before it
        is written; only the tiles asked for are read. From a pipe too."""
        data = art([(3, 4, pixels(3, 4, 5, holes=3)), (4, 4, pixels(4, 4, 6, holes=2)), (2, 2, b"wxyz")], start=40)
        self.put("cut.art", data[:-5])
        self.put("41.kvx", UNTOUCHED)
        r = self.run_tool("-p", "pal.dat", "-d", "3", "40-42", "cut.art")
        self.assertRun(r, ["40: 3x3x4, %d voxels, 40.kvx" % self.assertModel("40.kvx", self.vox_of("cut.art", 0, 3)),
                           "41: " + CUT, "42: " + CUT], 1)
        self.assertEqual(self.get("41.kvx"), UNTOUCHED)
        self.assertFalse(os.path.exists(self.path("42.kvx")))
        os.remove(self.path("40.kvx"))
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "40", "cut.art"), [], 0)
        if not harness.WINDOWS:
            r = self.run_tool("-p", "pal.dat", "-q", "40-41", "/dev/stdin", stdin=data[:-10])
            self.assertRun(r, ["41: " + CUT], 1)
        # The whole file: every tile written.
        self.put("whole.art", data[:-4])
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "40-41", "whole.art"), [], 0)

    def test_art_file_from_a_pipe(self):
        if harness.WINDOWS:
            self.skipTest("no /dev/stdin for a Windows program to open")
        big = pixels(250, 255, 3)  # larger than the pipe's buffer
        data = art([(250, 255, big), (0, 0, b""), (3, 3, pixels(3, 3, 8, holes=2)), (2, 2, b"WXYZ")], start=5)
        self.put("t.art", data)
        r = self.run_tool("-p", "pal.dat", "-d", "2", "7,8", "/dev/stdin", stdin=data)
        stored = self.assertModel("7.kvx", self.vox_of("t.art", 2, 2))
        self.assertModel("8.kvx", self.vox_of("t.art", 3, 2))
        self.assertRun(r, ["7: 2x3x3, %d voxels, 7.kvx" % stored, "8: 2x2x2, 8 voxels, 8.kvx"], 0)

    def test_tile_past_3_gib(self):
        """Three tiles of 32767 x 32767 pass 3 GiB: the fourth is read there,
        by every build, 32-bit ones included."""
        huge_art(self.path("huge.art"))
        self.assertRun(self.run_tool("-p", "pal.dat", "3", "huge.art"), ["3: 1x2x2, 4 voxels, 3.kvx"], 0)
        _, slabs, _ = decode(self.get("3.kvx"))
        self.assertEqual([s[3] for s in slabs], [b"wx", b"yz"])

    # ---------------------------------------------------- the plane limit

    def test_plane_limit(self):
        """A plane's slabs may take 65535 bytes, not one more: a solid
        255 x 254 tile takes 255 x (3 + 254) = 65535 in its first slice;
        256 x 253 takes 65536, 256 x 254 65792, 256 x 255 66048, and a 256 x 200
        tile whose rows alternate colour and hole 256 x 100 x 4 = 102400,
        though it holds half the voxels."""
        stripes = bytes(255 if z % 2 else 9 for _ in range(256) for z in range(200))
        tiles = [(255, 254, bytes([3]) * 255 * 254), (256, 253, bytes([3]) * 256 * 253),
                 (256, 254, bytes([3]) * 256 * 254),
                 (256, 255, bytes([3]) * 256 * 255), (256, 200, stripes)]
        self.put("t.art", art(tiles, start=10))
        self.put("11.kvx", UNTOUCHED)
        r = self.run_tool("-p", "pal.dat", "-d", "2", "10-14", "t.art")
        self.assertRun(r, ["10: 2x255x254, %d voxels, 10.kvx" % (2 * 255 * 254), "11: " + PLANE % 65536,
                           "12: " + PLANE % 65792, "13: " + PLANE % 66048, "14: " + PLANE % 102400], 1)
        self.assertModel("10.kvx", self.vox_of("t.art", 0, 2))
        self.assertEqual(self.get("11.kvx"), UNTOUCHED)
        # Alternating rows: a slab of 4 bytes every other row, 256 x 63 x 4
        # = 64512 bytes for 126 rows, 256 x 64 x 4 = 65536 for 127.
        self.put("rows.art", art([(256, h, bytes(255 if z % 2 else 9 for _ in range(256) for z in range(h)))
                                  for h in (126, 127)], start=20))
        r = self.run_tool("-p", "pal.dat", "-d", "3", "20-21", "rows.art")
        self.assertRun(r, ["20: 3x256x126, %d voxels, 20.kvx" % (3 * 256 * 63), "21: " + PLANE % 65536], 1)
        self.assertModel("20.kvx", self.vox_of("rows.art", 0, 3))
        os.remove(self.path("20.kvx"))
        os.remove(self.path("rows.art"))
        self.assertEqual(self.listing(), ["10.kvx", "11.kvx", "pal.dat", "t.art"])
        # The largest tile at the deepest depth: 256 planes of 65535 bytes.
        r = self.run_tool("-p", "pal.dat", "-d", "256", "10", "t.art")
        self.assertEqual(r.status, 0)
        # The 254 middle slices store the rim: the two outer columns whole
        # (3 + 254 bytes each), the 253 between them their top and bottom
        # voxels (2 slabs of 4 bytes).
        middle = 2 * (3 + 254) + 253 * 8
        self.assertEqual(len(self.get("10.kvx")),
                         4 + 24 + 4 * 257 + 2 * 256 * 256 + 2 * 65535 + 254 * middle + 768)

    # ------------------------------------------- lines, statuses, refusals

    def test_a_run_of_many_files(self):
        """Numbers are looked up in every file; lines come per file in the
        order given, after the lines of numbers no file or two files hold;
        empty tiles are no failure, but a run that writes nothing is."""
        self.put("a.art", art([(2, 2, b"abcd"), (0, 3, b""), (2, 1, b"\xff\xff"), (1, 1, b"z")], start=0))
        self.put("b.art", art([(1, 2, b"pq"), (1, 1, b"r")], start=4))
        self.put("c.art", art([(1, 1, b"s")], start=5))
        self.put("none.art", art([], start=9, end=8))
        r = self.run_tool("-p", "pal.dat", "0-4,7,20-30,99", "b.art", "a.art", "none.art")
        self.assertRun(r, ["7: " + UNHELD, "20-30: " + UNHELD, "99: " + UNHELD,
                           "4: 1x1x2, 2 voxels, 4.kvx",
                           "0: 1x2x2, 4 voxels, 0.kvx", "1: " + EMPTY, "2: " + EMPTY,
                           "3: 1x1x1, 1 voxels, 3.kvx"], 1)
        self.assertRun(self.run_tool("-p", "pal.dat", "0-4", "a.art", "b.art"), [
            "0: 1x2x2, 4 voxels, 0.kvx", "1: " + EMPTY, "2: " + EMPTY, "3: 1x1x1, 1 voxels, 3.kvx",
            "4: 1x1x2, 2 voxels, 4.kvx"], 0)
        # Tile 5 is in b.art and c.art: refused; 4 is written.
        r = self.run_tool("-p", "pal.dat", "3-6", "b.art", "c.art", "a.art")
        self.assertRun(r, ["5: " + HELD + "b.art and c.art", "6: " + UNHELD, "4: 1x1x2, 2 voxels, 4.kvx",
                           "3: 1x1x1, 1 voxels, 3.kvx"], 1)
        self.assertFalse(os.path.exists(self.path("5.kvx")))
        # Every holder is named; a file given twice (by any name) is one.
        self.put("d.art", art([(1, 1, b"t")], start=5))
        r = self.run_tool("-p", "pal.dat", "3-6", "b.art", "c.art", "./b.art", "d.art", "a.art", "c.art")
        self.assertRun(r, ["5: " + HELD + "b.art, c.art and d.art", "6: " + UNHELD, "4: 1x1x2, 2 voxels, 4.kvx",
                           "3: 1x1x1, 1 voxels, 3.kvx"], 1)
        r = self.run_tool("-p", "pal.dat", "4", "b.art", "b.art", "./b.art")
        self.assertRun(r, ["4: 1x1x2, 2 voxels, 4.kvx"], 0)
        os.remove(self.path("d.art"))
        # A number asked for alone that no file holds fails the run; a
        # range's numbers that no file holds are one line, no failure.
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "4,6", "b.art"), ["6: " + UNHELD], 1)
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "4,6-4095", "b.art"), ["6-4095: " + UNHELD], 0)
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "4,6-9,10", "b.art"), ["6-10: " + UNHELD], 1)
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "4-4095", "b.art"), ["6-4095: " + UNHELD], 0)
        # Nothing but empty tiles: nothing written, status 1.
        for name in os.listdir(self.dir):
            if name.endswith(".kvx"):
                os.remove(self.path(name))
        self.assertRun(self.run_tool("-p", "pal.dat", "-D", "d.def", "1,2", "a.art"),
                       ["1: " + EMPTY, "2: " + EMPTY], 1)
        self.assertEqual(self.listing(), ["a.art", "b.art", "c.art", "none.art", "pal.dat"])

    def test_refusals(self):
        """A wrong command line, a depth or pivot out of range, a palette
        that is short, a pattern that cannot serve: one status 1, lines as
        listed, nothing written and the old model untouched."""
        self.put("t.art", art([(2, 2, b"abcd"), (1, 1, b"e")], start=3))
        self.put("short.dat", PALETTE[:767])
        rows = [
            (["-d", "0", "3", "t.art"], [DEPTH + ": 0", *USAGE]),
            (["-d", "257", "3", "t.art"], [DEPTH + ": 257", *USAGE]),
            (["-d", "-4", "3", "t.art"], [DEPTH + ": -4", *USAGE]),
            (["-d", "99999999999999999999", "3", "t.art"], [DEPTH + ": 99999999999999999999", *USAGE]),
            (["-d", "four", "3", "t.art"], [DEPTH + ": four", *USAGE]),
            (["-d", "4x", "3", "t.art"], [DEPTH + ": 4x", *USAGE]),
            (["-d", "", "3", "t.art"], [DEPTH + ": ", *USAGE]),
            (["-d", "a\nb", "3", "t.art"], [DEPTH + ": a\\nb", *USAGE]),
            (["-z", "3", "t.art"], [*USAGE]),
            (["-dd", "4", "3", "t.art"], [*USAGE]),
            (["3", "t.art", "-d"], [*USAGE]),
            (["3"], [*USAGE]),
            ([], [*USAGE]),
            (["-b", "-P", "1,2,3", "3", "t.art"], [*USAGE]),
            (["-P", "1,2,3", "-b", "3", "t.art"], [*USAGE]),
            (["-P", "1,2", "3", "t.art"], [PIVOT_FORM + ": 1,2", *USAGE]),
            (["-P", "1,2,3,4", "3", "t.art"], [PIVOT_FORM + ": 1,2,3,4", *USAGE]),
            (["-P", "1,2,1e3", "3", "t.art"], [PIVOT_FORM + ": 1,2,1e3", *USAGE]),
            (["-P", "1,.,3", "3", "t.art"], [PIVOT_FORM + ": 1,.,3", *USAGE]),
            (["-P", "1,inf,3", "3", "t.art"], [PIVOT_FORM + ": 1,inf,3", *USAGE]),
            (["-P", "8388608,0,0", "3", "t.art"], [PIVOT + ": 8388608,0,0", *USAGE]),
            (["-P", "0,-8388607.998046875,0", "3", "t.art"], [PIVOT + ": 0,-8388607.998046875,0", *USAGE]),
            (["4-3", "t.art"], [TILES + ": 4-3", *USAGE]),
            (["3,", "t.art"], [TILES + ": 3,", *USAGE]),
            (["3,,4", "t.art"], [TILES + ": 3,,4", *USAGE]),
            (["three", "t.art"], [TILES + ": three", *USAGE]),
            (["2147483648", "t.art"], [TILES + ": 2147483648", *USAGE]),
            (["21474836470", "t.art"], [TILES + ": 21474836470", *USAGE]),
            (["0-21474836470", "t.art"], [TILES + ": 0-21474836470", *USAGE]),
            (["3-4x", "t.art"], [TILES + ": 3-4x", *USAGE]),
            (["20-2x", "t.art"], [TILES + ": 20-2x", *USAGE]),
            (["-3", "t.art"], [*USAGE]),
            (["-p", "nope.dat", "3", "t.art"], [PALETTE_MSG + ": nope.dat"]),
            (["-p", "short.dat", "3", "t.art"], [SHORT_PALETTE]),
            (["-o", "model.kvx", "3-4", "t.art"], [NO_D]),
            (["-o", "model.kvx", "3,4", "t.art"], [NO_D]),
            (["-o", "%x.kvx", "3", "t.art"], [PERCENT]),
            (["-o", "model%", "3", "t.art"], [PERCENT]),
            (["-o", "%021d.kvx", "3", "t.art"], [PERCENT]),
            (["-o", "%0d.kvx", "3", "t.art"], [PERCENT]),
            (["-o", "%5d.kvx", "3", "t.art"], [PERCENT]),
            (["-D", "d.def", "-o", 'a"%d.kvx', "3", "t.art"], [QUOTE]),
            (["-D", "d.def", "-o", "a\n%d.kvx", "3", "t.art"], [CONTROL]),
            (["-D", "d.def", "-o", "a\t%d.kvx", "3", "t.art"], [CONTROL]),
            (["-o", "voxels/%d.kvx", "3-4", "t.art"], [FOLDER + ": voxels"]),
            (["-o", "t.art/%d.kvx", "3-4", "t.art"], [FOLDER + ": t.art"]),
            (["-o", "a%%/b/%d.kvx", "3-4", "t.art"], [FOLDER + ": a%/b"]),
            (["-D", "d.def", "-o", "../%d.kvx", "3", "t.art"], [OUTSIDE + ": ../3.kvx"]),
            (["-D", "sub/d.def", "-o", "%d.kvx", "3", "t.art"], [OUTSIDE + ": 3.kvx"]),
            (["-D", "d.def", "-o", "/tmp/%d.kvx", "3", "t.art"], [OUTSIDE + ": /tmp/3.kvx"]),
            (["-D", "t.art", "3", "t.art"], [DEFS_INPUT]),
            (["-D", "pal.dat", "3", "t.art"], [DEFS_INPUT]),
        ]
        for args, lines in rows:
            with self.subTest(args=args):
                self.put("3.kvx", UNTOUCHED)
                before = self.listing()
                self.assertRun(self.run_tool(*(["-p", "pal.dat"] if "-p" not in args else []), *args), lines, 1)
                self.assertEqual(self.get("3.kvx"), UNTOUCHED)
                self.assertEqual(self.listing(), before)
        # The palette file is named, the default one too.
        self.assertRun(self.run_tool("3", "t.art"), [PALETTE_MSG + ": palette.dat"], 1)
        # Options may follow the tiles and the art files; -- ends them.
        self.put("-t.art", art([(1, 1, b"e")], start=3))
        self.assertRun(self.run_tool("3", "t.art", "-d", "2", "-p", "pal.dat"), ["3: 2x2x2, 8 voxels, 3.kvx"], 0)
        self.assertRun(self.run_tool("-p", "pal.dat", "--", "3", "-t.art"), ["3: 1x1x1, 1 voxels, 3.kvx"], 0)
        os.remove(self.path("-t.art"))
        # A pattern without %d serves one tile; %% is a %.
        self.assertRun(self.run_tool("-p", "pal.dat", "-o", "m%%.kvx", "3-3,3", "t.art"),
                       ["3: 1x2x2, 4 voxels, m%.kvx"], 0)
        self.assertEqual(decode(self.get("m%.kvx"))[0][:3], (1, 2, 2))
        # %0Nd pads the number with zeros, so that the names sort.
        self.assertRun(self.run_tool("-p", "pal.dat", "-o", "m%03d-%%.kvx", "3-4", "t.art"),
                       ["3: 1x2x2, 4 voxels, m003-%.kvx", "4: 1x1x1, 1 voxels, m004-%.kvx"], 0)

    def test_tiles_that_fail_and_the_run_goes_on(self):
        """Each failing tile gets its line, with its number; the others are
        written; the status is 1; an old model of a failed tile is kept."""
        tiles = [(257, 1, bytes(257)), (1, 256, bytes(256)), (-2, 3, b""), (1, 1, b"x"),
                 (2, 1, b"yz"), (1, 1, b"w"), (300, 300, b""), (1, 2, b"uv")]
        self.put("t.art", art(tiles, start=50) + bytes(90000))
        os.mkdir(self.path("out"))
        self.put("out/50.kvx", UNTOUCHED)
        r = self.run_tool("-p", "pal.dat", "-o", "out/%d.kvx", "50-57", "t.art")
        self.assertRun(r, ["50: " + TOO_LARGE % (257, 1), "51: " + TOO_LARGE % (1, 256), "52: " + NEGATIVE,
                           "53: 1x1x1, 1 voxels, out/53.kvx", "54: 1x2x1, 2 voxels, out/54.kvx",
                           "55: 1x1x1, 1 voxels, out/55.kvx", "56: " + TOO_LARGE % (300, 300),
                           "57: 1x1x2, 2 voxels, out/57.kvx"], 1)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["50.kvx", "53.kvx", "54.kvx", "55.kvx", "57.kvx"])
        self.assertEqual(self.get("out/50.kvx"), UNTOUCHED)
        # Outputs that cannot be made: a directory, a missing folder, an input.
        os.mkdir(self.path("55.kvx"))
        r = self.run_tool("-p", "pal.dat", "-o", "%d.kvx", "53-55", "t.art")
        self.assertRun(r, ["53: 1x1x1, 1 voxels, 53.kvx", "54: 1x2x1, 2 voxels, 54.kvx",
                           "55: " + CREATE + ": 55.kvx"], 1)
        r = self.run_tool("-p", "pal.dat", "-o", "no/%d.kvx", "53", "t.art")
        self.assertRun(r, [FOLDER + ": no"], 1)
        # A folder that varies with the number: each model says it.
        r = self.run_tool("-p", "pal.dat", "-o", "o%d/m.kvx", "53", "t.art")
        self.assertRun(r, ["53: " + CREATE + ": o53/m.kvx"], 1)
        # An art file the run cannot read is an input all the same.
        self.put("v2.art", le32(2) + bytes(12))
        r = self.run_tool("-p", "pal.dat", "-o", "v2.art", "53", "v2.art", "t.art")
        self.assertRun(r, ["Bad art version: v2.art", "53: %s: v2.art" % INPUT], 1)
        self.assertEqual(self.get("v2.art"), le32(2) + bytes(12))
        before = self.get("t.art")
        for pattern in ("t.art", "./t.art", "pal.dat"):
            with self.subTest(pattern=pattern):
                r = self.run_tool("-p", "pal.dat", "-o", pattern, "53", "t.art")
                self.assertRun(r, ["53: %s: %s" % (INPUT, pattern)], 1)
                self.assertEqual(self.get("t.art"), before)
                self.assertEqual(self.get("pal.dat"), LONG_PALETTE)

    def test_input_by_another_name(self):
        if harness.WINDOWS:
            self.skipTest("symbolic links need privileges a Windows user lacks")
        self.put("t.art", art([(1, 1, b"x")], start=50))
        os.symlink("t.art", self.path("50.kvx"))
        os.symlink("pal.dat", self.path("p.def"))
        self.assertRun(self.run_tool("-p", "pal.dat", "50", "t.art"), ["50: %s: 50.kvx" % INPUT], 1)
        self.assertRun(self.run_tool("-p", "pal.dat", "-D", "p.def", "50", "t.art"), [DEFS_INPUT], 1)
        self.assertEqual(self.get("pal.dat"), LONG_PALETTE)
        self.assertEqual(self.get("t.art"), art([(1, 1, b"x")], start=50))

    def test_failed_writes(self):
        if harness.WINDOWS:
            self.skipTest("no /dev/full on Windows")
        self.put("t.art", art([(1, 1, b"x"), (2, 2, b"abcd")], start=50))
        self.assertRun(self.run_tool("-p", "pal.dat", "-o", "/dev/full", "51", "t.art"),
                       ["51: %s: /dev/full" % WRITE], 1)
        os.symlink("/dev/full", self.path("full.def"))
        self.assertRun(self.run_tool("-p", "pal.dat", "-D", "full.def", "50-51", "t.art"),
                       ["50: 1x1x1, 1 voxels, 50.kvx", "51: 1x2x2, 4 voxels, 51.kvx",
                        "%s: full.def" % DEFS_WRITE], 1)
        os.mkdir(self.path("d.def"))
        self.assertRun(self.run_tool("-p", "pal.dat", "-D", "d.def", "50", "t.art"),
                       ["50: 1x1x1, 1 voxels, 50.kvx", "%s: d.def" % DEFS_CREATE], 1)

    def test_art_files_that_cannot_be_read(self):
        """The file is named; the numbers it would hold are held by none."""
        self.put("t.art", art([(1, 1, b"x")], start=50))
        self.put("v2.art", le32(2) + bytes(12))
        self.put("many.art", le32(1) + le32(0) + le32(0) + le32(256))
        os.mkdir(self.path("dir.art"))
        r = self.run_tool("-p", "pal.dat", "50,60", "nope.art", "v2.art", "many.art", "dir.art", "t.art")
        self.assertRun(r, ["%s: nope.art" % ART_MSG, "%s: v2.art" % VERSION_MSG, "Too many tiles: many.art",
                           "%s: dir.art" % ART_MSG, "60: " + UNHELD, "50: 1x1x1, 1 voxels, 50.kvx"], 1)

    def test_a_middle_slice_the_largest(self):
        """A middle slice stores only the surface of each column, in more
        and shorter slabs than the outer slices: with 30% holes in a
        256 x 180 tile, at depth 3 the outer slices take 61461 bytes and the
        middle one 68733, so the tile is refused with the middle one's size;
        at depth 2, with no middle slice, it is written."""
        import random
        rng = random.Random(0)
        block = bytes(255 if rng.random() < 0.3 else rng.randrange(255) for _ in range(256 * 180))
        self.put("t.art", art([(256, 180, block)], start=5))
        self.put("5.kvx", UNTOUCHED)
        self.assertRun(self.run_tool("-p", "pal.dat", "-d", "3", "5", "t.art"), ["5: " + PLANE % 68733], 1)
        self.assertEqual(self.get("5.kvx"), UNTOUCHED)
        r = self.run_tool("-p", "pal.dat", "-d", "2", "5", "t.art")
        self.assertEqual(r.status, 0, r.lines)
        self.assertModel("5.kvx", self.vox_of("t.art", 0, 2))

    def test_boundaries(self):
        """The last tile number there is; ranges that overlap made once
        each; a pivot of whole voxels of two digits."""
        self.put("top.art", art([(1, 1, b"a"), (1, 2, b"bc")], start=2147483646))
        self.assertRun(self.run_tool("-p", "pal.dat", "2147483647", "top.art"),
                       ["2147483647: 1x1x2, 2 voxels, 2147483647.kvx"], 0)
        self.assertRun(self.run_tool("-p", "pal.dat", "-q", "2147483646-2147483647,2147483647", "top.art"), [], 0)
        self.put("t.art", art([(1, 1, bytes([i])) for i in range(12)], start=0))
        r = self.run_tool("-p", "pal.dat", "1-10,2-3,10,9-11", "t.art")
        self.assertRun(r, ["%d: 1x1x1, 1 voxels, %d.kvx" % (n, n) for n in range(1, 12)], 0)
        self.assertRun(self.run_tool("-p", "pal.dat", "-P", "9,19,99", "0", "t.art"), ["0: 1x1x1, 1 voxels, 0.kvx"], 0)
        self.assertEqual(decode(self.get("0.kvx"))[0][3:], (9 * 256, 19 * 256, 99 * 256))

    def test_a_result_for_each_model(self):
        """The line of a model is its own, whatever fills the held lines:
        256 empty tiles, then two models, the first pended as the held
        lines run full."""
        self.put("a.art", art([(0, 0, b"")] * 256, start=0))
        self.put("b.art", art([(1, 1, b"x"), (1, 1, b"y")], start=256))
        for quiet in (True, False):
            with self.subTest(quiet=quiet):
                r = self.run_tool(*(["-q"] if quiet else []), "-p", "pal.dat", "-D", "defs.def", "0-257",
                                  "a.art", "b.art")
                models = ["256: 1x1x1, 1 voxels, 256.kvx", "257: 1x1x1, 1 voxels, 257.kvx"]
                self.assertRun(r, [] if quiet else ["%d: %s" % (n, EMPTY) for n in range(256)] + models, 0)
                self.assertEqual(self.get("defs.def"),
                                 b'voxel "256.kvx" { tile 256 }\nvoxel "257.kvx" { tile 257 }\n')
                for n in (256, 257):
                    decode(self.get("%d.kvx" % n))
                    os.remove(self.path("%d.kvx" % n))

    def test_definition_names(self):
        """Each model as the definitions file's folder sees it, from the
        paths as written: that folder's parts taken off the model's path,
        '/' between the rest; a model outside it is refused."""
        self.put("t.art", art([(1, 1, b"x")], start=7))
        os.makedirs(self.path("game/voxels"))
        os.makedirs(self.path("work"))
        rows = [("game/v.def", "game/voxels/%d.kvx", "voxels/7.kvx"),
                ("./game//v.def", "game/./voxels//%d.kvx", "voxels/7.kvx"),
                ("game/v.def", "game/%d.kvx", "7.kvx"),
                ("v.def", "game/voxels/%d.kvx", "game/voxels/7.kvx"),
                (self.path("game/v.def"), self.path("game/voxels/%d.kvx"), "voxels/7.kvx")]
        for defs, pattern, name in rows:
            with self.subTest(defs=defs, pattern=pattern):
                r = self.run_tool("-p", "pal.dat", "-q", "-D", defs, "-o", pattern, "7", "t.art")
                self.assertRun(r, [], 0)
                with open(os.path.join(self.dir, defs), "rb") as f:
                    self.assertEqual(f.read(), b'voxel "%s" { tile 7 }\n' % name.encode())
        # From another folder, up and back down.
        r = harness.run(self.binary, ["-p", "../pal.dat", "-q", "-D", "../game/v.def", "-o", "../game/voxels/%d.kvx",
                                      "7", "../t.art"], self.path("work"))
        self.assertRun(r, [], 0)
        self.assertEqual(self.get("game/v.def"), b'voxel "voxels/7.kvx" { tile 7 }\n')
        # Outside the folder, or written from another one: refused, nothing
        # written.
        for defs, pattern, model in (("game/v.def", "%d.kvx", "7.kvx"),
                                     ("game/v.def", "game/../%d.kvx", "game/../7.kvx"),
                                     ("game/x.def", "../%s/game/%%d.kvx" % os.path.basename(self.dir),
                                      "../%s/game/7.kvx" % os.path.basename(self.dir)),
                                     ("game/x.def", self.path("game/%d.kvx"), self.path("game/7.kvx"))):
            with self.subTest(defs=defs, pattern=pattern):
                before = self.listing()
                r = self.run_tool("-p", "pal.dat", "-D", defs, "-o", pattern, "7", "t.art")
                self.assertRun(r, [OUTSIDE + ": " + model], 1)
                self.assertEqual(self.listing(), before)
                self.assertFalse(os.path.exists(self.path("game/x.def")))

    def test_control_characters_in_names(self):
        """A name is printed with its control characters escaped, so that no
        name can forge a line; -D refuses a pattern that holds one."""
        if harness.WINDOWS:
            self.skipTest("Windows names cannot hold control characters")
        self.put("t.art", art([(1, 1, b"x")], start=7))
        self.put("a\nb.art", art([(1, 1, b"y")], start=7))
        r = self.run_tool("-p", "pal.dat", "-o", "m\n%d\t.kvx", "7-8,9", "t.art", "no\n.art", "a\nb.art")
        self.assertRun(r, ["Failure opening art file: no\\n.art", "7: " + HELD + "t.art and a\\nb.art",
                           "8-9: " + UNHELD], 1)
        r = self.run_tool("-p", "pal.dat", "-o", "m\n%d\t.kvx", "7", "t.art")
        self.assertRun(r, ["7: 1x1x1, 1 voxels, m\\n7\\t.kvx"], 0)
        decode(self.get("m\n7\t.kvx"))
        r = self.run_tool("-p", "p\x01al.dat", "7", "t.art")
        self.assertRun(r, [PALETTE_MSG + ": p\\x01al.dat"], 1)

    def test_descriptor_budget(self):
        """200 tiles from 100 art files under a limit of 24 open files, new
        models and then replaced ones: every model written, as a shell loop
        of runs would write them."""
        if harness.WINDOWS or harness.RUNNER:
            self.skipTest("a descriptor limit set for a program of this host")
        import resource
        for f in range(100):
            self.put("a%03d.art" % f, art([(2, 2, bytes([f, 1, 2, 3])), (1, 3, b"xyz")], start=2 * f))
        names = sorted(n for n in os.listdir(self.dir) if n.endswith(".art"))

        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))
        for round in ("new", "replaced"):
            with self.subTest(round=round):
                r = self.run_tool("-q", "-p", "pal.dat", "-D", "d.def", "0-199", *names, preexec_fn=limited)
                self.assertRun(r, [], 0)
                self.assertEqual(len(self.get("d.def").splitlines()), 200)
                for n in range(200):
                    decode(self.get("%d.kvx" % n))
        # A shortage that remains is said as such: with room for the art
        # file and none for an output.
        r = self.run_tool("-p", "pal.dat", "-o", "%d.kvx", "0-1", "a000.art",
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4)))
        self.assertRun(r, ["0: %s: 0.kvx" % NO_FILES, "1: %s: 1.kvx" % NO_FILES], 1)

    def test_art_file_changed_before_its_tiles(self):
        """A file is read for its directory at the start and opened again for
        its tiles: one whose directory is no longer the one read fails, and
        none of its tiles is made from the other directory."""
        if harness.WINDOWS:
            self.skipTest("no FIFO on Windows")
        self.put("a.art", art([(1, 1, b"x")], start=0))
        self.put("b.art", art([(1, 1, b"y"), (1, 1, b"z")], start=1))
        os.mkfifo(self.path("0.kvx"))
        proc = subprocess.Popen(harness.command(self.binary, ["-p", "pal.dat", "0-2", "a.art", "b.art"]),
                                cwd=self.dir, env=harness.ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The run waits in the open of the FIFO, its tile 0's output,
            # until a reader comes; b.art is replaced meanwhile.
            import time
            waiting = ""
            for _ in range(1000):
                try:
                    with open("/proc/%d/wchan" % proc.pid) as f:
                        waiting = f.read()
                except OSError:
                    pass
                if waiting == "wait_for_partner" or proc.poll() is not None:
                    break
                time.sleep(0.01)
            if waiting != "wait_for_partner":
                self.skipTest("the kernel does not show that the run waits for the FIFO's reader")
            self.put("b.art", art([(1, 2, b"yy"), (1, 1, b"z")], start=1))
            with open(self.path("0.kvx"), "rb") as fifo:
                fifo.read()
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual((out.decode().splitlines(), err, proc.returncode),
                         (["0: 1x1x1, 1 voxels, 0.kvx", CHANGED + ": b.art"], b"", 1))
        self.assertFalse(os.path.exists(self.path("1.kvx")))

    # ------------------------------------------------------ the whole set

    def test_definitions_and_a_large_set(self):
        """300 tiles over two files given in reverse order, more than the
        outputs that may wait for one flush, with empty tiles between: a
        line each in the order made, every model complete, and one
        definition line per model in tile order with its path as made."""
        first = [(1 + i % 3, 1 + i % 2, bytes([i % 255]) * ((1 + i % 3) * (1 + i % 2))) if i % 5 else (0, 0, b"")
                 for i in range(256)]
        second = [(2, 1, bytes([i, 255])) for i in range(44)]
        self.put("a.art", art(first, start=0))
        self.put("b.art", art(second, start=256))
        os.mkdir(self.path("voxels"))
        r = self.run_tool("-p", "pal.dat", "-o", "voxels/%d.kvx", "-D", "set.def", "0-299", "b.art", "a.art")
        self.assertEqual(r.status, 0)
        made = list(range(256, 300)) + list(range(256))
        self.assertEqual([int(line.split(":")[0]) for line in r.lines], made)
        models = [n for n in made if n >= 256 or n % 5]
        for n in made:
            line = r.lines[made.index(n)]
            if n in models:
                self.assertTrue(line.endswith(", voxels/%d.kvx" % n), line)
                decode(self.get("voxels/%d.kvx" % n))
            else:
                self.assertEqual(line, "%d: %s" % (n, EMPTY))
        self.assertEqual(len(os.listdir(self.path("voxels"))), len(models))
        self.assertEqual(self.get("set.def"), b"".join(
            b'voxel "voxels/%d.kvx" { tile %d }\n' % (n, n) for n in sorted(models)))
        # Quiet: no model or empty line, the same files; failures still
        # have their lines.
        r = self.run_tool("-q", "-p", "pal.dat", "-o", "voxels/%d.kvx", "0-299", "a.art", "b.art")
        self.assertRun(r, [], 0)
        r = self.run_tool("-q", "-p", "pal.dat", "-o", "voxels/%d.kvx", "0-300", "a.art", "b.art")
        self.assertRun(r, ["300: " + UNHELD], 0)
        r = self.run_tool("-q", "-p", "pal.dat", "-o", "voxels/%d.kvx", "0-299,300", "a.art", "b.art")
        self.assertRun(r, ["300: " + UNHELD], 1)
        # The definitions file may not be one of the run's models.
        r = self.run_tool("-p", "pal.dat", "-o", "m%d", "-D", "m4", "4", "a.art")
        self.assertRun(r, ["4: 1x2x1, 2 voxels, m4", DEFS_MODEL], 1)
        decode(self.get("m4"))

    def test_another_programs_reader(self):
        """goxel, a voxel editor of another project, reads the models back to
        the voxels of tilestack's VOX of the same tiles (it fills the inside
        that a KVX leaves out) in the palette's colours, 6-bit values shown
        at full brightness."""
        import shutil
        if harness.WINDOWS or harness.RUNNER:
            self.skipTest("goxel runs on the host, for the host's build")
        if not shutil.which("goxel") or not shutil.which("xvfb-run"):
            self.skipTest("needs goxel and xvfb-run (Debian's goxel and xvfb)")
        palette = bytes((i * 5 + k * 21) % 64 for i in range(256) for k in range(3))
        self.put("six.dat", palette)
        # An L with a hole, lone and thin voxels: no symmetry to hide an axis.
        self.put("l.art", art([column_major(["AAAA.", "A..B.", "A.CB.", "AAAAD", "....D", "EEEEE"])], start=7))
        for depth in (1, 2, 5):
            with self.subTest(depth=depth):
                r = self.run_tool("-d", str(depth), "-p", "six.dat", "-o", "l.kvx", "7", "l.art")
                self.assertEqual(r.status, 0, r.lines)
                done = subprocess.run(["xvfb-run", "-a", "goxel", "-e", "seen.txt", "l.kvx"], cwd=self.dir,
                                      capture_output=True, timeout=120)
                if done.returncode or not os.path.exists(self.path("seen.txt")):
                    self.skipTest("goxel could not run here: " + done.stderr.decode()[-300:])
                seen = {}
                for line in self.get("seen.txt").decode().splitlines():
                    if not line.startswith("#"):
                        x, y, z, rgb = line.split()
                        # goxel's y and z run the other way: the model
                        # turned half a turn about x, not mirrored.
                        seen[(int(x), -int(y), -int(z))] = rgb
                d, w, h, at, _ = vox_grid(self.vox_of("l.art", "0", str(depth)))
                ours = {(x, y, z): at(x, y, z) for x in range(d) for y in range(w) for z in range(h)
                        if at(x, y, z) != 255}
                shift = [min(k[i] for k in seen) - min(k[i] for k in ours) for i in range(3)]
                moved = {(x + shift[0], y + shift[1], z + shift[2]): c for (x, y, z), c in ours.items()}
                self.assertEqual(set(seen), set(moved))
                full = [round(v * 255 / 63) for v in palette]
                for key, c in moved.items():
                    self.assertEqual(seen[key], "%02x%02x%02x" % tuple(full[3 * c:3 * c + 3]), key)
                os.remove(self.path("seen.txt"))

    def test_progress_on_a_terminal(self):
        """More than 100 tiles: how many are done, on standard error where it
        is a terminal; nothing there otherwise, and never for fewer."""
        if harness.WINDOWS or harness.RUNNER:
            self.skipTest("a terminal for the program's error stream: a pseudo-terminal of this host")
        import pty
        self.put("a.art", art([(2, 2, bytes([i, 1, 2, 255])) for i in range(150)]))
        def on_terminal(args, lines_too):
            """The run's status, standard output and what the terminal
            shows, standard error on it (and standard output with
            lines_too)."""
            main, side = pty.openpty()
            r = subprocess.run(harness.command(self.binary, ["-p", "pal.dat"] + args), cwd=self.dir,
                               env=harness.ENV, stdout=side if lines_too else subprocess.PIPE, stderr=side)
            os.close(side)
            seen = b""
            try:
                while True:
                    got = os.read(main, 4096)
                    if not got:
                        break
                    seen += got
            except OSError:
                pass  # the terminal is gone with its last writer
            os.close(main)
            return r.returncode, r.stdout, seen
        status, out, seen = on_terminal(["-q", "0-149", "a.art"], False)
        self.assertEqual((status, out), (0, b""))
        self.assertTrue(seen.startswith(b"\r64 of 150 tiles"), seen)
        self.assertTrue(seen.endswith(b"\r150 of 150 tiles\r\n"), seen)
        self.assertEqual(on_terminal(["-q", "0-99", "a.art"], False), (0, b"", b""))
        # The lines elsewhere: the text is not erased for them.
        status, out, seen = on_terminal(["0-149", "a.art"], False)
        self.assertEqual((status, len(out.splitlines())), (0, 150))
        self.assertEqual(seen, b"\r64 of 150 tiles\r128 of 150 tiles\r150 of 150 tiles\r\n")
        # Lines on the same terminal: the text is erased before each line
        # that follows it, so that no line lands behind it.
        status, _, seen = on_terminal(["0-149", "a.art"], True)
        self.assertEqual(status, 0)
        self.assertIn(b"\r64 of 150 tiles\r" + b" " * 15 + b"\r64: 1x2x2, 3 voxels, 64.kvx\r\n", seen)
        self.assertIn(b"\r128 of 150 tiles\r" + b" " * 16 + b"\r128: 1x2x2, 3 voxels, 128.kvx\r\n", seen)
        self.assertTrue(seen.endswith(b"\n149: 1x2x2, 3 voxels, 149.kvx\r\n\r150 of 150 tiles\r\n"), seen[-200:])
        for tiles in ("0-149", "0-99"):
            pipe = self.run_tool("-q", "-p", "pal.dat", tiles, "a.art")
            self.assertEqual((pipe.status, pipe.stderr), (0, b""))

    def test_standard_output_that_fails(self):
        """The lines are the run's report: a run that cannot print them
        fails, its models written all the same."""
        if harness.WINDOWS:
            self.skipTest("no /dev/full on Windows")
        self.put("t.art", art([(1, 1, b"x")], start=50))
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(harness.command(self.binary, ["-p", "pal.dat", "50", "t.art"]), cwd=self.dir,
                                  env=harness.ENV, stdout=full, stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stderr), (1, b""))
        decode(self.get("50.kvx"))

    def test_help_and_version(self):
        self.assertRun(self.run_tool("--help"), [*USAGE], 0)
        self.assertRun(self.run_tool("/?"), [*USAGE], 0)
        r = self.run_tool("--version")
        self.assertEqual((r.status, len(r.lines)), (0, 1))
        self.assertRegex(r.lines[0], r"^tilekvx \d+\.\d+\.\d+$")

    def test_default_palette_and_pattern(self):
        self.put("palette.dat", PALETTE[::-1])
        self.put("t.art", art([(1, 1, b"x")], start=8))
        self.assertRun(self.run_tool("8", "t.art"), ["8: 1x1x1, 1 voxels, 8.kvx"], 0)
        self.assertEqual(decode(self.get("8.kvx"))[2], PALETTE[::-1])


if __name__ == "__main__":
    TilekvxTest.binary = harness.binary_from_argv()
    if len(sys.argv) < 2:
        sys.exit("usage: %s TILEKVX TILESTACK [unittest options]" % sys.argv[0])
    TilekvxTest.tilestack = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
