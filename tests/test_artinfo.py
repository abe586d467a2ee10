"""Black-box tests of the artinfo binary: the listing and the BMP picture."""

import os
import re
import resource
import shutil
import struct
import subprocess
import unittest

import formats
import harness
from formats import art, le32, word_columns

import font
from messages import (AI_ART, AI_CREATE, AI_CUT, AI_EMPTY, AI_INPUT, AI_LARGE, AI_MANY, AI_NEGATIVE, AI_NOTBMP,
                      AI_NOTILES, AI_NOTPOSITION, AI_NOTTILE, AI_PALETTE, AI_PICTURE_ALLOC, AI_RANGE, AI_TILE_ALLOC,
                      AI_USAGE, AI_VERSION, AI_WRITE)

# Palette: colour i is (i % 64, 63 - i % 64, i // 4), 6-bit values; then
# values above 63 for the last colour.
PALETTE = b"".join(bytes([i % 64, 63 - i % 64, i // 4]) for i in range(255)) + bytes([64, 200, 255])
WORDS = [0x01020304 + i for i in range(300)]  # the picanm words art() writes


def word(i):
    """The columns of the word art() gives the tile at position i."""
    return word_columns(WORDS[i])


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

# The sheet's colours: the frame around each tile, the two squares of the
# checkerboard under index 255, label text and the words for tiles with
# nothing to draw. No 6-bit palette value scales to 110, 153, 204 or 96.
FRAME = (110, 110, 110)
CHECKS = ((204, 204, 204), (153, 153, 153))
INK = (255, 255, 255)
MARK = (255, 96, 96)

TEXT = 2  # the labels are the font at twice its size
LINE = 9 * TEXT  # and a label line is this tall
SCALEGAP = 4  # between a tile's frame and its scale
GAP = 8  # between cells
BACKGROUND = (40, 40, 40)


def pillow():
    """The interpreter with Pillow, or a reason to skip."""
    decoder = "/usr/bin/python3"
    if not os.path.exists(decoder):
        return None, "no %s" % decoder
    if subprocess.run([decoder, "-c", "import PIL"], capture_output=True).returncode != 0:
        return None, "no Pillow for %s (Debian package python3-pil)" % decoder
    return decoder, None


class Picture:
    """A picture as Pillow decodes it, as RGB."""

    SCRIPT = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
              "sys.stdout.buffer.write(b'%d %d %s\\n' % (im.size[0], im.size[1], im.mode.encode())); "
              "sys.stdout.buffer.write(im.convert('RGB').tobytes())")

    def __init__(self, decoder, path):
        out = subprocess.run([decoder, "-c", self.SCRIPT, path], capture_output=True, check=True).stdout
        head, self.rgb = out.split(b"\n", 1)
        w, h, self.mode = head.decode().split()
        self.w, self.h = int(w), int(h)

    def at(self, x, y):
        if not (0 <= x < self.w and 0 <= y < self.h):
            return None
        k = 3 * (y * self.w + x)
        return tuple(self.rgb[k:k + 3])

    def text(self, x, y, colour=INK, width=None):
        """The line of text drawn at (x, y) in the colour, read glyph by
        glyph up to two blanks or the width; "?" for a glyph not in the key."""
        read = ""
        end = min(self.w, x + width) if width else self.w
        while x + 5 * TEXT <= end and not read.endswith("  "):
            cell = tuple("".join("#" if self.at(x + TEXT * gx, y + TEXT * gy) == colour else "."
                                 for gx in range(font.WIDTH)) for gy in range(font.ROWS))
            read += font.READING.get(cell, "?")
            x += 6 * TEXT
        return read.rstrip()

    def frames(self):
        """(x, y, w, h) of every tile frame, its outer edge, in reading order."""
        found = []
        for y in range(self.h):
            for x in range(self.w):
                if (self.at(x, y) == FRAME and self.at(x - 1, y) != FRAME and self.at(x, y - 1) != FRAME
                        and self.at(x + 1, y) == FRAME and self.at(x, y + 1) == FRAME):
                    w = next(k for k in range(x, self.w + 1) if self.at(k, y) != FRAME) - x
                    h = next(k for k in range(y, self.h + 1) if self.at(x, k) != FRAME) - y
                    found.append((x, y, w, h))
        return found


def tile_pixels(data, start, w, h):
    """A tile's block as the reader gets it: bytes past the end are zero."""
    return data[start:start + w * h].ljust(w * h, b"\0")


def scaled(v):
    return 255 if v > 63 else (v * 255 * 2 + 63) // 126


def header_line(name, size, start, end, stored=0, count=None):
    if count is None:
        count = max(end - start + 1, 0)
    return "art version 1, stored count %d, tiles %d to %d (%d), %d bytes: %s" % (
        stored, start, end, count, size, name)


class ArtinfoTest(harness.ToolTest):

    def setUp(self):
        super().setUp()
        self.put("pal.dat", PALETTE)

    def test_listing(self):
        """Position, tile number, width, height, block offset, picanm word,
        and a mark where the file cannot give the block whole."""
        data = art([(2, 3, b"abcdef"), (0, 0, b""), (4, 1, b"wxyz"), (5, 0, b"")], start=100)
        self.put("t.art", data)
        self.assertRun(self.run_tool("t.art"), [
            header_line("t.art", len(data), 100, 103),
            "0 100 2 3 48 01020304 4 none 3 2 1",
            "1 101 0 0 54 01020305 5 none 3 2 1",
            "2 102 4 1 54 01020306 6 none 3 2 1",
            "3 103 5 0 58 01020307 7 none 3 2 1"], 0)

    def test_listing_of_the_samples(self):
        """The listing the README shows for the bundled tiles.art."""
        examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
        shutil.copy(os.path.join(examples, "tiles.art"), self.path("tiles.art"))
        self.assertRun(self.run_tool("tiles.art"), [
            "art version 1, stored count 4, tiles 20 to 23 (4), 239 bytes: tiles.art",
            "0 20 8 8 48 00000000 0 none 0 0 0", "1 21 16 4 112 00000000 0 none 0 0 0",
            "2 22 0 0 176 00000000 0 none 0 0 0", "3 23 7 9 176 00000000 0 none 0 0 0"], 0)

    def test_marks_and_negative_sizes(self):
        # -1 x 3 steps back three bytes; a step before byte 0 is not made.
        data = art([(2, 2, b"ABCD"), (-1, 3, b""), (3, 1, b"XYZ"), (-100, 100, b""), (4, 4, b"")])
        self.put("neg.art", data)
        base = 16 + 8 * 5
        self.assertRun(self.run_tool("neg.art"), [
            header_line("neg.art", len(data), 0, 4),
            "0 0 2 2 %d 01020304 4 none 3 2 1" % base,
            "1 1 -1 3 %d 01020305 5 none 3 2 1 negative" % (base + 4),
            "2 2 3 1 %d 01020306 6 none 3 2 1" % (base + 1),
            "3 3 -100 100 %d 01020307 7 none 3 2 1 negative" % (base + 4),
            "4 4 4 4 %d 01020308 8 none 3 2 1 short" % (base + 4)], 0)
        # A step back that lands on byte 0 exactly is made; the tile after
        # it starts at the header.
        data = art([(-32, 1, b""), (2, 2, b"")])
        self.put("zero.art", data)
        self.assertRun(self.run_tool("zero.art"), [
            header_line("zero.art", len(data), 0, 1),
            "0 0 -32 1 32 01020304 4 none 3 2 1 negative",
            "1 1 2 2 0 01020305 5 none 3 2 1"], 0)
        # Cut inside the second tile's block: the third is missing.
        cut = art([(2, 2, b"ABCD"), (3, 3, b"123456789"), (1, 1, b"!")])[:16 + 24 + 4 + 5]
        self.put("cut.art", cut)
        self.assertRun(self.run_tool("cut.art"), [
            header_line("cut.art", len(cut), 0, 2),
            "0 0 2 2 40 01020304 4 none 3 2 1", "1 1 3 3 44 01020305 5 none 3 2 1 short", "2 2 1 1 53 01020306 6 none 3 2 1 missing"], 0)

    def test_both_sides_negative(self):
        """-2 x -3 has a positive product, yet no bytes: marked, refused, and
        passed over as tilestack passes it (a move of 6 forward)."""
        data = art([(-2, -3, b""), (2, 1, b"")]) + bytes(range(10))
        self.put("both.art", data)
        base = 16 + 8 * 2
        self.assertRun(self.run_tool("both.art"), [
            header_line("both.art", len(data), 0, 1),
            "0 0 -2 -3 %d 01020304 4 none 3 2 1 negative" % base,
            "1 1 2 1 %d 01020305 5 none 3 2 1" % (base + 6)], 0)
        self.assertRun(self.run_tool("-b", "0", "p.bmp", "both.art", "pal.dat"), [AI_NEGATIVE], 1)
        self.assertFalse(os.path.exists(self.path("p.bmp")))

    def test_block_exactly_at_the_end(self):
        data = art([(2, 2, b"ABCD"), (1, 1, b"")])
        self.put("end.art", data)
        self.assertRun(self.run_tool("end.art"), [
            header_line("end.art", len(data), 0, 1), "0 0 2 2 32 01020304 4 none 3 2 1",
            "1 1 1 1 36 01020305 5 none 3 2 1 missing"], 0)

    def test_listing_is_what_tilestack_reads(self):
        """On the same files, seekable and through a pipe, each listed
        offset is where tilestack's tile comes from, negative sizes and a
        cut file included."""
        if harness.WINDOWS:
            self.skipTest("no /dev/stdin for a Windows program to open")
        tilestack = os.path.join(os.path.dirname(self.binary), "tilestack" + (".exe" if harness.WINDOWS else ""))
        pixels = bytes((7 * i + 1) % 256 for i in range(64))
        files = {
            "neg.art": art([(2, 2, b""), (-1, 2, b""), (1, 2, b"")]) + pixels,
            "back.art": art([(3, 1, b""), (-2, -2, b""), (-100, 1, b""), (2, 3, b"")]) + pixels,
            "cut.art": (art([(2, 2, b""), (3, 3, b""), (1, 1, b"")]) + pixels)[:16 + 24 + 6],
        }
        for name, data in files.items():
            self.put(name, data)
            for piped in (False, True):
                with self.subTest(art=name, piped=piped):
                    path = "/dev/stdin" if piped else name
                    r = self.run_tool(path, stdin=data if piped else None)
                    self.assertEqual(r.status, 0)
                    for line in r.lines[1:]:
                        pos, _, w, h, start = (int(v) for v in line.split()[:5])
                        if w <= 0 or h <= 0:
                            continue
                        t = harness.run(tilestack, [path, pos, 1, "pal.dat", "t.vox"], self.dir,
                                        stdin=data if piped else None)
                        self.assertEqual(t.status, 0)
                        block = data[start:start + w * h].ljust(w * h, b"\0")
                        self.assertEqual(self.get("t.vox")[12:12 + w * h], block, line)

    def test_picture_never_replaces_an_input(self):
        """The picture path naming the art file or the palette (by any
        spelling, a link included), or a file that is no BMP: one line,
        status 1, nothing written."""
        data = art([(2, 2, b"ABCD")])
        self.put("t.art", data)
        self.put("notes.txt", b"my notes")
        os.symlink("t.art", self.path("link.art"))
        cases = [(["-b", "0", "t.art", "t.art", "pal.dat"], AI_INPUT),
                 (["-b", "0", "./link.art", "t.art", "pal.dat"], AI_INPUT),
                 (["-b", "0", "pal.dat", "t.art", "pal.dat"], AI_INPUT),
                 (["-b", "0", "notes.txt", "t.art", "pal.dat"], AI_NOTBMP)]
        for args, line in cases:
            with self.subTest(args=args):
                before = {n: self.get(n) for n in ("t.art", "pal.dat", "notes.txt")}
                self.assertRun(self.run_tool(*args), [line], 1)
                self.assertEqual({n: self.get(n) for n in before}, before)
        # A picture, or an empty file, may be replaced.
        self.put("old.bmp", b"BM old picture")
        self.put("empty.bmp", b"")
        for name in ("old.bmp", "empty.bmp"):
            self.assertRun(self.run_tool("-b", "0", name, "t.art", "pal.dat"), [], 0)
            self.assertEqual(self.get(name)[:2], b"BM")

    def test_help_and_version(self):
        self.assertRun(self.run_tool("--help"), AI_USAGE, 0)
        self.assertRun(self.run_tool("/?"), AI_USAGE, 0)
        r = self.run_tool("--version")
        self.assertRun(r, r.lines, 0)
        self.assertRegex(r.lines[0], r"^artinfo \d+\.\d+\.\d+$")

    def test_counts(self):
        """256 tiles numbered from 100; no tiles; a negative count; and a
        file that holds only a version (one 0 x 0 tile)."""
        full = art([(1, 1, bytes([i])) for i in range(256)], start=100, stored=9)
        self.put("full.art", full)
        r = self.run_tool("full.art")
        self.assertEqual(r.lines[0], header_line("full.art", len(full), 100, 355, stored=9))
        self.assertEqual(r.lines[1:], ["%d %d 1 1 %d %s" % (i, 100 + i, 16 + 8 * 256 + i, word(i))
                                       for i in range(256)])
        for name, data, start, end in (("none.art", art([], start=5, end=4), 5, 4),
                                       ("negative.art", art([], start=5, end=1), 5, 1)):
            with self.subTest(name):
                self.put(name, data)
                self.assertRun(self.run_tool(name), [header_line(name, len(data), start, end, count=0)], 0)
        # A file that ends inside its tables: the reader stands at its end.
        self.put("version.art", le32(1))
        self.assertRun(self.run_tool("version.art"), [header_line("version.art", 4, 0, 0),
                                                      "0 0 0 0 4 00000000 0 none 0 0 0"], 0)

    def test_several_files(self):
        """Each file in order; one that fails says so in its place, the
        others are listed, and the status is 1."""
        one = art([(1, 2, b"ab")], start=7)
        self.put("one.art", one)
        self.put("old.art", art([(1, 1, b"x")], version=2))
        self.put("many.art", art([(1, 1, b"x")] * 257))
        os.mkdir(self.path("dir.art"))
        r = self.run_tool("one.art", "old.art", "missing.art", "dir.art", "many.art", "one.art")
        listed = [header_line("one.art", len(one), 7, 7), "0 7 1 2 24 01020304 4 none 3 2 1"]
        self.assertRun(r, listed + ["%s: old.art" % AI_VERSION, "%s: missing.art" % AI_ART,
                                    "%s: dir.art" % AI_ART, "%s: many.art" % AI_MANY] + listed, 1)
        # Lines that are not tile lines begin with no digit: awk finds a tile.
        self.put("2.art", art([(3, 3, bytes(9))] * 3, start=2344))
        awk = shutil.which("awk")
        if awk and not harness.WINDOWS:
            out = subprocess.run(harness.command(self.binary, ["one.art", "2.art"]), cwd=self.dir,
                                 capture_output=True, check=True).stdout
            found = subprocess.run([awk, '/^art /{f=$0; sub(/^[^:]*: /, "", f)} $2 == 2345 {print f, $1}'],
                                   input=out, capture_output=True, check=True).stdout
            self.assertEqual(found, b"2.art 1\n")

    def test_faults_of_the_art_file_and_the_picture(self):
        """A read error in the directory fails that file's listing (the
        next file is still listed); one in the tile, a failed seek to it, or
        a failed write, flush, flush to the disk or close of the picture
        fails -b with the old picture untouched. Faults just past what the
        run reads or writes change nothing."""
        self.requireFaultShim()
        # The directory ends at 32; tile 0 fills 32-37, tile 1 38-41.
        data = art([(2, 3, b"abcdef"), (4, 1, b"wxyz")])
        self.put("a.art", data)
        other = art([(1, 1, b"q")], start=9)
        self.put("b.art", other)
        listed = [header_line("b.art", len(other), 9, 9), "0 9 1 1 24 01020304 4 none 3 2 1"]
        whole = [header_line("a.art", len(data), 0, 1), "0 0 2 3 32 01020304 4 none 3 2 1", "1 1 4 1 38 01020305 5 none 3 2 1"]
        for offset in (12, 16, 22, 31, 32):
            with self.subTest(listing_read_fault=offset):
                r = self.run_with_faults({"TOOLS_FAULT_READ": "a.art:%d" % offset}, "a.art", "b.art")
                if offset < 32:
                    self.assertRun(r, ["%s: a.art" % AI_ART] + listed, 1)
                else:
                    self.assertRun(r, whole + listed, 0)
        old = b"BM an older picture"
        rows = [
            ({"TOOLS_FAULT_READ": "a.art:20"}, AI_ART + ": a.art"),
            ({"TOOLS_FAULT_READ": "a.art:38"}, AI_ART + ": a.art"),
            ({"TOOLS_FAULT_READ": "a.art:41"}, AI_ART + ": a.art"),
            ({"TOOLS_FAULT_SEEK": "a.art"}, AI_ART + ": a.art"),
            ({"TOOLS_FAULT_WRITE": 0}, AI_WRITE),
            ({"TOOLS_FAULT_WRITE": 100}, AI_WRITE),
            ({"TOOLS_FAULT_WRITE": 1081}, AI_WRITE),
            ({"TOOLS_FAULT_FLUSH": 1}, AI_WRITE),
            ({"TOOLS_FAULT_FSYNC": 1}, AI_WRITE),
            ({"TOOLS_FAULT_FCLOSE": 1}, AI_WRITE),
            ({"TOOLS_FAULT_READ": "a.art:42"}, None),
            ({"TOOLS_FAULT_WRITE": 1082}, None),
        ]
        for faults, line in rows:
            with self.subTest(faults=faults):
                self.put("p.bmp", old)
                r = self.run_with_faults(faults, "-b", "1", "p.bmp", "a.art", "pal.dat")
                self.assertRun(r, [line] if line else [], 1 if line else 0)
                self.assertEqual(self.get("p.bmp"), old if line else formats.bmp(4, 1, b"wxyz", PALETTE))
                self.assertEqual(self.listing(), ["a.art", "b.art", "p.bmp", "pal.dat"])

    def test_lines_around_1024_bytes(self):
        """A header line, or a failure line, of about a kilobyte through a
        long file name comes out whole: lines of 1,023 to 1,025 bytes,
        counted with the line end, as the whole line and as the part after
        the tile count."""
        data = art([(1, 1, b"x")])
        head = header_line("", len(data), 0, 0)  # up to the name
        tail = len(head) - head.index("%d bytes" % len(data))
        dots = "./" * 470  # a long name for a short path

        def name(length, before):
            """The file's name, that the line it ends is length bytes."""
            return dots + "t" * (length - 1 - before - len(dots))
        for length in (1023, 1024, 1025):
            for part, before in (("line", len(head)), ("after the count", tail)):
                with self.subTest(length=length, part=part):
                    path = self.put(name(length, before), data)
                    line = header_line(path, len(data), 0, 0)
                    self.assertEqual(len(line if part == "line" else line[-tail - len(path):]) + 1, length)
                    self.assertRun(self.run_tool(path), [line, "0 0 1 1 24 01020304 4 none 3 2 1"], 0)
            with self.subTest(length=length, part="failure line"):
                path = name(length, len(AI_ART + ": "))  # no such file
                r = self.run_tool(path)
                self.assertRun(r, ["%s: %s" % (AI_ART, path)], 1)
                self.assertEqual(len(r.lines[0]) + 1, length)

    def test_listing_that_cannot_be_written(self):
        self.put("t.art", art([(1, 1, b"x")] * 200))
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(harness.command(self.binary, ["t.art"]), cwd=self.dir, env=harness.ENV,
                                  stdout=full, stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stderr), (1, b""))

    def test_usage(self):
        for args in ([], ["-b"], ["-b", "0", "x.bmp"], ["-b", "0", "x.bmp", "t.art", "p.dat", "more"],
                     ["-s"], ["-s", "x.bmp"], ["-s", "x.bmp", "t.art", "p.dat", "more"], ["-x", "t.art"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), AI_USAGE, 1)
        self.assertEqual(self.listing(), ["pal.dat"])

    def test_picture_bytes(self):
        """A 3 x 2 tile: header fields, the colour table, rows bottom-up,
        each padded to 4 bytes."""
        # Column by column: column 0 is (10, 11), column 1 (20, 21), column 2 (30, 31).
        self.put("t.art", art([(1, 1, b"z"), (3, 2, bytes([10, 11, 20, 21, 30, 31]))]))
        self.assertRun(self.run_tool("-b", "1", "t.bmp", "t.art", "pal.dat"), [], 0)
        bmp = self.get("t.bmp")
        self.assertEqual(len(bmp), 14 + 40 + 1024 + 8)
        self.assertEqual(bmp[:14], b"BM" + struct.pack("<IHHI", len(bmp), 0, 0, 1078))
        self.assertEqual(bmp[14:54], struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 8, 0, 8, 2835, 2835, 256, 0))
        table = b"".join(bytes([scaled(PALETTE[3 * c + 2]), scaled(PALETTE[3 * c + 1]),
                                scaled(PALETTE[3 * c]), 0]) for c in range(256))
        self.assertEqual(bmp[54:1078], table)
        self.assertEqual(table[4 * 63:4 * 63 + 4], bytes([61, 0, 255, 0]))  # (63, 0, 15)
        self.assertEqual(table[4 * 32:4 * 32 + 4], bytes([32, 125, 130, 0]))  # (32, 31, 8)
        self.assertEqual(table[-4:], bytes([255, 255, 255, 0]))
        self.assertEqual(bmp[1078:], bytes([11, 21, 31, 0, 10, 20, 30, 0]))

    def test_picture_read_back(self):
        """An independent decoder sees the tile's pixels and colours."""
        decoder = "/usr/bin/python3"
        probe = subprocess.run([decoder, "-c", "import PIL"], capture_output=True) \
            if os.path.exists(decoder) else None
        if not probe or probe.returncode != 0:
            self.skipTest("no Pillow for %s (Debian package python3-pil)" % decoder)
        w, h = 13, 7  # rows of 13 bytes need padding
        tile = bytes((x * 17 + y * 5) % 256 for x in range(w) for y in range(h))
        self.put("t.art", art([(w, h, tile)]))
        self.assertRun(self.run_tool("-b", "0", "t.bmp", "t.art", "pal.dat"), [], 0)
        script = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                  "print(im.size, im.mode); "
                  "print(' '.join(str(im.getpixel((x, y))) for y in range(im.size[1]) for x in range(im.size[0]))); "
                  "print(*im.convert('RGB').getpixel((0, 0)))")
        r = subprocess.run([decoder, "-c", script, self.path("t.bmp")], capture_output=True, text=True, check=True)
        size, pixels, colours = r.stdout.splitlines()[:3]
        self.assertEqual(size, "(%d, %d) P" % (w, h))
        self.assertEqual([int(p) for p in pixels.split()], [tile[x * h + y] for y in range(h) for x in range(w)])
        c = tile[0]
        self.assertEqual(colours.split()[:3], [str(scaled(v)) for v in PALETTE[3 * c:3 * c + 3]])

    def test_picture_failures(self):
        """Every failure prints one line, exits 1 and writes nothing."""
        self.put("t.art", art([(2, 2, b"abcd"), (0, 3, b""), (-2, 2, b""), (1, 1, b"q")]))
        self.put("v2.art", art([(1, 1, b"x")], version=2))
        self.put("many.art", art([(1, 1, b"x")] * 257))
        os.mkdir(self.path("dir"))
        rows = [
            (["0", "p.bmp", "t.art", "missing.dat"], AI_PALETTE + ": missing.dat"),
            (["0", "p.bmp", "t.art", "dir"], AI_PALETTE + ": dir"),
            (["0", "p.bmp", "missing.art", "pal.dat"], AI_ART + ": missing.art"),
            (["0", "p.bmp", "dir", "pal.dat"], AI_ART + ": dir"),
            (["0", "p.bmp", "v2.art", "pal.dat"], AI_VERSION + ": v2.art"),
            (["0", "p.bmp", "many.art", "pal.dat"], AI_MANY + ": many.art"),
            (["4", "p.bmp", "t.art", "pal.dat"], AI_RANGE + ": positions 0 to 3"),
            (["-1", "p.bmp", "t.art", "pal.dat"], AI_RANGE + ": positions 0 to 3"),
            (["1", "p.bmp", "t.art", "pal.dat"], AI_EMPTY),
            (["2", "p.bmp", "t.art", "pal.dat"], AI_NEGATIVE),
            (["0", "no/dir/p.bmp", "t.art", "pal.dat"], AI_CREATE),
            (["0", "/dev/full", "t.art", "pal.dat"], AI_WRITE),
            (["0", "p.bmp", "t.art"], AI_PALETTE + ": palette.dat"),  # no palette.dat here
        ]
        for args, line in rows:
            with self.subTest(args=args):
                self.assertRun(self.run_tool("-b", *args), [line], 1)
                self.assertFalse(os.path.exists(self.path("p.bmp")))
        self.put("palette.dat", PALETTE)
        self.assertRun(self.run_tool("-b", "3", "p.bmp", "t.art"), [], 0)
        # The -2 x 2 tile moved the position back over tile 0's last 4 bytes.
        self.assertEqual(self.get("p.bmp")[1078:], b"a\0\0\0")


    def test_pictures_of_tiles_the_file_cuts(self):
        """-b and -t refuse a tile whose block the file does not hold whole,
        from a file and through a pipe, and leave the old picture (no 1 GiB
        picture of zeros for a 32767 x 32767 tile past the end); the whole
        tile before it, ending at the file's last byte, is drawn."""
        first = (2, 3, b"abcdef")
        for last in ((4, 4, b"abc"), (4, 4, b""), (32767, 32767, b""), (1, 1, b"")):
            data = art([first, last], start=50)
            self.put("c.art", data)
            for piped in (False, True):
                if piped and harness.WINDOWS:
                    continue  # no /dev/stdin for a Windows program to open
                path, stdin = ("/dev/stdin", data) if piped else ("c.art", None)
                with self.subTest(last=last[:2], piped=piped):
                    # Through a pipe, a tile past the limit cannot be known
                    # to be cut before it is read: it is refused for its size.
                    line = AI_LARGE % last[:2] if piped and last[0] > 4095 else AI_CUT
                    for option, value in (("-b", "1"), ("-t", "51")):
                        self.put("p.bmp", b"BM old")
                        r = self.run_tool(option, value, "p.bmp", path, "pal.dat", stdin=stdin)
                        self.assertRun(r, [line], 1)
                        self.assertEqual(self.get("p.bmp"), b"BM old")
                    self.assertRun(self.run_tool("-b", "0", "p.bmp", path, "pal.dat", stdin=stdin), [], 0)
                    self.assertEqual(self.get("p.bmp"), formats.bmp(2, 3, b"abcdef", PALETTE))

    def test_pictures_no_larger_than_the_limit(self):
        """A picture is at most 4095 pixels a side, as the sheet is."""
        self.put("t.art", art([(4095, 1, bytes(4095)), (4096, 1, bytes(4096)), (1, 4096, bytes(4096)),
                               (32767, 32767, b"")]))
        self.assertRun(self.run_tool("-b", "0", "p.bmp", "t.art", "pal.dat"), [], 0)
        self.assertEqual(self.get("p.bmp"), formats.bmp(4095, 1, bytes(4095), PALETTE))
        os.remove(self.path("p.bmp"))
        for pos, (w, h) in ((1, (4096, 1)), (2, (1, 4096))):
            with self.subTest(size=(w, h)):
                self.assertRun(self.run_tool("-b", str(pos), "p.bmp", "t.art", "pal.dat"), [AI_LARGE % (w, h)], 1)
                self.assertFalse(os.path.exists(self.path("p.bmp")))
        # A tile past the end is refused for that first.
        self.assertRun(self.run_tool("-b", "3", "p.bmp", "t.art", "pal.dat"), [AI_CUT], 1)

    def test_positions_and_tile_numbers(self):
        """-b takes a position, -t a tile number (the number the sheet
        shows), each a whole number; anything else is refused naming the
        argument, and one out of range with the valid range, and what the
        number means as the other kind where it is one."""
        self.put("t.art", art([(1, 1, b"a"), (2, 1, b"bc"), (1, 2, b"de"), (2, 2, b"fghi")], start=20))
        self.put("none.art", art([], start=5, end=4))
        notposition, nottile = AI_NOTPOSITION + ": %s", AI_NOTTILE + ": %s"
        rows = [
            (["-b", "abc"], notposition % "abc"),
            (["-b", ""], notposition % ""),
            (["-b", "1.5"], notposition % "1.5"),
            (["-b", "1,5"], notposition % "1,5"),
            (["-b", "0x1"], notposition % "0x1"),
            (["-b", " 1"], notposition % " 1"),
            (["-b", "1 "], notposition % "1 "),
            (["-b", "+1"], notposition % "+1"),
            (["-b", "-"], notposition % "-"),
            (["-b", "--1"], notposition % "--1"),
            (["-b", "1\n2"], notposition % "1\\n2"),
            (["-t", "abc"], nottile % "abc"),
            (["-t", "21.0"], nottile % "21.0"),
            (["-t", "2e1"], nottile % "2e1"),
            (["-b", "21"], AI_RANGE + ": positions 0 to 3 (tile 21 is at position 1)"),
            (["-b", "23"], AI_RANGE + ": positions 0 to 3 (tile 23 is at position 3)"),
            (["-b", "24"], AI_RANGE + ": positions 0 to 3"),
            (["-b", "4"], AI_RANGE + ": positions 0 to 3"),
            (["-b", "-1"], AI_RANGE + ": positions 0 to 3"),
            (["-b", "4294967297"], AI_RANGE + ": positions 0 to 3"),  # 1 in 32 bits
            (["-b", "99999999999999999999999"], AI_RANGE + ": positions 0 to 3"),
            (["-b", "18446744073709551617"], AI_RANGE + ": positions 0 to 3"),  # 1 in 64 bits
            (["-t", "1"], AI_RANGE + ": tiles 20 to 23 (position 1 is tile 21)"),
            (["-t", "0"], AI_RANGE + ": tiles 20 to 23 (position 0 is tile 20)"),
            (["-t", "4"], AI_RANGE + ": tiles 20 to 23"),
            (["-t", "19"], AI_RANGE + ": tiles 20 to 23"),
            (["-t", "24"], AI_RANGE + ": tiles 20 to 23"),
            (["-t", "4294967317"], AI_RANGE + ": tiles 20 to 23"),  # 21 in 32 bits
            (["-t", "-99999999999999999999999"], AI_RANGE + ": tiles 20 to 23"),
        ]
        for args, line in rows:
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args, "p.bmp", "t.art", "pal.dat"), [line], 1)
                self.assertFalse(os.path.exists(self.path("p.bmp")))
        for option in ("-b", "-t"):
            with self.subTest(option=option, art="none.art"):
                self.assertRun(self.run_tool(option, "0", "p.bmp", "none.art", "pal.dat"), [AI_NOTILES], 1)
        # -t n draws the tile -b draws at n's position; leading zeros are
        # decimal.
        for pos, (w, h, pixels) in enumerate([(1, 1, b"a"), (2, 1, b"bc"), (1, 2, b"de"), (2, 2, b"fghi")]):
            for args in (["-b", str(pos)], ["-t", str(20 + pos)], ["-t", "00%d" % (20 + pos)]):
                with self.subTest(args=args):
                    self.assertRun(self.run_tool(*args, "p.bmp", "t.art", "pal.dat"), [], 0)
                    self.assertEqual(self.get("p.bmp"), formats.bmp(w, h, pixels, PALETTE))
                    os.remove(self.path("p.bmp"))
        # The ends of the tile numbers.
        for start, end in ((2147483647, 2147483647), (-2147483648, -2147483647)):
            self.put("edge.art", art([(1, 1, b"z")] * (end - start + 1), start=start))
            with self.subTest(start=start):
                self.assertRun(self.run_tool("-t", str(end), "p.bmp", "edge.art", "pal.dat"), [], 0)
                os.remove(self.path("p.bmp"))
                for n in (start - 1, end + 1):
                    self.assertRun(self.run_tool("-t", str(n), "p.bmp", "edge.art", "pal.dat"),
                                   [AI_RANGE + ": tiles %d to %d" % (start, end)], 1)

    def test_options_anywhere(self):
        """-b, -t and -s come before, between or after the names; "--" ends
        the options, so a name may begin with "-"; a second option, an
        unknown one or one without its value is the usage."""
        data = art([(1, 1, b"a"), (2, 1, b"bc")], start=5)
        self.put("t.art", data)
        want = formats.bmp(2, 1, b"bc", PALETTE)
        for args in (["p.bmp", "-b", "1", "t.art", "pal.dat"], ["p.bmp", "t.art", "pal.dat", "-b", "1"],
                     ["p.bmp", "t.art", "-t", "6", "pal.dat"], ["-t", "6", "--", "p.bmp", "t.art", "pal.dat"],
                     ["-b", "-0", "p.bmp", "t.art", "pal.dat"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), [], 0)
                self.assertEqual(self.get("p.bmp"), want if "-0" not in args else formats.bmp(1, 1, b"a", PALETTE))
                os.remove(self.path("p.bmp"))
        # "-" alone is a name.
        self.put("-", data)
        self.assertEqual(self.run_tool("-").lines[0], header_line("-", len(data), 5, 6))
        self.put("-b.art", data)
        self.assertRun(self.run_tool("--", "-b.art"), self.run_tool("t.art").lines[:1][0].replace(
            "t.art", "-b.art").split("\n") + self.run_tool("t.art").lines[1:], 0)
        self.assertRun(self.run_tool("-t", "5", "--", "-p.bmp", "-b.art", "pal.dat"), [], 0)
        self.assertEqual(self.get("-p.bmp"), formats.bmp(1, 1, b"a", PALETTE))
        self.assertRun(self.run_tool("t.art", "-s", "s.bmp", "pal.dat"), self.run_tool("-s", "s.bmp", "t.art", "pal.dat").lines, 0)
        for args in (["-b", "0", "-s", "x.bmp", "t.art"], ["-b", "0", "-b", "1", "x.bmp", "t.art"],
                     ["-t", "5", "-b", "0", "x.bmp", "t.art"], ["t.art", "-x"], ["t.art", "-b"], ["t.art", "-bb", "0"],
                     ["-s", "x.bmp", "--"], ["--"], ["-t", "5", "x.bmp"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), AI_USAGE, 1)
                self.assertFalse(os.path.exists(self.path("x.bmp")))

    def test_names_with_control_characters(self):
        """Every line that names a file shows its control characters
        escaped, so that no name can break a line or forge one."""
        if harness.WINDOWS:
            self.skipTest("Windows file names hold no control characters")
        data = art([(1, 1, b"a")])
        self.put("new\nline.art", data)
        self.assertRun(self.run_tool("new\nline.art"), [header_line("new\\nline.art", len(data), 0, 0),
                                                        "0 0 1 1 24 01020304 4 none 3 2 1"], 0)
        self.assertRun(self.run_tool("no\tsuch\x1b.art", "back\\slash\n"),
                       [AI_ART + ": no\\tsuch\\x1b.art", AI_ART + ": back\\\\slash\\n"], 1)
        self.assertRun(self.run_tool("-b", "0", "p.bmp", "new\nline.art", "no\npal"), [AI_PALETTE + ": no\\npal"], 1)
        self.assertRun(self.run_tool("-s", "p.bmp", "no\n.art", "pal.dat"), [AI_ART + ": no\\n.art"], 1)
        # A name without a control character is shown as it is.
        self.assertRun(self.run_tool("-s", "p.bmp", "a\\b.art", "pal.dat"), [AI_ART + ": a\\b.art"], 1)

    def test_documented_lines_are_the_programs(self):
        """Every message line the manual page and the README quote is one
        artinfo prints, names and numbers as shown, run on the samples."""
        for name in ("tiles.art", "palette.dat"):
            shutil.copy(os.path.join(EXAMPLES, name), self.path(name))
        samples = self.get("tiles.art")
        for name, data in (("v2", art([(1, 1, b"x")], version=2)), ("many", art([(1, 1, b"x")] * 257)),
                           ("cut", samples[:200]), ("wide", art([(4096, 1, bytes(4096))])),
                           ("none", art([], start=5, end=4)), ("neg", art([(-1, 1, b"")])), ("nopal", samples), ("gone", None)):
            os.mkdir(self.path(name))
            if data is not None:
                self.put(os.path.join(name, "tiles.art"), data)
            if name != "nopal":
                shutil.copy(self.path("palette.dat"), self.path(name))
        self.put("notes.txt", b"notes")
        runs = [
            ("nopal", ["-b", "0", "p.bmp", "tiles.art"]),
            ("v2", ["tiles.art"]), ("many", ["tiles.art"]), ("none", ["-b", "0", "p.bmp", "tiles.art"]),
            ("gone", ["-b", "0", "p.bmp", "tiles.art"]),
            (".", ["-b", "abc", "p.bmp", "tiles.art"]), (".", ["-t", "abc", "p.bmp", "tiles.art"]),
            (".", ["-b", "21", "p.bmp", "tiles.art"]), (".", ["-t", "1", "p.bmp", "tiles.art"]),
            ("neg", ["-b", "0", "p.bmp", "tiles.art"]), (".", ["-b", "2", "p.bmp", "tiles.art"]),
            ("cut", ["-t", "23", "p.bmp", "tiles.art"]), ("wide", ["-b", "0", "p.bmp", "tiles.art"]),
            (".", ["-b", "0", "tiles.art", "tiles.art"]), (".", ["-b", "0", "notes.txt", "tiles.art"]),
            (".", ["-b", "0", "no/dir/p.bmp", "tiles.art"]), (".", ["-b", "0", "/dev/full", "tiles.art"]),
        ]
        printed = set()
        for where, args in runs:
            printed.update(harness.run(self.binary, args, self.path(where)).lines)
        # Reached only under a limit on memory, in their own test.
        printed.update([AI_TILE_ALLOC, AI_PICTURE_ALLOC])
        with open(os.path.join(EXAMPLES, "..", "man", "artinfo.1"), encoding="utf-8") as f:
            page = f.read()
        block = page[page.index("Any failure prints one of these lines"):]
        block = block[block.index(".nf\n") + 4:block.index(".fi")]
        quoted = [line.replace("\\%", "").replace("\\-", "-") for line in block.splitlines()]
        with open(os.path.join(EXAMPLES, "..", "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("## artinfo"):readme.index("## md2info")]
        table = section[section.index("| condition | message line |"):]
        for row in table.splitlines()[2:]:
            if not row.startswith("|"):
                break
            quoted += re.findall(r"`([A-Z][^`]*)`", row.split(" | ")[-1])
        self.assertEqual([line for line in quoted if line not in printed], [])
        self.assertGreater(len(quoted), 30)
        usage = page[page.index("prints the four usage lines"):]
        usage = usage[usage.index(".nf\n") + 4:usage.index(".fi")]
        self.assertEqual([line.replace("\\%", "").replace("\\-", "-") for line in usage.splitlines()], AI_USAGE)

    def test_word_fields(self):
        """After the word in hexadecimal: the animation's frame count (bits
        0-5), its type (bits 6-7), the x and y centre offsets (bits 8-15 and
        16-23, signed bytes) and the speed (bits 24-27)."""
        rows = [
            (0x00000000, "00000000 0 none 0 0 0"),
            (0x0000003f, "0000003f 63 none 0 0 0"),
            (0x00000040, "00000040 0 oscillating 0 0 0"),
            (0x00000081, "00000081 1 forward 0 0 0"),
            (0x000000c2, "000000c2 2 backward 0 0 0"),
            (0x00007f00, "00007f00 0 none 127 0 0"),
            (0x00008000, "00008000 0 none -128 0 0"),
            (0x0000ff00, "0000ff00 0 none -1 0 0"),
            (0x007f0000, "007f0000 0 none 0 127 0"),
            (0x00800000, "00800000 0 none 0 -128 0"),
            (0x0f000000, "0f000000 0 none 0 0 15"),
            (0xf0000000, "f0000000 0 none 0 0 0"),
            (0xffffffff, "ffffffff 63 backward -1 -1 15"),
            (0x12345678, "12345678 56 oscillating 86 52 2"),
        ]
        data = art([(0, 0, b"")] * len(rows) + [(5, 5, b"")], words=[w for w, _ in rows] + [0x80808080])
        self.put("w.art", data)
        base = 16 + 8 * (len(rows) + 1)
        self.assertRun(self.run_tool("w.art"), [header_line("w.art", len(data), 0, len(rows))] + [
            "%d %d 0 0 %d %s" % (i, i, base, columns) for i, (_, columns) in enumerate(rows)] + [
            "%d %d 5 5 %d 80808080 0 forward -128 -128 0 missing" % (len(rows), len(rows), base)], 0)
        # The README's line of awk that lists the animated tiles.
        awk = shutil.which("awk")
        if not awk or harness.WINDOWS:
            self.skipTest("no awk to run the README's line with")
        out = subprocess.run(harness.command(self.binary, ["w.art"]), cwd=self.dir, capture_output=True,
                             check=True).stdout
        found = subprocess.run([awk, '/^[0-9]/ && $8 != "none"'], input=out, capture_output=True,
                               check=True).stdout.decode().split("\n")[:-1]
        self.assertEqual([line.split()[0] for line in found], ["2", "3", "4", "12", "13", "14"])

    def test_readme_shows_what_the_samples_print(self):
        """The README's listing of tiles.art is what artinfo prints."""
        with open(os.path.join(EXAMPLES, "..", "README.md"), encoding="utf-8") as f:
            readme = f.read().splitlines()
        shutil.copy(os.path.join(EXAMPLES, "tiles.art"), self.path("tiles.art"))
        start = readme.index(next(line for line in readme if line.startswith("art version 1, stored count 4")))
        shown = readme[start:readme.index("```", start)]
        printed = self.run_tool("tiles.art").lines
        self.assertEqual(shown[0].split(": ")[0], printed[0].split(": ")[0])
        self.assertEqual(shown[1:], printed[1:])

    # The sheet

    def read_sheet(self, name):
        decoder, why = pillow()
        if not decoder:
            self.skipTest(why)
        pic = Picture(decoder, self.path(name))
        self.assertEqual(pic.mode, "RGB")
        self.assertLessEqual(max(pic.w, pic.h), 4095)
        return pic

    def check_sheet(self, pic, listing, data, palette, columns, scales, marks=None):
        """Every tile of the listing in its cell, in a grid of `columns`
        columns, left to right and top to bottom: its number and position
        above it, and its pixels in a frame at its scale (index 255 as the
        checkerboard) with the scale under it, or the word for a tile with
        nothing to draw. scales[pos] is (up, down); marks[pos] a word other
        than the sizes give. Nothing is drawn between the cells."""
        palette = palette[:768].ljust(768, b"\0")
        tiles = [tuple(int(v) for v in line.split()[:5]) for line in listing[1:]]
        marks = dict(marks or {})
        for pos, _, w, h, _ in tiles:
            if w < 0 or h < 0:
                marks.setdefault(pos, "NEGATIVE")
            elif w * h == 0:
                marks.setdefault(pos, "EMPTY")
        drawn = [t for t in tiles if t[0] not in marks]
        frames = pic.frames()
        self.assertEqual(len(frames), len(drawn), "a frame for every tile with pixels")
        framed = {t[0]: f for t, f in zip(drawn, frames)}
        cols, rows = {}, {}
        for pos, (fx, fy, _, _) in framed.items():
            cols.setdefault(pos % columns, set()).add(fx)
            rows.setdefault(pos // columns, set()).add(fy)

        def place(lines):
            for v in lines.values():
                self.assertEqual(len(v), 1, "the grid is aligned")
            keys = sorted(lines)
            first = min(lines[keys[0]])
            step = (min(lines[keys[-1]]) - first) // (keys[-1] - keys[0]) if len(keys) > 1 else 0
            for k in keys:
                self.assertEqual(min(lines[k]), first + (k - keys[0]) * step, "evenly spaced")
            return lambda k: first + (k - keys[0]) * step

        xof, yof = place(cols), place(rows)
        cell = xof(1) - xof(0) - GAP if columns > 1 else pic.w
        colours = [bytes(scaled(k) for k in palette[3 * c:3 * c + 3]) for c in range(256)]
        for pos, number, w, h, start in tiles:
            x, y = xof(pos % columns), yof(pos // columns)
            with self.subTest(pos=pos):
                self.assertEqual(pic.text(x, y - 2 * LINE, width=cell), str(number))
                self.assertEqual(pic.text(x, y - LINE, width=cell), "POS %d" % pos)
                if pos in marks:
                    self.assertEqual(pic.text(x, y, MARK, width=cell), marks[pos])
                    continue
                up, down = scales[pos]
                dw, dh = -(-w * up // down), -(-h * up // down)
                self.assertEqual(framed[pos], (x, y, dw + 2, dh + 2))
                border = {pic.at(x + u, yy) for u in range(dw + 2) for yy in (y, y + dh + 1)}
                border |= {pic.at(xx, y + v) for v in range(dh + 2) for xx in (x, x + dw + 1)}
                self.assertEqual(border, {FRAME}, "the frame all round")
                # The scale under the frame, after a gap of its own.
                under = y + dh + 2 + SCALEGAP
                self.assertEqual(pic.text(x, under, width=cell),
                                 "SCALE %d" % up if down == 1 else "SCALE 1/%d" % down)
                across = range(min(cell, pic.w - x))
                self.assertEqual({pic.at(x + u, under - 1) for u in across}, {BACKGROUND})
                self.assertIn(INK, {pic.at(x + u, under) for u in across})
                block = tile_pixels(data, start, w, h)

                def shown(u, v):
                    c = block[(u * down // up) * h + v * down // up]
                    return bytes(CHECKS[(u // 4 + v // 4) % 2]) if c == 255 else colours[c]
                for v in range(dh):
                    at = 3 * ((y + 1 + v) * pic.w + x + 1)
                    want = b"".join(shown(u, v) for u in range(dw))
                    self.assertEqual(pic.rgb[at:at + 3 * dw], want, "row %d of the tile" % v)
        # The margins between cells hold nothing: no label runs into the
        # next cell, none into the row under it.
        nrows = (len(tiles) + columns - 1) // columns
        top = yof(0) - 2 * LINE
        if columns > 1:
            for c in range(columns - 1):
                gap = {pic.at(xof(c) + cell + k, yy) for k in range(GAP) for yy in range(top, pic.h)}
                self.assertEqual(gap, {BACKGROUND}, "the gap after column %d" % c)
        if nrows > 1:
            cellh = yof(1) - yof(0) - GAP
            for r in range(nrows - 1):
                gap = {pic.at(xx, top + r * (cellh + GAP) + cellh + k) for k in range(GAP) for xx in range(pic.w)}
                self.assertEqual(gap, {BACKGROUND}, "the gap under row %d" % r)

    def test_sheet_of_the_samples(self):
        """tiles.art: four tiles in two columns, each at its own scale, the
        arrow's holes as a checkerboard, the empty tile named."""
        for name in ("tiles.art", "palette.dat"):
            shutil.copy(os.path.join(EXAMPLES, name), self.path(name))
        self.assertRun(self.run_tool("-s", "sheet.bmp", "tiles.art"), [
            "tiles 20 to 23, grid 2 x 2, 220 x 362 pixels"], 0)
        pic = self.read_sheet("sheet.bmp")
        self.assertEqual((pic.w, pic.h), (220, 362))
        self.assertEqual(pic.text(8, 8), "TILES 20 TO 23")
        data, palette = self.get("tiles.art"), self.get("palette.dat")
        self.check_sheet(pic, self.run_tool("tiles.art").lines, data, palette, 2,
                         {0: (12, 1), 1: (6, 1), 3: (10, 1)})
        x, y, w, h = pic.frames()[2]  # the arrow, with holes
        inside = {pic.at(x + 1 + u, y + 1 + v) for u in range(w - 2) for v in range(h - 2)}
        self.assertTrue(set(CHECKS) <= inside)
        # Greys that no tile colour can be.
        self.assertFalse({c[0] for c in CHECKS + (FRAME,)} & {scaled(v) for v in range(256)})

    def test_sheet_scales(self):
        """Each tile at its own scale: its longer side enlarged by a whole
        factor to about 96 pixels (16 times at most), unless that passes
        the largest such tile's box, which is made smaller to keep the
        sheet under 4096 pixels a side; then enlarged less, or shrunk by a
        whole factor. A small tile beside a long one stays visible."""
        rows = [
            # tiles, their scales (up, down), columns, rows
            ([(1, 1)], [(16, 1)], 1, 1),
            ([(3, 2)] * 5, [(16, 1)] * 5, 3, 2),
            ([(16, 16), (4, 9)] * 2, [(6, 1), (10, 1)] * 2, 2, 2),
            ([(7, 12)], [(8, 1)], 1, 1),
            ([(200, 10), (10, 30)], [(1, 1), (3, 1)], 2, 1),
            ([(4077, 2)], [(1, 1)], 1, 1),  # 4095 pixels wide
            ([(4078, 2)], [(1, 2)], 1, 1),
            ([(4500, 3), (2, 2)], [(1, 3), (16, 1)], 2, 1),  # the box is 2033 wide
            ([(5, 9000)], [(1, 3)], 1, 1),
            ([(8, 8), (32767, 1)], [(12, 1), (1, 17)], 2, 1),
            ([(30, 2), (2, 40)], [(3, 1), (2, 1)], 2, 1),  # 2 x 40 fits a box 90 x 80
            ([(1, 9000), (2, 2)], [(1, 3), (16, 1)], 2, 1),  # "SCALE 1/3" is the widest text
            ([(10, 10), (-1, 1), (-1, 1), (10, 10)], [(9, 1), None, None, (9, 1)], 2, 2),  # and "NEGATIVE"
            ([(1, 1)] * 256, [(16, 1)] * 256, 16, 16),
        ]
        for k, (sizes, scales, columns, nrows) in enumerate(rows):
            tiles = [(w, h, bytes((7 * i + 3 * n) % 256 for i in range(w * h))) for n, (w, h) in enumerate(sizes)]
            start = -2147483648 if len(sizes) == 256 else 100 * k
            self.put("t.art", art(tiles, start=start))
            with self.subTest(sizes=sizes[:2]):
                r = self.run_tool("-s", "s.bmp", "t.art", "pal.dat")
                self.assertEqual(r.status, 0, r.lines)
                pic = self.read_sheet("s.bmp")
                self.assertRun(r, ["tiles %d to %d, grid %d x %d, %d x %d pixels" % (
                    start, start + len(sizes) - 1, columns, nrows, pic.w, pic.h)], 0)
                self.assertEqual(pic.text(8, 8), "TILES %d TO %d" % (start, start + len(sizes) - 1))
                self.check_sheet(pic, self.run_tool("t.art").lines, self.get("t.art"), PALETTE, columns,
                                 dict(enumerate(scales)))

    def test_sheet_marks_and_negative_sizes(self):
        """Tiles without pixels are named; a tile with a negative side
        moves the reader as tilestack's does, from a file and through a
        pipe, and the tiles after it come from where the listing says."""
        tiles = [(2, 2, b""), (3, 1, b""), (0, 5, b""), (-2, 3, b""), (-2, -3, b""), (1, 2, b""), (3, 0, b"")]
        data = art(tiles) + bytes(range(250, 256)) + bytes(range(40))
        self.put("m.art", data)
        for piped in (False, True):
            if piped and harness.WINDOWS:
                continue  # no /dev/stdin for a Windows program to open
            with self.subTest(piped=piped):
                path = "/dev/stdin" if piped else "m.art"
                r = self.run_tool("-s", "s.bmp", path, "pal.dat", stdin=data if piped else None)
                pic = self.read_sheet("s.bmp")
                self.assertRun(r, ["tiles 0 to 6, grid 3 x 3, %d x %d pixels" % (pic.w, pic.h)], 0)
                listing = self.run_tool(path, stdin=data if piped else None).lines
                self.check_sheet(pic, listing, data, PALETTE, 3, {0: (16, 1), 1: (16, 1), 5: (16, 1)})

    def test_sheet_marks_tiles_the_file_cuts(self):
        """A tile whose block the file does not hold whole is named SHORT or
        MISSING, from a file and through a pipe, and none of its pixels is
        drawn; the whole tile before it, ending at the file's last byte, is
        drawn; a huge missing tile changes no other tile's scale."""
        whole = [(2, 3, bytes((5 * i) % 255 for i in range(6))), (1, 2, b"xy"), (2, 2, b"abcd")]
        for last, mark in (((4, 4, b"abc"), "SHORT"), ((4, 4, b""), "MISSING"), ((32767, 32767, b""), "MISSING")):
            data = art(whole + [last])
            self.put("c.art", data)
            for piped in (False, True):
                if piped and harness.WINDOWS:
                    continue  # no /dev/stdin for a Windows program to open
                with self.subTest(last=last[:2], piped=piped):
                    path = "/dev/stdin" if piped else "c.art"
                    r = self.run_tool("-s", "s.bmp", path, "pal.dat", stdin=data if piped else None)
                    self.assertEqual(r.status, 0, r.lines)
                    self.check_sheet(self.read_sheet("s.bmp"), self.run_tool("c.art").lines, data, PALETTE, 2,
                                     {0: (16, 1), 1: (16, 1), 2: (16, 1)}, {3: mark})
        # A sheet of nothing but such a tile.
        self.put("c.art", art([(4, 4, b"ab")]))
        self.assertRun(self.run_tool("-s", "s.bmp", "c.art", "pal.dat"), ["tiles 0 to 0, grid 1 x 1, 158 x 102 pixels"], 0)
        self.assertEqual(self.read_sheet("s.bmp").text(GAP, GAP + LINE + GAP + 2 * LINE, MARK), "SHORT")

    def test_sheet_refusals_and_failures(self):
        """As with -b: one line, status 1, nothing written, no input or
        other file changed."""
        self.put("t.art", art([(2, 2, b"abcd")]))
        self.put("v2.art", art([(1, 1, b"x")], version=2))
        self.put("many.art", art([(1, 1, b"x")] * 257))
        self.put("none.art", art([], start=5, end=4))
        self.put("negative.art", art([], start=5, end=1))
        self.put("notes.txt", b"my notes")
        self.put("bx.bmp", b"BX not a picture")
        self.put("b0.bmp", b"B\0not a picture")
        self.put("b.bmp", b"B")
        os.symlink("t.art", self.path("link.bmp"))
        os.mkdir(self.path("dir"))
        rows = [
            (["t.art", "t.art", "pal.dat"], AI_INPUT),
            (["pal.dat", "t.art", "pal.dat"], AI_INPUT),
            (["link.bmp", "t.art", "pal.dat"], AI_INPUT),
            (["./pal.dat", "t.art", "./pal.dat"], AI_INPUT),
            (["notes.txt", "t.art", "pal.dat"], AI_NOTBMP),
            (["bx.bmp", "t.art", "pal.dat"], AI_NOTBMP),
            (["b0.bmp", "t.art", "pal.dat"], AI_NOTBMP),
            (["b.bmp", "t.art", "pal.dat"], AI_NOTBMP),
            (["p.bmp", "t.art", "missing.dat"], AI_PALETTE + ": missing.dat"),
            (["p.bmp", "t.art"], AI_PALETTE + ": palette.dat"),  # no palette.dat here
            (["p.bmp", "missing.art", "pal.dat"], AI_ART + ": missing.art"),
            (["p.bmp", "dir", "pal.dat"], AI_ART + ": dir"),
            (["p.bmp", "v2.art", "pal.dat"], AI_VERSION + ": v2.art"),
            (["p.bmp", "many.art", "pal.dat"], AI_MANY + ": many.art"),
            (["p.bmp", "none.art", "pal.dat"], AI_NOTILES),
            (["p.bmp", "negative.art", "pal.dat"], AI_NOTILES),
            (["no/dir/p.bmp", "t.art", "pal.dat"], AI_CREATE),
            (["/dev/full", "t.art", "pal.dat"], AI_WRITE),
        ]
        if not harness.WINDOWS:  # whose reads fail: not known to be a picture
            rows.append((["/proc/self/mem", "t.art", "pal.dat"], AI_NOTBMP))
        before = {n: self.get(n) for n in self.listing() if n != "dir"}
        for args, line in rows:
            with self.subTest(args=args):
                self.assertRun(self.run_tool("-s", *args), [line], 1)
                self.assertEqual({n: self.get(n) for n in self.listing() if n != "dir"}, before)
                self.assertEqual(sorted(os.listdir(self.path("dir"))), [])
        # The same rule for -b.
        for name in ("bx.bmp", "b0.bmp", "b.bmp"):
            with self.subTest(b=name):
                self.assertRun(self.run_tool("-b", "0", name, "t.art", "pal.dat"), [AI_NOTBMP], 1)
                self.assertEqual(self.get(name), before[name])
        # A picture, or an empty file, may be replaced.
        self.put("old.bmp", b"BM old picture")
        self.put("empty.bmp", b"")
        for name in ("old.bmp", "empty.bmp"):
            self.assertRun(self.run_tool("-s", name, "t.art", "pal.dat"), [
                "tiles 0 to 0, grid 1 x 1, 158 x 134 pixels"], 0)
            self.assertEqual(self.get(name)[:2], b"BM")

    def test_unreadable_file_is_not_taken_for_a_picture(self):
        """A file the run may write but not read cannot be shown to be a
        picture. Root reads every file, so as root the run is another
        user's, in a directory of its own."""
        if harness.WINDOWS:
            self.skipTest("no mode bits that keep a Windows program from reading")
        self.put("t.art", art([(2, 2, b"abcd")]))
        self.put("locked.bmp", b"my notes")
        os.chmod(self.path("locked.bmp"), 0o200)
        as_user = {}
        if os.geteuid() == 0:
            for name in [""] + self.listing():
                os.chown(self.path(name), 65534, 65534)

            def nobody():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
            as_user = {"preexec_fn": nobody}
        for args in (["-s", "locked.bmp", "t.art", "pal.dat"], ["-b", "0", "locked.bmp", "t.art", "pal.dat"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args, **as_user), [AI_NOTBMP], 1)
                self.assertEqual(self.get("locked.bmp"), b"my notes")

    def test_allocation_failures_say_what_failed(self):
        """Under a limit on the address space, the tile's buffer, or the
        picture's, is the one that cannot be had: a 4095 x 4095 tile (16 MiB)
        for -b; for -s, a 32767 x 512 tile (16 MiB, on a sheet of 2 MiB), and
        256 tiles of 100 x 100 (a sheet of 14 MiB)."""
        with open(self.binary, "rb") as f:
            sanitized = b"__asan_init" in f.read()
        if harness.WINDOWS or harness.RUNNER or sanitized:
            self.skipTest("a limit on the address space binds only a plain native build "
                          "(AddressSanitizer reserves far more, and wine or an emulator is the process)")
        self.put("big.art", art([(4095, 4095, bytes(4095 * 4095))]))
        self.put("wide.art", art([(32767, 512, bytes(32767 * 512))]))
        self.put("many.art", art([(100, 100, bytes(10000))] * 256))
        mib = 1 << 20
        rows = [
            (["-b", "0", "p.bmp", "big.art", "pal.dat"], 12 * mib, AI_TILE_ALLOC),
            (["-b", "0", "p.bmp", "big.art", "pal.dat"], 26 * mib, AI_PICTURE_ALLOC),
            (["-s", "p.bmp", "wide.art", "pal.dat"], 16 * mib, AI_TILE_ALLOC),
            (["-s", "p.bmp", "many.art", "pal.dat"], 12 * mib, AI_PICTURE_ALLOC),
        ]
        for args, limit, line in rows:
            with self.subTest(args=args, limit=limit):
                r = self.run_tool(*args, preexec_fn=lambda limit=limit: resource.setrlimit(
                    resource.RLIMIT_AS, (limit, limit)))
                self.assertRun(r, [line], 1)
                self.assertFalse(os.path.exists(self.path("p.bmp")))
        # Without the limit, each is drawn.
        for args, _, _ in rows[1:]:
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args).status, 0)
                os.remove(self.path("p.bmp"))

if __name__ == "__main__":
    ArtinfoTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
