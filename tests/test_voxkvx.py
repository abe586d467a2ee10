"""Black-box tests of the voxkvx binary.

    python3 test_voxkvx.py VOXKVX TILESTACK TILEKVX [unittest options]

Models are built here (voxfiles.py) as .vox scenes, KVX and classic VOX;
every output is read back by this suite's own readers and compared with
where the scene puts each voxel. tilestack and tilekvx make the classic VOX
and the KVX of the same tiles for the round trips, and goxel, a voxel
editor of another project, writes models and reads ours back."""

import os
import shutil
import struct
import subprocess
import sys
import unittest

import harness
from formats import art
from voxfiles import (chunk, classic_vox, decode_kvx, dictionary, eight, group, layer, matmul, model, nearest, place,
                      read_vox, rgba, rotation_matrix, shape, surface, to_kvx_axes, transform, voxfile)

USAGE = ["voxkvx [-q] [-p palette.dat] [-b | -P x,y,z] [-m model] [-t tile] <in> <out>",
         "voxkvx -l <in>..."]
PIVOT = "Pivot must lie within 8388607 voxels of the origin"
TILE = "Tile must be from 0 to 2147483647"
OPEN = "Failure opening input file"
NOT_FILE = "Not a file that can be read twice (a pipe or a device)"
UNKNOWN = "Neither a .vox (\"VOX \"), a KVX nor a classic VOX (its length fits neither)"
EMPTY = "No voxel to write"
NO_MODEL = "No model %d: the file holds models 0 to %d"
ALL_HIDDEN = "Every model is hidden"
SCENE = "Scene is %dx%dx%d, larger than a KVX holds (256 x 256 x 255)"
EXTENSION = "Output name ends in neither .kvx nor .vox"
QUOTE = "Output name has a double quote, which a definition line cannot hold"
TILE_VOX = "A definition line names a KVX: -t needs a .kvx output"
PALETTE_MSG = "Failure opening palette file"
SHORT_PALETTE = "Palette file is shorter than 768 bytes"
SIX_BIT = "Palette file has a byte above 63: not a 6-bit palette"
INPUT = "Output file is an input file"
CREATE = "Could not create output file"
WRITE = "Failure writing output file"

# A 6-bit palette without two equal colours, and one with each colour
# twice (entries 2k and 2k + 1): the nearest rule must take the lower, and
# a model already in it must keep its own index.
GAME = bytes((i * 5 + k * 21 + (i // 64) * 7) % 64 for i in range(256) for k in range(3))
TWICE = bytes(v for i in range(256) for v in GAME[3 * (i // 2):3 * (i // 2) + 3])
UNTOUCHED = b"an earlier output that must survive"

# An asymmetric model (an L with a foot and a flag, colours 1-7): turned it
# is still itself; mirrored it is not.
L_SIZE = (4, 3, 5)
L_VOXELS = [(0, 0, 0, 1), (1, 0, 0, 2), (2, 0, 0, 3), (3, 0, 0, 3), (0, 1, 0, 4), (0, 2, 0, 4), (0, 0, 1, 5),
            (0, 0, 2, 5), (0, 0, 3, 6), (0, 0, 4, 7), (1, 0, 4, 7)]
COLOURS = [(200, 30, 40), (20, 220, 60), (30, 40, 250), (250, 250, 20), (10, 200, 200), (128, 0, 128),
           (255, 255, 255)]


def game_index_rgb(palette, k):
    return tuple(eight(palette[3 * k + c]) for c in range(3))


def kvx(sizes, rest, pivot=(0, 0, 0)):
    """A KVX of the given tables and slabs, numbytes and palette added."""
    return struct.pack("<7i", 24 + len(rest), *sizes, *pivot) + rest + GAME


def matrix_of(chain):
    """The rotation byte of the transforms from the root down."""
    m = rotation_matrix(4)
    for r, _ in chain:
        m = matmul(m, rotation_matrix(r))
    r = 0
    for row in range(3):
        col = next(c for c in range(3) if m[row][c])
        r |= (col << (2 * row) if row < 2 else 0) | ((m[row][col] < 0) << (4 + row))
    return r


def scaled_back(v):
    return (v * 63 + 127) // 255


class VoxkvxTest(harness.ToolTest):

    tilestack = None
    tilekvx = None

    def setUp(self):
        super().setUp()
        self.put("game.dat", GAME)

    def convert(self, *args, lines=None):
        r = self.run_tool(*args)
        self.assertEqual(r.status, 0, r.lines)
        if lines is not None:
            self.assertRun(r, lines, 0)
        return r

    def assertKvxOf(self, name, scene, palette, colours):
        """The KVX at name holds the scene's voxels (scene coordinates,
        z up) in KVX axes, each colour index k of the .vox the game index
        colours[k]."""
        sizes, grid = to_kvx_axes(scene)
        got_sizes, _, stored, filled, pal = decode_kvx(self.get(name))
        self.assertEqual(got_sizes, sizes)
        self.assertEqual(pal, palette)
        self.assertEqual(set(filled), set(grid))
        want = {k: colours[c - 1] for k, c in surface(grid, sizes).items()}
        self.assertEqual(stored, want)

    # ------------------------------------------------------------ inputs

    def test_inputs_told_apart_by_their_bytes(self):
        """One model as .vox of version 150 and 200 (with and without a
        scene and a palette), as KVX and as classic VOX, each under a name
        that says nothing: the same KVX from every one."""
        colours = [game_index_rgb(GAME, k) for k in range(255)]
        body = model(L_SIZE, L_VOXELS)
        scene = transform(0, 1) + group(1, [2]) + transform(2, 3, translation=(7, -3, 2)) + shape(3, 0)
        self.put("a", voxfile(body + rgba(colours)))
        self.put("b", voxfile(body + scene + rgba(colours), version=200))
        self.put("c", voxfile(body + rgba(colours) + scene))
        sizes, grid = to_kvx_axes(place(L_SIZE, L_VOXELS, []))
        self.put("d", classic_vox(sizes, {k: c - 1 for k, c in grid.items()}, GAME))
        for name in "abcd":
            with self.subTest(name=name):
                self.convert("-p", "game.dat", name, name + ".kvx",
                             lines=[name + ".kvx: 4x3x5, 11 voxels, pivot 2,1.5,2.5, 0 of 7 colours replaced, "
                                    "largest distance 0"])
        first = self.get("a.kvx")
        for name in "bcd":
            self.assertEqual(self.get(name + ".kvx"), first, name)
        self.convert("-p", "game.dat", "a.kvx", "e.kvx")
        self.assertEqual(self.get("e.kvx"), first)
        # A KVX with more levels of detail after the first: that one read.
        kvx_data = self.get("a.kvx")
        self.put("f", kvx_data[:-768] + b"LEVELS OF DETAIL" * 9 + kvx_data[-768:])
        self.convert("-p", "game.dat", "f", "f.kvx")
        self.assertEqual(self.get("f.kvx"), first)
        self.assertRun(self.run_tool("-l", "f", "d"), ["f: model 0, 4x3x5, 11 voxels", "f: scene 4x3x5",
                                                       "d: model 0, 4x3x5, 11 voxels", "d: scene 4x3x5"], 0)
        self.assertKvxOf("a.kvx", place(L_SIZE, L_VOXELS, []), GAME, list(range(255)))
        # Anything else: a line naming the file and why.
        self.put("short", b"VOX")
        self.put("text", b"just some text that is no model at all, of any kind" * 20)
        self.put("nearly", classic_vox(sizes, {}, GAME) + b"x")
        for name in ("short", "text", "nearly"):
            with self.subTest(name=name):
                self.put("out.kvx", UNTOUCHED)
                self.assertRun(self.run_tool("-p", "game.dat", name, "out.kvx"), [name + ": " + UNKNOWN], 1)
                self.assertEqual(self.get("out.kvx"), UNTOUCHED)
        self.put("none.vox", classic_vox((2, 2, 2), {}, GAME))
        self.assertRun(self.run_tool("-p", "game.dat", "none.vox", "out.kvx"), ["none.vox: " + EMPTY], 1)
        self.assertRun(self.run_tool("-p", "game.dat", "missing", "out.kvx"), ["missing: " + OPEN], 1)
        os.mkdir(self.path("dir"))
        self.assertRun(self.run_tool("-p", "game.dat", "dir", "out.kvx"), ["dir: " + OPEN], 1)

    def test_outputs_by_their_extension(self):
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS) + rgba(COLOURS)))
        self.convert("-p", "game.dat", "m.vox", "UP.KVX")
        decode_kvx(self.get("UP.KVX"))
        self.convert("m.vox", "copy.Vox", lines=["copy.Vox: 4x3x5, 11 voxels"])
        size, voxels, pal = read_vox(self.get("copy.Vox"))
        self.assertEqual(size, L_SIZE)
        self.assertEqual(voxels, {(x, y, z): c for x, y, z, c in L_VOXELS})
        self.assertEqual(pal[:7], COLOURS)
        for args, line in ((("m.vox", "m.bmp"), "m.bmp: " + EXTENSION), (("m.vox", "kvx"), "kvx: " + EXTENSION),
                           (("-t", "5", "m.vox", "o.vox"), "o.vox: " + TILE_VOX),
                           (("-t", "5", "m.vox", 'a"b.kvx'), 'a"b.kvx: ' + QUOTE)):
            with self.subTest(args=args):
                self.assertRun(self.run_tool("-p", "game.dat", *args), [line], 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["UP.KVX", "copy.Vox", "game.dat", "m.vox"])
        # The output may not be an input; a .vox output needs no palette.
        self.assertRun(self.run_tool("-p", "game.dat", "m.vox", "./m.vox"), ["./m.vox: " + INPUT], 1)
        os.rename(self.path("game.dat"), self.path("game.kvx"))
        self.assertRun(self.run_tool("-p", "game.kvx", "m.vox", "game.kvx"), ["game.kvx: " + INPUT], 1)
        self.assertEqual(self.get("game.kvx"), GAME)
        self.convert("m.vox", "again.vox")
        self.assertRun(self.run_tool("m.vox", "x.kvx"), ["palette.dat: " + PALETTE_MSG], 1)
        self.assertRun(self.run_tool("m.vox", "nodir/x.kvx", "-p", "game.kvx"), ["nodir/x.kvx: " + CREATE], 1)

    # ------------------------------------------------------------- scenes

    def scene_file(self):
        """Three models in groups, turned and moved; one hidden by its node,
        one by its layer."""
        m0 = model(L_SIZE, L_VOXELS)
        m1 = model((2, 3, 1), [(0, 0, 0, 3), (1, 0, 0, 4), (0, 2, 0, 5)])
        m2 = model((1, 1, 2), [(0, 0, 0, 6), (0, 0, 1, 7)])
        nodes = (transform(0, 1, rotation=17, translation=(1, 2, 3)) + group(1, [2, 4, 6, 8, 10]) +
                 transform(2, 3, rotation=105, translation=(10, 20, 30), name="left leg") + shape(3, 0) +
                 transform(4, 5, rotation=2, translation=(-4, 0, 5), layer=1) + shape(5, 1) +
                 transform(6, 7, translation=(0, 0, 0), hidden=True) + shape(7, 2) +
                 transform(8, 9, translation=(3, 3, 3), layer=2) + shape(9, 2) +
                 transform(10, 11, rotation=4, translation=(2, -6, 1)) + group(11, [12]) +
                 transform(12, 13, rotation=40, translation=(1, 1, 1)) + shape(13, 1) +
                 layer(1, False) + layer(2, True))
        self.put("scene.vox", voxfile(m0 + m1 + m2 + nodes + rgba(COLOURS), version=200))
        root = (17, (1, 2, 3))
        places = [(L_SIZE, L_VOXELS, [root, (105, (10, 20, 30))]),
                  ((2, 3, 1), [(0, 0, 0, 3), (1, 0, 0, 4), (0, 2, 0, 5)], [root, (2, (-4, 0, 5))]),
                  ((2, 3, 1), [(0, 0, 0, 3), (1, 0, 0, 4), (0, 2, 0, 5)], [root, (4, (2, -6, 1)),
                                                                            (40, (1, 1, 1))])]
        scene = {}
        for size, voxels, chain in places:
            scene.update(place(size, voxels, chain))
        return scene

    def test_scene_as_the_editor_shows_it(self):
        """Every visible model placed by its transforms (rotations and
        translations down the graph) in one KVX; -m takes one model alone,
        unplaced; -l lists the models and the scene."""
        scene = self.scene_file()
        nearest_of = {c: nearest(COLOURS[c - 1], GAME)[0] for c in range(1, 8)}
        r = self.convert("-p", "game.dat", "scene.vox", "s.kvx")
        sizes, _ = to_kvx_axes(scene)
        self.assertRegex(r.lines[0], r"^s\.kvx: %dx%dx%d, \d+ voxels, pivot " % sizes)
        self.assertKvxOf("s.kvx", scene, GAME, {c - 1: n for c, n in nearest_of.items()})
        self.convert("-m", "0", "-p", "game.dat", "scene.vox", "m0.kvx")
        self.assertKvxOf("m0.kvx", place(L_SIZE, L_VOXELS, []), GAME, {c - 1: n for c, n in nearest_of.items()})
        self.assertRun(self.run_tool("-m", "3", "-p", "game.dat", "scene.vox", "m.kvx"),
                       ["scene.vox: " + NO_MODEL % (3, 2)], 1)
        root = (17, (1, 2, 3))

        def line(n, size, voxels, chain, extra=""):
            box = place(size, [(x, y, z, 1) for x in range(size[0]) for y in range(size[1])
                               for z in range(size[2])], chain)
            lo = [min(k[i] for k in box) for i in range(3)]
            hi = [max(k[i] for k in box) for i in range(3)]
            turned = matrix_of(chain)
            return "scene.vox: model %s, %dx%dx%d, %d voxels, at %d,%d,%d to %d,%d,%d%s%s" % (
                n, *size, voxels, *lo, *hi, "" if turned == 4 else ", rotation %d" % turned, extra)
        self.assertRun(self.run_tool("-l", "scene.vox"), [
            line('0 "left leg"', L_SIZE, 11, [root, (105, (10, 20, 30))]),
            line(1, (2, 3, 1), 3, [root, (2, (-4, 0, 5))]),
            line(1, (2, 3, 1), 3, [root, (4, (2, -6, 1)), (40, (1, 1, 1))]),
            line(2, (1, 1, 2), 2, [root, (4, (0, 0, 0))], ", hidden"),
            line(2, (1, 1, 2), 2, [root, (4, (3, 3, 3))], ", hidden"),
            "scene.vox: scene %dx%dx%d" % sizes], 0)

    def test_a_scene_larger_than_a_kvx(self):
        m = model((200, 1, 1), [(0, 0, 0, 1), (199, 0, 0, 1)])
        far = voxfile(m + transform(0, 1) + group(1, [2, 4]) + transform(2, 3, translation=(0, 0, 0)) +
                      shape(3, 0) + transform(4, 5, translation=(100, 0, 254)) + shape(5, 0))
        self.put("far.vox", far)
        self.put("s.kvx", UNTOUCHED)
        self.assertRun(self.run_tool("-p", "game.dat", "far.vox", "s.kvx"), ["far.vox: " + SCENE % (300, 1, 255)],
                       1)
        self.assertEqual(self.get("s.kvx"), UNTOUCHED)
        # Each model alone fits.
        self.convert("-m", "0", "-p", "game.dat", "far.vox", "s.kvx")
        hidden = voxfile(m + transform(0, 1, hidden=True) + shape(1, 0))
        self.put("hidden.vox", hidden)
        self.assertRun(self.run_tool("-p", "game.dat", "hidden.vox", "h.kvx"), ["hidden.vox: " + ALL_HIDDEN], 1)
        self.assertRun(self.run_tool("-l", "hidden.vox", "far.vox"), [
            "hidden.vox: model 0, 200x1x1, 2 voxels, at -100,0,0 to 99,0,0, hidden",
            "hidden.vox: " + ALL_HIDDEN,
            "far.vox: model 0, 200x1x1, 2 voxels, at -100,0,0 to 99,0,0",
            "far.vox: model 0, 200x1x1, 2 voxels, at 0,0,254 to 199,0,254",
            "far.vox: scene 300x1x255"], 0)

    def test_later_models_cover_earlier_ones(self):
        """Where two models fill one place, the later (in the graph's
        order, or the file's without a scene) wins."""
        a = model((2, 1, 1), [(0, 0, 0, 1), (1, 0, 0, 1)])
        b = model((2, 1, 1), [(0, 0, 0, 2)])
        for name, data, want in (
                ("plain.vox", voxfile(a + b + rgba(COLOURS)), [1, 0]),
                ("scene.vox", voxfile(a + b + transform(0, 1) + group(1, [2, 4]) + transform(2, 3) + shape(3, 1) +
                                      transform(4, 5) + shape(5, 0) + rgba(COLOURS)), [0, 0])):
            with self.subTest(name=name):
                self.put(name, data)
                self.convert(name, "out.vox")
                _, voxels, _ = read_vox(self.get("out.vox"))
                self.assertEqual([voxels[(x, 0, 0)] - 1 for x in range(2)], want)

    def test_limits_of_a_kvx_and_of_a_file(self):
        """A slice whose slabs pass the 16-bit offsets, and more models than
        a file may hold: refused, named."""
        solid = [(0, y, z, 1) for y in range(256) for z in range(254)]
        self.put("wall.vox", voxfile(model((1, 256, 254), solid)))
        self.assertRun(self.run_tool("-p", "game.dat", "wall.vox", "w.kvx"), [
            "wall.vox: An x plane takes 65792 bytes, past the 65535 that a KVX's 16-bit offsets reach"], 1)
        self.convert("wall.vox", "w.vox", lines=["w.vox: 1x256x254, 65024 voxels"])
        one = model((1, 1, 1), [(0, 0, 0, 1)])
        self.put("many.vox", voxfile(one * 65537))
        self.assertRun(self.run_tool("-l", "many.vox"),
                       ["many.vox: File holds more than 65536 models, nodes or layers"], 1)
        # One model placed again and again: its records read each time,
        # so their sum is bounded.
        block = model((13, 13, 13), [(x, y, z, 1) for x in range(13) for y in range(13) for z in range(13)])
        shapes = b"".join(transform(2 + 2 * k, 3 + 2 * k) + shape(3 + 2 * k, 0) for k in range(30500))
        self.put("again.vox", voxfile(block + transform(0, 1) + group(1, [2 + 2 * k for k in range(30500)]) +
                                      shapes))
        self.assertRun(self.run_tool("again.vox", "a.vox"), [
            "again.vox: Scene places 67008500 voxels, past the 66846720 a run reads (models placed again count "
            "again)"], 1)
        self.put("enough.vox", voxfile(one * 65536))
        r = self.run_tool("-l", "enough.vox")
        self.assertEqual((r.status, len(r.lines), r.lines[-1]), (0, 65537, "enough.vox: scene 1x1x1"))

    def test_failed_reads_and_writes(self):
        """A read that fails midway names the input; a write that fails
        leaves the old output as it was."""
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS) + rgba(COLOURS)))
        self.convert("-p", "game.dat", "m.vox", "m.kvx")
        self.convert("m.vox", "m2.vox")
        self.put("c.vox", classic_vox((4, 3, 5), {(0, 0, 0): 1}, GAME))
        # Into the voxels of each, and into the KVX's palette.
        for name, offset in (("m.vox", 60), ("m.kvx", 100), ("c.vox", 40), ("m.kvx", len(self.get("m.kvx")) - 9)):
            with self.subTest(name=name, offset=offset):
                r = self.run_with_faults({"TOOLS_FAULT_READ": "%s:%d" % (name, offset)},
                                         "-p", "game.dat", name, "out.kvx")
                self.assertRun(r, [name + ": Failure reading the file"], 1)
        self.put("out.kvx", UNTOUCHED)
        self.put("out.vox", UNTOUCHED)
        for args in (("-p", "game.dat", "m.vox", "out.kvx"), ("m.kvx", "out.vox")):
            with self.subTest(args=args):
                r = self.run_with_faults({"TOOLS_FAULT_WRITE": "100"}, *args)
                self.assertRun(r, [args[-1] + ": " + WRITE], 1)
                self.assertEqual(self.get(args[-1]), UNTOUCHED)

    # ------------------------------------------------------------ palette

    def test_the_game_palette(self):
        """Each colour the nearest of the game's (8-bit as artinfo scales
        it, squared distance, the lower index on a tie, never 255); a model
        already in the palette keeps its indices, duplicates apart."""
        # Colours: exact copies of entries 7 and 8 (one value off by a
        # rounding that scaling back undoes), the colour only entry 255 has,
        # and a far one.
        pal = bytearray(TWICE)
        pal[765:768] = b"\x3f\x00\x3f"
        self.put("twice.dat", bytes(pal))
        used = [game_index_rgb(pal, 7), game_index_rgb(pal, 8), (255, 0, 255), (1, 2, 3)]
        voxels = [(k, 0, 0, k + 1) for k in range(4)]
        self.put("c.vox", voxfile(model((4, 1, 1), voxels) + rgba(used)))
        r = self.convert("-p", "twice.dat", "c.vox", "c.kvx")
        want = {k: nearest(used[k], pal) for k in range(4)}
        self.assertEqual(want[0][0], 6)  # 6 and 7 are one colour: the lower
        self.assertNotEqual(want[2][0], 255)
        replaced = sum(1 for k in want.values() if k[1] > 0)
        self.assertEqual(r.lines, ["c.kvx: 4x1x1, 4 voxels, pivot 2,0.5,0.5, %d of 4 colours replaced, "
                                   "largest distance %d" % (replaced, max(k[1] for k in want.values()))])
        _, _, stored, _, kvxpal = decode_kvx(self.get("c.kvx"))
        self.assertEqual(kvxpal, bytes(pal))
        self.assertEqual(sorted(stored.values()), sorted(k[0] for k in want.values()))
        # In the palette already: entry k + 1 is game entry k scaled up
        # (or a value that scales back to it); indices kept, 7 stays 7.
        inpal = [game_index_rgb(pal, k) for k in range(255)]
        inpal[7] = tuple(min(255, v + 1) if scaled_back(min(255, v + 1)) == scaled_back(v) else v
                         for v in inpal[7])
        self.put("in.vox", voxfile(model((3, 1, 1), [(0, 0, 0, 8), (1, 0, 0, 9), (2, 0, 0, 255)]) + rgba(inpal)))
        r = self.convert("-p", "twice.dat", "in.vox", "in.kvx")
        _, _, stored, _, _ = decode_kvx(self.get("in.kvx"))
        self.assertEqual(sorted(stored.values()), [7, 8, 254])
        self.assertRegex(r.lines[0], r", \d of 3 colours replaced, largest distance [0-3]$")
        # One used colour off: every colour goes to the nearest, 7 to 6.
        off = list(inpal)
        off[254] = (0, 0, 1) if inpal[254] != (0, 0, 1) else (0, 0, 9)
        self.put("off.vox", voxfile(model((3, 1, 1), [(0, 0, 0, 8), (1, 0, 0, 9), (2, 0, 0, 255)]) + rgba(off)))
        self.convert("-p", "twice.dat", "off.vox", "off.kvx")
        _, _, stored, _, _ = decode_kvx(self.get("off.kvx"))
        self.assertEqual(stored[(0, 0, 0)], 6)
        # A KVX or classic VOX in the game palette keeps its indices; in
        # another it is mapped.
        grid = {(0, 0, 0): 7, (0, 0, 1): 254, (0, 0, 2): 0}
        self.put("same.vox", classic_vox((1, 1, 3), grid, bytes(pal)))
        self.put("other.vox", classic_vox((1, 1, 3), grid, GAME))
        self.convert("-p", "twice.dat", "same.vox", "same.kvx", lines=[
            "same.kvx: 1x1x3, 3 voxels, pivot 0.5,0.5,1.5, 0 of 3 colours replaced, largest distance 0"])
        self.assertEqual(decode_kvx(self.get("same.kvx"))[2], grid)
        self.convert("-p", "twice.dat", "other.vox", "other.kvx")
        got = decode_kvx(self.get("other.kvx"))[2]
        self.assertEqual(got, {k: nearest(game_index_rgb(GAME, c), pal)[0] for k, c in grid.items()})

    def test_palette_files_refused(self):
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS)))
        self.put("short.dat", GAME[:767])
        self.put("eight.dat", GAME[:100] + b"\x40" + GAME[101:])
        os.mkdir(self.path("dir.dat"))
        for name, line in (("short.dat", SHORT_PALETTE), ("eight.dat", SIX_BIT), ("dir.dat", PALETTE_MSG),
                           ("none.dat", PALETTE_MSG)):
            with self.subTest(name=name):
                self.assertRun(self.run_tool("-p", name, "m.vox", "m.kvx"), [name + ": " + line], 1)
        self.assertFalse(os.path.exists(self.path("m.kvx")))
        # Without RGBA the editor's default palette: index 1 is white.
        self.put("white.dat", b"\x3f" * 768)
        self.put("w.vox", voxfile(model((1, 1, 1), [(0, 0, 0, 1)])))
        self.convert("-p", "white.dat", "w.vox", "w.kvx", lines=[
            "w.kvx: 1x1x1, 1 voxels, pivot 0.5,0.5,0.5, 0 of 1 colours replaced, largest distance 0"])
        self.convert("w.vox", "w2.vox")
        self.assertEqual(read_vox(self.get("w2.vox"))[2][0], (255, 255, 255))

    # --------------------------------------------------------- pivot, lines

    def test_pivot_and_lines(self):
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS) + rgba(COLOURS)))
        for args, pivot, text in (((), (512, 384, 640), "2,1.5,2.5"), (("-b",), (512, 384, 1280), "2,1.5,5"),
                                  (("-P", "3.5,-1.25,0.001"), (896, -320, 0), "3.5,-1.25,0"),
                                  (("-P", "-0.00390625,7,8388607"), (-1, 1792, 8388607 * 256),
                                   "-0.00390625,7,8388607")):
            with self.subTest(args=args):
                r = self.convert("-p", "game.dat", *args, "m.vox", "m.kvx")
                self.assertRegex(r.lines[0], r"^m\.kvx: 4x3x5, \d+ voxels, pivot %s, " % text.replace(".", r"\."))
                self.assertEqual(decode_kvx(self.get("m.kvx"))[1], pivot)
        # A KVX keeps its pivot unless one is given.
        self.convert("-p", "game.dat", "-P", "1,2,3", "m.vox", "p.kvx")
        r = self.convert("-p", "game.dat", "p.kvx", "q.kvx")
        self.assertIn(", pivot 1,2,3, ", r.lines[0])
        self.assertEqual(self.get("q.kvx"), self.get("p.kvx"))
        self.convert("-p", "game.dat", "-b", "p.kvx", "q.kvx")
        self.assertEqual(decode_kvx(self.get("q.kvx"))[1], (512, 384, 1280))
        # Quiet, and the definition line.
        self.assertRun(self.run_tool("-q", "-p", "game.dat", "m.vox", "m.kvx"), [], 0)
        r = self.run_tool("-t", "1234", "-p", "game.dat", "m.vox", "dir x.kvx")
        self.assertEqual(r.lines[1:], ['voxel "dir x.kvx" { tile 1234 }'])
        self.assertRun(self.run_tool("-q", "-t", "0", "-p", "game.dat", "m.vox", "m.kvx"),
                       ['voxel "m.kvx" { tile 0 }'], 0)

    def test_command_lines(self):
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS)))
        for args in ((), ("m.vox",), ("m.vox", "a.kvx", "b.kvx"), ("-b", "-P", "1,1,1", "m.vox", "a.kvx"),
                     ("-P", "1,1", "m.vox", "a.kvx"), ("-m", "x", "m.vox", "a.kvx"), ("-t", "-1", "m.vox", "a.kvx"),
                     ("-x", "m.vox", "a.kvx"), ("-l",), ("-l", "-q", "m.vox"), ("m.vox", "a.kvx", "-p")):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), USAGE, 1)
        self.assertRun(self.run_tool("-P", "8388608,0,0", "m.vox", "a.kvx"), [PIVOT] + USAGE, 1)
        self.assertRun(self.run_tool("-t", "2147483648", "m.vox", "a.kvx"), [TILE] + USAGE, 1)
        self.assertRun(self.run_tool("--help"), USAGE, 0)
        r = self.run_tool("--version")
        self.assertEqual((r.status, len(r.lines)), (0, 1))
        self.assertRegex(r.lines[0], r"^voxkvx \d+\.\d+\.\d+$")
        for line in USAGE:
            self.assertLessEqual(len(line), 80)
        # "--" ends the options; names are shown with control characters
        # escaped.
        self.put("-m.vox", self.get("m.vox"))
        self.convert("-p", "game.dat", "--", "-m.vox", "-o.vox")
        self.assertRun(self.run_tool("-l", "bad\nname"), ["bad\\nname: " + OPEN], 1)
        # A model's name: control characters escaped, a long one cut
        # between characters: of 62 bytes and a two-byte letter, whose
        # second byte would be the 64th, the letter goes.
        name = "tab\there " + "x" * 53 + "\u00e9"
        self.put("n.vox", voxfile(model((1, 1, 1), [(0, 0, 0, 1)]) + transform(0, 1, name=name) + shape(1, 0)))
        r = self.run_tool("-l", "n.vox")
        self.assertEqual(r.stdout.decode("utf-8").splitlines()[0],
                         'n.vox: model 0 "tab\\there ' + "x" * 53 + '", 1x1x1, 1 voxels, at 0,0,0 to 0,0,0')

    # ---------------------------------------------------------- round trips

    def tile_art(self):
        rows = ["AAAA.", "A..B.", "A.CB.", "AAAAD", "....D", "EEEEE"]
        h, w = len(rows), len(rows[0])
        pixels = bytes(255 if rows[z][y] == "." else ord(rows[z][y]) for y in range(w) for z in range(h))
        self.put("l.art", art([(w, h, pixels)], start=7))

    def test_round_trips(self):
        """classic VOX -> KVX is tilekvx's KVX of the tile and depth; KVX ->
        .vox -> KVX the same bytes; .vox -> KVX -> .vox every voxel in its
        place with its colour's nearest game colour."""
        self.tile_art()
        for depth in (1, 3, 6):
            with self.subTest(depth=depth):
                r = harness.run(self.tilestack, ["l.art", "0", str(depth), "game.dat", "l.vox"], self.dir)
                self.assertEqual(r.status, 0, r.lines)
                r = harness.run(self.tilekvx, ["-d", str(depth), "-p", "game.dat", "-o", "t.kvx", "7", "l.art"],
                                self.dir)
                self.assertEqual(r.status, 0, r.lines)
                self.convert("-p", "game.dat", "l.vox", "v.kvx")
                self.assertEqual(self.get("v.kvx"), self.get("t.kvx"))
                r = harness.run(self.tilekvx, ["-d", str(depth), "-P", "1.5,-2,9", "-p", "game.dat", "-o", "p.kvx",
                                               "7", "l.art"], self.dir)
                self.convert("p.kvx", "p.vox")
                self.convert("-P", "1.5,-2,9", "-p", "game.dat", "p.vox", "back.kvx")
                self.assertEqual(self.get("back.kvx"), self.get("p.kvx"))
        # A solid block: the inside a KVX leaves out comes back.
        block = [(x, y, z, 1 + (x + y + z) % 7) for x in range(5) for y in range(4) for z in range(6)]
        self.put("block.vox", voxfile(model((5, 4, 6), block) + rgba(COLOURS)))
        self.convert("-p", "game.dat", "block.vox", "block.kvx")
        self.convert("block.kvx", "block2.vox", lines=["block2.vox: 5x4x6, 120 voxels"])
        size, voxels, pal = read_vox(self.get("block2.vox"))
        self.assertEqual(set(voxels), {(x, y, z) for x, y, z, _ in block})
        for x, y, z, c in block:
            if 0 < x < 4 and 0 < y < 3 and 0 < z < 5:
                continue  # inside: the colour above it
            k = nearest(COLOURS[c - 1], GAME)[0]
            self.assertEqual(pal[voxels[(x, y, z)] - 1], game_index_rgb(GAME, k))
        self.convert("-p", "game.dat", "block2.vox", "block3.kvx")
        self.assertEqual(self.get("block3.kvx"), self.get("block.kvx"))

    # ------------------------------------------------------------- hostile

    def test_hostile_files(self):
        """Each a refusal naming the file and the fault; the old output
        untouched."""
        def pair(size=(2, 2, 2), voxels=((0, 0, 0, 1),)):
            return model(size, list(voxels))

        def scene(*nodes):
            return voxfile(pair() + b"".join(nodes))
        trn, grp, shp = transform, group, shape
        xyzi_lie = chunk(b"SIZE", struct.pack("<3i", 2, 2, 2)) + chunk(b"XYZI", struct.pack("<i", 3) + b"\0\0\0\1")
        cases = [
            ("version", b"VOX " + struct.pack("<i", 151) + chunk(b"MAIN", b"", pair()), ".vox version 151, not 150 or 200"),
            ("nomain", b"VOX " + struct.pack("<i", 150) + chunk(b"MAIM", b"", pair()), "No MAIN chunk after the header"),
            ("past file", voxfile(pair())[:-4], "Chunk MAIN at byte 8 runs past the end of the file"),
            ("past parent", b"VOX " + struct.pack("<i", 150) + b"MAIN" + struct.pack("<ii", 0, 20) +
             chunk(b"SIZE", struct.pack("<3i", 1, 1, 1)) + chunk(b"XYZI", struct.pack("<i", 0)),
             "Chunk SIZE at byte 20 runs past the end of MAIN"),
            ("negative", voxfile(b"nTRN" + struct.pack("<ii", -5, 0) + pair()),
             "Chunk nTRN at byte 20 has a negative size"),
            ("nested", voxfile(chunk(b"nGRP", b"", pair())), "Chunk nGRP at byte 20 holds chunks, which only MAIN may"),
            ("outside", voxfile(pair(voxels=[(0, 0, 0, 1), (0, 2, 1, 1)])), "Model 0 has a voxel at 0,2,1, outside its 2x2x2"),
            ("colour 0", voxfile(pair(voxels=[(0, 0, 0, 0)])), "Model 0 has a voxel of colour 0, which means no voxel"),
            ("records", voxfile(xyzi_lie), "Model 0 claims 3 voxels, more than its XYZI chunk holds"),
            ("places", voxfile(chunk(b"SIZE", struct.pack("<3i", 1, 1, 1)) +
                               chunk(b"XYZI", struct.pack("<i", 2) + b"\0\0\0\1" * 2)),
             "Model 0 claims 2 voxels, more than its 1x1x1 places"),
            ("size only", voxfile(chunk(b"SIZE", struct.pack("<3i", 1, 1, 1))), "Model 0 has a SIZE and no XYZI"),
            ("xyzi only", voxfile(chunk(b"XYZI", struct.pack("<i", 0))), "XYZI at byte 20 has no SIZE before it"),
            ("size zero", voxfile(pair(size=(0, 1, 1), voxels=[])), "Model 0 is 0x1x1; a .vox model is 1 to 256 each way"),
            ("size big", voxfile(pair(size=(1, 257, 1), voxels=[])), "Model 0 is 1x257x1; a .vox model is 1 to 256 each way"),
            ("no model", voxfile(rgba(COLOURS)), "File holds no model"),
            ("short rgba", voxfile(pair() + chunk(b"RGBA", b"\0" * 1020)), "RGBA chunk holds fewer than 256 colours"),
            ("loop", scene(trn(0, 1), grp(1, [2]), trn(2, 1)),
             "Node 1 is reached twice: the scene graph has a loop or a shared node"),
            ("shared", scene(trn(0, 1), grp(1, [2, 3]), trn(2, 4), trn(3, 4), shp(4, 0)),
             "Node 4 is reached twice: the scene graph has a loop or a shared node"),
            ("unknown id", scene(trn(0, 1), grp(1, [2, 9]), trn(2, 3), shp(3, 0)),
             "Node 1 names node 9, which the file does not hold"),
            ("repeated id", scene(trn(0, 1), shp(1, 0), shp(1, 0)), "Node id 1 appears twice"),
            ("wrong kind", scene(trn(0, 1), trn(1, 2), shp(2, 0)),
             "Node 0 names node 1, which is not the kind of node it needs"),
            ("no root", scene(trn(1, 2), shp(2, 0)), "Scene graph has no transform node 0"),
            ("model id", scene(trn(0, 1), shp(1, 3)), "Node 1 names model 3, which the file does not hold"),
            ("rotation 3", scene(trn(0, 1, rotation=3), shp(1, 0)), 'Node 0 has rotation "3", no rotation'),
            ("rotation same", scene(trn(0, 1, rotation=0), shp(1, 0)), 'Node 0 has rotation "0", no rotation'),
            ("rotation big", scene(trn(0, 1, rotation=132), shp(1, 0)), 'Node 0 has rotation "132", no rotation'),
            ("rotation text", scene(trn(0, 1, rotation="x4"), shp(1, 0)), 'Node 0 has rotation "x4", no rotation'),
            ("t two", scene(trn(0, 1, translation="1 2"), shp(1, 0)),
             'Node 0 has translation "1 2", not three integers from -1000000 to 1000000'),
            ("t four", scene(trn(0, 1, translation="1 2 3 4"), shp(1, 0)),
             'Node 0 has translation "1 2 3 4", not three integers from -1000000 to 1000000'),
            ("t float", scene(trn(0, 1, translation="1 2.5 3"), shp(1, 0)),
             'Node 0 has translation "1 2.5 3", not three integers from -1000000 to 1000000'),
            ("t range", scene(trn(0, 1, translation="1 2 1000001"), shp(1, 0)),
             'Node 0 has translation "1 2 1000001", not three integers from -1000000 to 1000000'),
            ("huge dict", scene(chunk(b"nTRN", struct.pack("<ii", 0, 0x7fffffff)), shp(1, 0)),
             "Node 0 has a DICT that runs past its chunk"),
            ("cut node", scene(chunk(b"nSHP", struct.pack("<i", 0) + dictionary({}) + struct.pack("<i", 1))),
             "Chunk nSHP at byte 64 is too short for its fields"),
            ("huge node", voxfile(pair() + chunk(b"nGRP", b"\0" * (1 << 20 | 1))),
             "Chunk nGRP at byte 64 is larger than the 1 MB a scene node may be"),
            ("kvx sizes", kvx((1, 1, 256), struct.pack("<2i2H", 12, 12, 0, 0)),
             "KVX is 1x1x256, past the 256 x 256 x 255 a KVX holds"),
            ("kvx offsets", kvx((1, 1, 1), struct.pack("<2i2H", 10, 12, 0, 0)),
             "KVX's slice offsets do not match its sizes and numbytes"),
            ("kvx columns", kvx((1, 1, 1), struct.pack("<2i2H", 12, 16, 0, 3) + b"\0\1\0\7"),
             "KVX's column offsets of slice 0 do not match its slabs"),
            ("kvx slab", kvx((1, 1, 1), struct.pack("<2i2H", 12, 16, 0, 4) + b"\0\2\0\7"),
             "KVX's slab at column 0,0 runs past its column or the model"),
            ("kvx order", kvx((1, 1, 2), struct.pack("<2i2H", 12, 20, 0, 8) + b"\1\1\0\7\0\1\0\7"),
             "KVX's slabs at column 0,0 overlap or are out of order"),
            ("kvx 255", kvx((1, 1, 1), struct.pack("<2i2H", 12, 16, 0, 4) + b"\0\1\0\xff"),
             "KVX has a voxel of index 255 at 0,0,0, which the game shows as nothing"),
            ("classic big", classic_vox((1, 1, 256), {(0, 0, 0): 1}, GAME),
             "Model is 1x1x256, larger than a KVX holds (256 x 256 x 255)"),
        ]
        self.put("out.kvx", UNTOUCHED)
        for name, data, line in cases:
            with self.subTest(name=name):
                self.put(name, data)
                self.assertRun(self.run_tool("-p", "game.dat", name, "out.kvx"), [name + ": " + line], 1)
                # The listing reads no voxel records.
                if name not in ("outside", "colour 0"):
                    self.assertRun(self.run_tool("-l", name), [name + ": " + line], 1)
        self.assertEqual(self.get("out.kvx"), UNTOUCHED)
        self.assertEqual(sorted(set(os.listdir(self.dir)) - {n for n, _, _ in cases}), ["game.dat", "out.kvx"])

    def test_huge_files_and_pipes(self):
        """A 1 GB .vox whose last chunk is a gigabyte of notes converts at
        once (the chunk is passed over, unread); a gigabyte of nothing is
        refused from its first bytes. A pipe is no file to read twice."""
        body = model((1, 1, 1), [(0, 0, 0, 1)])
        note = 20 + len(body)
        with open(self.path("big.vox"), "wb") as f:
            f.write(b"VOX " + struct.pack("<i", 150) + b"MAIN" + struct.pack("<ii", 0, (1 << 30) - 20) + body)
            f.write(b"NOTE" + struct.pack("<ii", (1 << 30) - note - 12, 0))
            f.truncate(1 << 30)
        self.convert("-p", "game.dat", "big.vox", "big.kvx")
        with open(self.path("zeros"), "wb") as f:
            f.truncate(1 << 30)
        self.assertRun(self.run_tool("-p", "game.dat", "zeros", "z.kvx"), ["zeros: " + UNKNOWN], 1)
        # A gigabyte of empty chunks: refused once there are more than any
        # file of models holds, not walked to its end.
        with open(self.path("empty.vox"), "wb") as f:
            f.write(b"VOX " + struct.pack("<i", 150) + b"MAIN" + struct.pack("<ii", 0, (1 << 30) - 20))
            f.truncate(1 << 30)
        self.assertRun(self.run_tool("-l", "empty.vox"), ["empty.vox: File holds more than 1048576 chunks"], 1)
        if harness.WINDOWS:
            self.skipTest("no named pipes to hand to a Windows program here")
        os.mkfifo(self.path("fifo"))
        writer = subprocess.Popen(["sh", "-c", "exec cat big.vox > fifo 2>/dev/null"], cwd=self.dir)
        try:
            self.assertRun(self.run_tool("-p", "game.dat", "fifo", "f.kvx"), ["fifo: " + NOT_FILE], 1)
        finally:
            writer.kill()
            writer.wait()
        self.assertRun(self.run_tool("-p", "game.dat", "-", "f.kvx", stdin=b"VOX "), ["-: " + OPEN], 1)

    def test_failed_writes(self):
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS)))
        if harness.WINDOWS:
            self.skipTest("no /dev/full on Windows")
        for out in ("/dev/full",):
            self.assertRun(self.run_tool("-p", "game.dat", "m.vox", out), [out + ": " + EXTENSION], 1)
        os.symlink("/dev/full", self.path("full.kvx"))
        self.assertRun(self.run_tool("-p", "game.dat", "m.vox", "full.kvx"), ["full.kvx: " + WRITE], 1)
        os.symlink("/dev/full", self.path("full.vox"))
        self.assertRun(self.run_tool("m.vox", "full.vox"), ["full.vox: " + WRITE], 1)
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(harness.command(self.binary, ["-p", "game.dat", "m.vox", "m.kvx"]), cwd=self.dir,
                                  env=harness.ENV, stdout=full, stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stderr), (1, b""))
        decode_kvx(self.get("m.kvx"))

    # --------------------------------------------------------------- goxel

    def goxel(self, name):
        """The voxels goxel reads from a file: {(x, y, z): 'rrggbb'}, its own
        coordinates moved so that the lowest of each axis is 0."""
        if harness.WINDOWS or harness.RUNNER:
            self.skipTest("goxel runs on the host, for the host's build")
        if not shutil.which("goxel") or not shutil.which("xvfb-run"):
            self.skipTest("needs goxel and xvfb-run (Debian's goxel and xvfb)")
        seen = self.path("seen.txt")
        if os.path.exists(seen):
            os.remove(seen)
        done = subprocess.run(["xvfb-run", "-a", "goxel", "-e", "seen.txt", name], cwd=self.dir,
                              capture_output=True, timeout=120)
        if done.returncode or not os.path.exists(seen):
            self.skipTest("goxel could not run here: " + done.stderr.decode()[-300:])
        voxels = {}
        for line in self.get("seen.txt").decode().splitlines():
            if not line.startswith("#"):
                x, y, z, rgb = line.split()
                voxels[(int(x), int(y), int(z))] = rgb
        return voxels

    def test_goxel_sees_what_we_see(self):
        """goxel reads the .vox, our KVX of it and our .vox of that KVX the
        same way round, voxel for voxel: the model turned into KVX axes,
        not mirrored (the mirrored model is another). goxel's own .vox, of
        a scene with rotations, converts to what goxel shows of it."""
        def low(v):
            lo = [min(k[i] for k in v) for i in range(3)]
            return {(x - lo[0], y - lo[1], z - lo[2]): c for (x, y, z), c in v.items()}
        self.put("l.vox", voxfile(model(L_SIZE, L_VOXELS) + rgba(COLOURS)))
        editor = self.goxel("l.vox")
        self.assertEqual(low(editor), low(place(L_SIZE, [(x, y, z, "%02x%02x%02x" % COLOURS[c - 1])
                                                          for x, y, z, c in L_VOXELS], [])))
        self.convert("-p", "game.dat", "l.vox", "l.kvx")
        kvx = self.goxel("l.kvx")
        self.assertEqual(set(low(kvx)), set(low(editor)))
        mirrored = {(-x, y, z) for x, y, z in editor}
        self.assertNotEqual(set(low({k: 0 for k in mirrored})), set(low(editor)))
        for key, rgb in low(editor).items():
            colour = tuple(int(rgb[i:i + 2], 16) for i in (0, 2, 4))
            self.assertEqual(low(kvx)[key], "%02x%02x%02x" % game_index_rgb(GAME, nearest(colour, GAME)[0]))
        # Our .vox of the KVX: the same places, the game colours.
        self.convert("l.kvx", "back.vox")
        self.assertEqual(low(self.goxel("back.vox")), low(kvx))
        # goxel's own file of a turned and moved scene.
        self.scene_file()
        ours = self.goxel("scene.vox")
        subprocess.run(["xvfb-run", "-a", "goxel", "-e", "made.vox", "scene.vox"], cwd=self.dir,
                       capture_output=True, timeout=120)
        self.assertTrue(os.path.exists(self.path("made.vox")))
        self.convert("made.vox", "made2.vox")
        self.assertEqual(low(self.goxel("made2.vox")), low(ours))
        self.convert("-p", "game.dat", "made.vox", "made.kvx")
        self.assertEqual(set(low(self.goxel("made.kvx"))), set(low(ours)))

    def test_readme_recipe(self):
        """The README's two command lines, as printed: a model with its
        definition line, and a folder of models in a shell loop."""
        if harness.WINDOWS or harness.RUNNER:
            self.skipTest("the recipe is a POSIX shell's, for the host's build")
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            section = f.read().split("\n## voxkvx\n", 1)[1].split("\n## ", 1)[0]
        recipe = section.split("```sh\n", 1)[1].split("```", 1)[0]
        self.put("PALETTE.DAT", GAME)
        self.put("chair.vox", voxfile(model(L_SIZE, L_VOXELS) + rgba(COLOURS)))
        for d in ("voxels", "models", "kvx"):
            os.mkdir(self.path(d))
        for name in ("a", "b c"):
            self.put(os.path.join("models", name + ".vox"), voxfile(model((2, 2, 2), [(0, 0, 0, 1)])))
        bindir = os.path.dirname(self.binary)
        done = subprocess.run(["sh", "-e", "-c", recipe], cwd=self.dir, capture_output=True,
                              env=dict(harness.ENV, PATH=bindir + os.pathsep + os.environ["PATH"]))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(self.get("voxels.def"), b'voxel "voxels/chair.kvx" { tile 1234 }\n')
        self.assertEqual(decode_kvx(self.get("voxels/chair.kvx"))[1], (512, 384, 1280))
        self.assertEqual(sorted(os.listdir(self.path("kvx"))), ["a.kvx", "b c.kvx"])
        decode_kvx(self.get("kvx/b c.kvx"))

    def test_output_from_a_pattern(self):
        """On Windows the program expands file-name patterns itself: an
        output name that came from one is refused, the file untouched."""
        if not harness.WINDOWS:
            self.skipTest("only a Windows program expands patterns itself; a POSIX shell does it before")
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS)))
        self.put("old.kvx", UNTOUCHED)
        self.assertRun(self.run_tool("-p", "game.dat", "m.vox", "*.kvx"), ["old.kvx: " + CREATE], 1)
        self.assertEqual(self.get("old.kvx"), UNTOUCHED)

    def test_default_palette(self):
        self.put("palette.dat", GAME)
        self.put("m.vox", voxfile(model(L_SIZE, L_VOXELS)))
        self.convert("m.vox", "m.kvx")
        self.assertEqual(decode_kvx(self.get("m.kvx"))[4], GAME)


if __name__ == "__main__":
    VoxkvxTest.binary = harness.binary_from_argv()
    if len(sys.argv) < 3:
        sys.exit("usage: %s VOXKVX TILESTACK TILEKVX [unittest options]" % sys.argv[0])
    VoxkvxTest.tilestack = os.path.abspath(sys.argv.pop(1))
    VoxkvxTest.tilekvx = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
