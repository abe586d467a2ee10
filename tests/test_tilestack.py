"""Black-box tests of the tilestack binary."""

import os
import re
import subprocess
import unittest

import formats
import harness
from formats import art, le32

from messages import (TS_ALLOC as ALLOC_MSG, TS_ART as ART_MSG, TS_CREATE as CREATE_MSG, TS_LINES,
                      TS_PALETTE as PALETTE_MSG, TS_RANGE as RANGE_MSG, TS_USAGE as USAGE, TS_WRITE as WRITE_MSG)

# 768 palette bytes, then bytes that must never reach a model.
PALETTE = bytes((i * 7 + 3) % 256 for i in range(768))
LONG_PALETTE = PALETTE + b"TRAILING PALETTE BYTES"
UNTOUCHED = b"an earlier model that must survive"


def pixels(w, h, seed):
    return bytes((seed + 31 * i) % 256 for i in range(w * h))


def vox(depth, w, h, tile, palette=PALETTE):
    return formats.vox(depth, w, h, tile, palette)


# Three tiles numbered from 100: 2 x 5, 3 x 4 and 0 x 0.
TILE0 = pixels(2, 5, 1)
TILE1 = pixels(3, 4, 2)
SAMPLE = art([(2, 5, TILE0), (3, 4, TILE1), (0, 0, b"")], start=100)


class TilestackTest(harness.ToolTest):

    def setUp(self):
        super().setUp()
        self.put("tiles.art", SAMPLE)
        self.put("pal.dat", LONG_PALETTE)

    def assertOutput(self, name, data):
        self.assertEqual(self.get(name), data)

    def test_usage_with_fewer_than_three_arguments(self):
        self.put("palette.dat", PALETTE)
        self.put("output.vox", UNTOUCHED)
        for args in ([], ["tiles.art"], ["tiles.art", "1"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), [USAGE], 0)
                self.assertOutput("output.vox", UNTOUCHED)
                self.assertEqual(sorted(os.listdir(self.dir)), ["output.vox", "pal.dat", "palette.dat", "tiles.art"])

    def test_known_tile_bytes(self):
        r = self.run_tool("tiles.art", "1", "2", "pal.dat", "out.vox")
        self.assertRun(r, [], 0)
        data = self.get("out.vox")
        self.assertEqual(len(data), 804)
        self.assertEqual(data[:12], bytes.fromhex("020000000300000004000000"))
        self.assertEqual(data, vox(2, 3, 4, TILE1))

    def test_wide_tile_extent(self):
        tile = pixels(300, 1, 9)
        self.put("wide.art", art([(300, 1, tile)]))
        self.assertRun(self.run_tool("wide.art", "0", "1", "pal.dat", "out.vox"), [], 0)
        data = self.get("out.vox")
        self.assertEqual(data[4:8], bytes.fromhex("2C010000"))
        self.assertEqual(data, vox(1, 300, 1, tile))

    def test_depths_without_slices(self):
        cases = [("0", b"\x00\x00\x00\x00"), ("-3", b"\xfd\xff\xff\xff"), ("abc", b"\x00\x00\x00\x00"),
                 ("-99999999999", b"\x00\x00\x00\x80")]
        for text, head in cases:
            with self.subTest(depth=text):
                self.assertRun(self.run_tool("tiles.art", "1", text, "pal.dat", "out.vox"), [], 0)
                data = self.get("out.vox")
                self.assertEqual(len(data), 780)
                self.assertEqual(data, head + le32(3) + le32(4) + PALETTE)

    def test_empty_tiles(self):
        self.put("flat.art", art([(0, 7, b""), (5, 0, b""), (4, 1, b"abcd")]))
        cases = [("tiles.art", "2", 0, 0), ("flat.art", "0", 0, 7), ("flat.art", "1", 5, 0)]
        for name, tilenum, w, h in cases:
            with self.subTest(art=name, tilenum=tilenum):
                self.assertRun(self.run_tool(name, tilenum, "5", "pal.dat", "out.vox"), [], 0)
                self.assertOutput("out.vox", le32(5) + le32(w) + le32(h) + PALETTE)

    def test_largest_depth_of_an_empty_tile(self):
        self.assertRun(self.run_tool("tiles.art", "2", "99999999999", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", b"\xff\xff\xff\x7f" + le32(0) + le32(0) + PALETTE)

    def test_tile_positions(self):
        """Positions count from the first tile the file holds, whatever its number."""
        tiles = [(1, 1, bytes([i])) for i in range(256)]
        self.put("full.art", art(tiles, start=100))
        cases = [("tiles.art", "0", vox(1, 2, 5, TILE0)), ("tiles.art", "abc", vox(1, 2, 5, TILE0)),
                 ("tiles.art", " +1", vox(1, 3, 4, TILE1)), ("tiles.art", "2", vox(1, 0, 0, b"")),
                 ("full.art", "0", vox(1, 1, 1, b"\x00")), ("full.art", "255", vox(1, 1, 1, b"\xff")),
                 # Base 10 always: leading zeros are decimal, "0x" is 0.
                 ("full.art", "010", vox(1, 1, 1, b"\x0a")), ("full.art", "0x10", vox(1, 1, 1, b"\x00"))]
        for name, tilenum, expected in cases:
            with self.subTest(art=name, tilenum=tilenum):
                self.assertRun(self.run_tool(name, tilenum, "1", "pal.dat", "out.vox"), [], 0)
                self.assertOutput("out.vox", expected)

    def test_stored_tile_count_is_ignored(self):
        tiles = [(1, 2, bytes([i, i + 1])) for i in range(10)]
        for stored in (0, 500):
            with self.subTest(stored=stored):
                self.put("ten.art", art(tiles, stored=stored))
                self.assertRun(self.run_tool("ten.art", "9", "1", "pal.dat", "out.vox"), [], 0)
                self.assertOutput("out.vox", vox(1, 1, 2, bytes([9, 10])))
                self.assertRun(self.run_tool("ten.art", "10", "1", "pal.dat", "out.vox"), [RANGE_MSG], 1)

    def test_failures_in_order(self):
        """Each failure prints its exact lines, ends with 1 and leaves an existing output alone."""
        self.put("v0.art", art([(1, 1, b"x")], version=0))
        self.put("v2.art", art([(1, 1, b"x")], version=2))
        self.put("vm1.art", art([(1, 1, b"x")], version=-1))
        self.put("empty.art", b"")
        self.put("many.art", art([(1, 1, b"x")] * 257))
        self.put("huge.art", le32(1) + le32(0) + le32(-2**31) + le32(2**31 - 1))
        self.put("none.art", art([], start=5, end=4))
        self.put("negative.art", art([], start=5, end=1) + b"\x01\x00" * 64)
        self.put("neg.art", art([(-2, 3, b""), (2, 2, b"abcd")]))
        bad = ["Bad art version", ART_MSG]
        rows = [
            (["tiles.art", "0", "1", "missing.dat"], [PALETTE_MSG]),
            (["missing.art", "0", "1", "missing.dat"], [PALETTE_MSG]),
            (["missing.art", "0", "1", "pal.dat"], [ART_MSG]),
            (["v0.art", "0", "1", "pal.dat"], bad),
            (["v2.art", "0", "1", "pal.dat"], bad),
            (["vm1.art", "0", "1", "pal.dat"], bad),
            (["empty.art", "0", "1", "pal.dat"], bad),
            (["many.art", "0", "1", "pal.dat"], ["Too many tiles", ART_MSG]),
            (["huge.art", "0", "1", "pal.dat"], ["Too many tiles", ART_MSG]),
            (["tiles.art", "3", "1", "pal.dat"], [RANGE_MSG]),
            (["tiles.art", "-1", "1", "pal.dat"], [RANGE_MSG]),
            (["tiles.art", "99999999999", "1", "pal.dat"], [RANGE_MSG]),
            (["tiles.art", "-99999999999", "1", "pal.dat"], [RANGE_MSG]),
            (["none.art", "0", "1", "pal.dat"], [RANGE_MSG]),
            (["negative.art", "0", "1", "pal.dat"], [RANGE_MSG]),
            (["neg.art", "0", "1", "pal.dat"], [ALLOC_MSG]),
        ]
        for args, lines in rows:
            with self.subTest(args=args):
                self.put("out.vox", UNTOUCHED)
                self.assertRun(self.run_tool(*args, "out.vox"), lines, 1)
                self.assertOutput("out.vox", UNTOUCHED)

    def test_faults_of_the_art_file_and_the_output(self):
        """A read error in the art file's directory or inside the chosen
        tile, a failed seek to the tile, a failed write, flush, flush to the
        disk or close of the output: the failure's line, status 1, the old
        output untouched and nothing left beside it. The same faults placed
        just past what the run touches change nothing."""
        self.requireFaultShim()
        # SAMPLE: the directory ends at 40, tile 0 fills 40-49, tile 1 50-61.
        rows = [
            ({"TOOLS_FAULT_READ": "tiles.art:12"}, "tiles.art", [ART_MSG]),  # the last tile's number
            ({"TOOLS_FAULT_READ": "tiles.art:18"}, "tiles.art", [ART_MSG]),  # the widths
            ({"TOOLS_FAULT_READ": "tiles.art:39"}, "tiles.art", [ART_MSG]),  # the picanm words
            ({"TOOLS_FAULT_READ": "tiles.art:50"}, "tiles.art", [ART_MSG]),  # the tile's first byte
            ({"TOOLS_FAULT_READ": "tiles.art:61"}, "tiles.art", [ART_MSG]),  # its last byte
            ({"TOOLS_FAULT_READ": "/dev/stdin:45"}, "/dev/stdin", [ART_MSG]),  # a tile dropped on a pipe
            ({"TOOLS_FAULT_READ": "/dev/stdin:55"}, "/dev/stdin", [ART_MSG]),  # the tile, on a pipe
            ({"TOOLS_FAULT_SEEK": "tiles.art"}, "tiles.art", [ART_MSG]),
            ({"TOOLS_FAULT_WRITE": 0}, "tiles.art", [WRITE_MSG]),
            ({"TOOLS_FAULT_WRITE": 6}, "tiles.art", [WRITE_MSG]),  # inside the header
            ({"TOOLS_FAULT_WRITE": 20}, "tiles.art", [WRITE_MSG]),  # inside the slices
            ({"TOOLS_FAULT_WRITE": 803}, "tiles.art", [WRITE_MSG]),  # the palette's last byte
            ({"TOOLS_FAULT_FLUSH": 1}, "tiles.art", [WRITE_MSG]),
            ({"TOOLS_FAULT_FSYNC": 1}, "tiles.art", [WRITE_MSG]),
            ({"TOOLS_FAULT_FCLOSE": 1}, "tiles.art", [WRITE_MSG]),
            ({"TOOLS_FAULT_READ": "tiles.art:62"}, "tiles.art", []),
            ({"TOOLS_FAULT_READ": "/dev/stdin:62"}, "/dev/stdin", []),
            ({"TOOLS_FAULT_READ": "pal.dat:790"}, "tiles.art", []),
            ({"TOOLS_FAULT_SEEK": "pal.dat"}, "tiles.art", []),
            ({"TOOLS_FAULT_WRITE": 804}, "tiles.art", []),
        ]
        for faults, path, lines in rows:
            with self.subTest(faults=faults, art=path):
                self.put("out.vox", UNTOUCHED)
                before = self.listing()
                r = self.run_with_faults(faults, path, "1", "2", "pal.dat", "out.vox",
                                         stdin=SAMPLE if path == "/dev/stdin" else None)
                self.assertRun(r, lines, 1 if lines else 0)
                self.assertOutput("out.vox", vox(2, 3, 4, TILE1) if not lines else UNTOUCHED)
                self.assertEqual(self.listing(), before)

    def test_output_that_cannot_be_created(self):
        self.assertRun(self.run_tool("tiles.art", "1", "2", "pal.dat", "no/such/dir/out.vox"), [CREATE_MSG], 1)

    def test_failed_writes_are_reported(self):
        # A small model fails only when the buffer is flushed; a large one on a write.
        for depth in ("1", "0", "100000"):
            with self.subTest(depth=depth):
                r = self.run_tool("tiles.art", "1", depth, "pal.dat", "/dev/full")
                self.assertRun(r, [WRITE_MSG], 1)

    def test_default_paths(self):
        self.put("palette.dat", PALETTE[::-1])
        self.assertRun(self.run_tool("tiles.art", "1", "1"), [], 0)
        self.assertOutput("output.vox", vox(1, 3, 4, TILE1, PALETTE[::-1]))
        os.remove(self.path("output.vox"))
        self.assertRun(self.run_tool("tiles.art", "1", "1", "pal.dat"), [], 0)
        self.assertOutput("output.vox", vox(1, 3, 4, TILE1))

    def test_arguments_after_the_fifth_are_ignored(self):
        r = self.run_tool("tiles.art", "1", "2", "pal.dat", "out.vox", "extra.vox", "more")
        self.assertRun(r, [], 0)
        self.assertOutput("out.vox", vox(2, 3, 4, TILE1))
        self.assertFalse(os.path.exists(self.path("extra.vox")))

    def test_output_that_is_an_input_is_refused(self):
        """An output that is the art file or the palette file, by any path
        to it (another spelling, a link, a hard link, a default name), is
        refused as one that cannot be created: nothing is touched."""
        self.put("output.vox", SAMPLE)  # an art file by the default output's name
        os.symlink("tiles.art", self.path("link.vox"))
        os.link(self.path("pal.dat"), self.path("hard.vox"))
        rows = [
            ["tiles.art", "1", "2", "pal.dat", "tiles.art"],
            ["tiles.art", "1", "2", "pal.dat", "pal.dat"],
            ["tiles.art", "1", "2", "pal.dat", "./tiles.art"],
            ["tiles.art", "1", "2", "pal.dat", self.path("pal.dat")],
            ["tiles.art", "1", "2", "pal.dat", "link.vox"],
            ["tiles.art", "1", "2", "pal.dat", "hard.vox"],
            ["output.vox", "1", "2", "pal.dat"],
        ]
        before = {n: self.get(n) for n in self.listing()}
        for args in rows:
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), [CREATE_MSG], 1)
                self.assertEqual({n: self.get(n) for n in self.listing()}, before)
                self.assertTrue(os.path.islink(self.path("link.vox")))
        # A copy of an input is another file: it is replaced.
        self.put("copy.art", SAMPLE)
        self.assertRun(self.run_tool("tiles.art", "1", "2", "pal.dat", "copy.art"), [], 0)
        self.assertOutput("copy.art", vox(2, 3, 4, TILE1))

    def test_inputs_are_read_before_the_output_is_refused(self):
        """An input's own failure is reported first, as for any output."""
        for args, lines in ((["tiles.art", "1", "2", "missing.dat", "tiles.art"], [PALETTE_MSG]),
                            (["tiles.art", "7", "2", "pal.dat", "tiles.art"], [RANGE_MSG])):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), lines, 1)
                self.assertOutput("tiles.art", SAMPLE)

    def test_tile_with_both_sides_negative_is_stacked(self):
        """-2 x -3: the product, 6 bytes, is read and stacked under the
        negative extents."""
        self.put("both.art", art([(-2, -3, b""), (1, 1, b"")]) + bytes(range(10)))
        self.assertRun(self.run_tool("both.art", "0", "2", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", le32(2) + le32(-2) + le32(-3) + bytes(range(6)) * 2 + PALETTE)

    def test_short_inputs_read_as_zero(self):
        self.put("short.dat", PALETTE[:100])
        self.assertRun(self.run_tool("tiles.art", "1", "1", "short.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", vox(1, 3, 4, TILE1, PALETTE[:100] + bytes(668)))

        cut = len(SAMPLE) - 2  # the 3 x 4 tile loses its last two bytes
        self.put("cut.art", SAMPLE[:cut])
        self.assertRun(self.run_tool("cut.art", "1", "2", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", vox(2, 3, 4, TILE1[:10] + b"\x00\x00"))

        # Only a version field: one tile of 0 x 0.
        self.put("version.art", le32(1))
        self.assertRun(self.run_tool("version.art", "0", "4", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", vox(4, 0, 0, b""))
        self.assertRun(self.run_tool("version.art", "1", "4", "pal.dat", "out.vox"), [RANGE_MSG], 1)

        # The tables end early: missing high-order bytes read as zero.
        self.put("table.art", le32(1) + le32(0) + le32(0) + le32(1) + b"\x02\x00\x03")
        self.assertRun(self.run_tool("table.art", "1", "1", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", vox(1, 3, 0, b""))

    def test_files_cut_around_a_tile_end(self):
        """The file ending just before, at or just after the end of a whole
        tile's block, or inside the last: the bytes there are stacked, the
        missing ones as zeros, from a file and through a pipe."""
        t0, t1 = pixels(2, 3, 5), pixels(3, 2, 9)
        full = art([(2, 3, t0), (3, 2, t1)])
        base = 16 + 8 * 2
        rows = [
            # where the file ends, the tile, what is stacked
            (base + 5, 0, t0[:5] + bytes(1)),
            (base + 5, 1, bytes(6)),
            (base + 6, 0, t0),
            (base + 6, 1, bytes(6)),
            (base + 7, 1, t1[:1] + bytes(5)),
            (base + 11, 1, t1[:5] + bytes(1)),
            (base + 12, 1, t1),
        ]
        for end, tilenum, tile in rows:
            self.put("cut.art", full[:end])
            for piped in (False, True):
                if piped and harness.WINDOWS:
                    continue  # no /dev/stdin for a Windows program to open
                with self.subTest(end=end, tilenum=tilenum, piped=piped):
                    r = self.run_tool("/dev/stdin" if piped else "cut.art", str(tilenum), "2", "pal.dat", "out.vox",
                                      stdin=full[:end] if piped else None)
                    self.assertRun(r, [], 0)
                    w, h = ((2, 3), (3, 2))[tilenum]
                    self.assertOutput("out.vox", vox(2, w, h, tile))

    def test_manual_page_quotes_the_program(self):
        """The manual page's message lines are the lines tilestack prints,
        every one of them, and its full-disk line is the write failure's."""
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "man", "tilestack.1"),
                  encoding="utf-8") as f:
            page = f.read()
        status = page[page.index(".SH EXIT STATUS"):page.index(".SH FILE FORMATS")]
        quoted = set(re.findall(r"^\.B \\%(.+)$", status, re.M) + re.findall(r"^\\%(tilestack <.+)$", status, re.M))
        self.assertEqual(quoted, TS_LINES)
        self.assertIn('(a full\ndisk), the run fails with\n.B "%s"\n' % WRITE_MSG, page)

    def test_names_in_any_script(self):
        self.put("\u30bf\u30a4\u30eb.art", SAMPLE)
        self.put("\u043f\u0430\u043b\u0438\u0442\u0440\u0430.dat", LONG_PALETTE)
        r = self.run_tool("\u30bf\u30a4\u30eb.art", "1", "2", "\u043f\u0430\u043b\u0438\u0442\u0440\u0430.dat",
                          "mod\u00e8le \U0001f600.vox")
        self.assertRun(r, [], 0)
        self.assertOutput("mod\u00e8le \U0001f600.vox", vox(2, 3, 4, TILE1))

    def test_directories_as_inputs(self):
        os.mkdir(self.path("dir"))
        self.put("out.vox", UNTOUCHED)
        for args, lines in ((["tiles.art", "1", "1", "dir"], [PALETTE_MSG]),
                            (["dir", "1", "1", "pal.dat"], [ART_MSG])):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args, "out.vox"), lines, 1)
                self.assertOutput("out.vox", UNTOUCHED)

    def test_inputs_that_cannot_be_read(self):
        """A read error is not a short file: it is reported as the open is."""
        if not os.path.exists("/proc/self/mem"):
            self.skipTest("no /proc/self/mem, whose reads at byte 0 fail")
        self.put("out.vox", UNTOUCHED)
        for args, lines in ((["tiles.art", "1", "1", "/proc/self/mem"], [PALETTE_MSG]),
                            (["/proc/self/mem", "1", "1", "pal.dat"], [ART_MSG])):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args, "out.vox"), lines, 1)
                self.assertOutput("out.vox", UNTOUCHED)

    def test_art_file_from_a_pipe(self):
        """Earlier tiles are read and dropped where the file cannot seek."""
        if harness.WINDOWS:
            self.skipTest("no /dev/stdin for a Windows program to open")
        for tilenum, expected in (("0", vox(1, 2, 5, TILE0)), ("1", vox(1, 3, 4, TILE1))):
            with self.subTest(tilenum=tilenum):
                r = self.run_tool("/dev/stdin", tilenum, "1", "pal.dat", "out.vox", stdin=SAMPLE)
                self.assertRun(r, [], 0)
                self.assertOutput("out.vox", expected)
        big = pixels(200, 300, 3)  # larger than the pipe's buffer
        data = art([(200, 300, big), (100, 2, b""), (2, 2, b"WXYZ")]) + b"\0" * 200
        r = self.run_tool("/dev/stdin", "2", "1", "pal.dat", "out.vox", stdin=data)
        self.assertRun(r, [], 0)
        self.assertOutput("out.vox", vox(1, 2, 2, bytes(4)))
        data = art([(200, 300, big), (2, 2, b"WXYZ")])
        r = self.run_tool("/dev/stdin", "1", "3", "pal.dat", "out.vox", stdin=data)
        self.assertRun(r, [], 0)
        self.assertOutput("out.vox", vox(3, 2, 2, b"WXYZ"))

    def test_standard_output_that_fails(self):
        """A message that cannot be printed changes no status."""
        with open("/dev/full", "wb") as full:
            for args, status in (([], 0), (["tiles.art", "7", "1", "pal.dat", "out.vox"], 1),
                                 (["tiles.art", "1", "1", "pal.dat", "out.vox"], 0)):
                with self.subTest(args=args):
                    proc = subprocess.run(harness.command(self.binary, args), cwd=self.dir,
                                          env=harness.ENV, stdout=full, stderr=subprocess.PIPE)
                    self.assertEqual((proc.returncode, proc.stderr), (status, b""))
        self.assertOutput("out.vox", vox(1, 3, 4, TILE1))

    def test_large_depths_write_every_slice(self):
        """The body is written in blocks of whole tiles: every count of
        slices around the block's size comes out whole."""
        tiles = [(1, 1, pixels(1, 1, 5)), (7, 3, pixels(7, 3, 6))]
        self.put("one.art", art(tiles))
        for tilenum, (w, h, tile) in enumerate(tiles):
            per = (1 << 18) // (w * h)
            for depth in (per - 1, per, per + 1, 3 * per + 5):
                with self.subTest(tilenum=tilenum, depth=depth):
                    self.assertRun(self.run_tool("one.art", tilenum, depth, "pal.dat", "out.vox"), [], 0)
                    self.assertOutput("out.vox", vox(depth, w, h, tile))
        big = pixels(600, 500, 8)  # larger than a block: one write per slice
        self.put("big.art", art([(600, 500, big)]))
        self.assertRun(self.run_tool("big.art", "0", "3", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", vox(3, 600, 500, big))

    def test_negative_tile_sizes_move_the_position_back(self):
        """In a file a negative size moves back, unless the move would land
        before byte 0; through a pipe it moves nothing, and is no failure."""
        data = b"ABCDEFGH"
        # -1 x 2 steps back two bytes after the 2 x 2 tile.
        back = art([(2, 2, b""), (-1, 2, b""), (1, 2, b"")]) + data
        before = art([(-100, 100, b""), (2, 1, b"")]) + data
        twice = art([(3, 1, b""), (-1, 1, b""), (-1, 1, b""), (3, 1, b"")]) + data
        rows = [(back, "2", False, vox(1, 1, 2, b"CD")), (back, "2", True, vox(1, 1, 2, b"EF")),
                (before, "1", False, vox(1, 2, 1, b"AB")), (before, "1", True, vox(1, 2, 1, b"AB")),
                (twice, "3", False, vox(1, 3, 1, b"BCD")), (twice, "3", True, vox(1, 3, 1, b"DEF"))]
        for data, tilenum, piped, expected in rows:
            with self.subTest(tilenum=tilenum, piped=piped, art=data[16:]):
                if piped and harness.WINDOWS:
                    self.skipTest("no /dev/stdin for a Windows program to open")
                self.put("neg.art", data)
                r = self.run_tool("/dev/stdin" if piped else "neg.art", tilenum, "1", "pal.dat", "out.vox",
                                  stdin=data if piped else None)
                self.assertRun(r, [], 0)
                self.assertOutput("out.vox", expected)

    def test_tile_past_3_gib(self):
        """Three tiles of 32767 x 32767 pass 3 GiB: the fourth is read there,
        by every build, 32-bit ones included."""
        formats.huge_art(self.path("huge.art"))
        self.assertRun(self.run_tool("huge.art", "3", "2", "pal.dat", "out.vox"), [], 0)
        self.assertOutput("out.vox", vox(2, 2, 2, b"wxyz"))


if __name__ == "__main__":
    TilestackTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
