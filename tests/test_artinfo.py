"""Black-box tests of the artinfo binary: the listing and the BMP picture."""

import os
import shutil
import struct
import subprocess
import unittest

import formats
import harness
from formats import art, le32

from messages import (AI_ART, AI_CREATE, AI_EMPTY, AI_INPUT, AI_MANY, AI_NEGATIVE, AI_NOTBMP, AI_PALETTE,
                      AI_RANGE, AI_USAGE, AI_VERSION, AI_WRITE)

# Palette: colour i is (i % 64, 63 - i % 64, i // 4), 6-bit values; then
# values above 63 for the last colour.
PALETTE = b"".join(bytes([i % 64, 63 - i % 64, i // 4]) for i in range(255)) + bytes([64, 200, 255])
WORDS = [0x01020304 + i for i in range(300)]  # the picanm words art() writes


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
            "0 100 2 3 48 01020304",
            "1 101 0 0 54 01020305",
            "2 102 4 1 54 01020306",
            "3 103 5 0 58 01020307"], 0)

    def test_listing_of_the_samples(self):
        """The listing the README shows for the bundled tiles.art."""
        examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
        shutil.copy(os.path.join(examples, "tiles.art"), self.path("tiles.art"))
        self.assertRun(self.run_tool("tiles.art"), [
            "art version 1, stored count 4, tiles 20 to 23 (4), 239 bytes: tiles.art",
            "0 20 8 8 48 00000000", "1 21 16 4 112 00000000", "2 22 0 0 176 00000000",
            "3 23 7 9 176 00000000"], 0)

    def test_marks_and_negative_sizes(self):
        # -1 x 3 steps back three bytes; a step before byte 0 is not made.
        data = art([(2, 2, b"ABCD"), (-1, 3, b""), (3, 1, b"XYZ"), (-100, 100, b""), (4, 4, b"")])
        self.put("neg.art", data)
        base = 16 + 8 * 5
        self.assertRun(self.run_tool("neg.art"), [
            header_line("neg.art", len(data), 0, 4),
            "0 0 2 2 %d 01020304" % base,
            "1 1 -1 3 %d 01020305 negative" % (base + 4),
            "2 2 3 1 %d 01020306" % (base + 1),
            "3 3 -100 100 %d 01020307 negative" % (base + 4),
            "4 4 4 4 %d 01020308 short" % (base + 4)], 0)
        # Cut inside the second tile's block: the third is missing.
        cut = art([(2, 2, b"ABCD"), (3, 3, b"123456789"), (1, 1, b"!")])[:16 + 24 + 4 + 5]
        self.put("cut.art", cut)
        self.assertRun(self.run_tool("cut.art"), [
            header_line("cut.art", len(cut), 0, 2),
            "0 0 2 2 40 01020304", "1 1 3 3 44 01020305 short", "2 2 1 1 53 01020306 missing"], 0)

    def test_both_sides_negative(self):
        """-2 x -3 has a positive product, yet no bytes: marked, refused, and
        passed over as tilestack passes it (a move of 6 forward)."""
        data = art([(-2, -3, b""), (2, 1, b"")]) + bytes(range(10))
        self.put("both.art", data)
        base = 16 + 8 * 2
        self.assertRun(self.run_tool("both.art"), [
            header_line("both.art", len(data), 0, 1),
            "0 0 -2 -3 %d 01020304 negative" % base,
            "1 1 2 1 %d 01020305" % (base + 6)], 0)
        self.assertRun(self.run_tool("-b", "0", "p.bmp", "both.art", "pal.dat"), [AI_NEGATIVE], 1)
        self.assertFalse(os.path.exists(self.path("p.bmp")))

    def test_block_exactly_at_the_end(self):
        data = art([(2, 2, b"ABCD"), (1, 1, b"")])
        self.put("end.art", data)
        self.assertRun(self.run_tool("end.art"), [
            header_line("end.art", len(data), 0, 1), "0 0 2 2 32 01020304",
            "1 1 1 1 36 01020305 missing"], 0)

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
        self.assertEqual(r.lines[1:], ["%d %d 1 1 %d %08x" % (i, 100 + i, 16 + 8 * 256 + i, WORDS[i])
                                       for i in range(256)])
        for name, data, start, end in (("none.art", art([], start=5, end=4), 5, 4),
                                       ("negative.art", art([], start=5, end=1), 5, 1)):
            with self.subTest(name):
                self.put(name, data)
                self.assertRun(self.run_tool(name), [header_line(name, len(data), start, end, count=0)], 0)
        # A file that ends inside its tables: the reader stands at its end.
        self.put("version.art", le32(1))
        self.assertRun(self.run_tool("version.art"), [header_line("version.art", 4, 0, 0),
                                                      "0 0 0 0 4 00000000"], 0)

    def test_several_files(self):
        """Each file in order; one that fails says so in its place, the
        others are listed, and the status is 1."""
        one = art([(1, 2, b"ab")], start=7)
        self.put("one.art", one)
        self.put("old.art", art([(1, 1, b"x")], version=2))
        self.put("many.art", art([(1, 1, b"x")] * 257))
        os.mkdir(self.path("dir.art"))
        r = self.run_tool("one.art", "old.art", "missing.art", "dir.art", "many.art", "one.art")
        listed = [header_line("one.art", len(one), 7, 7), "0 7 1 2 24 01020304"]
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
        listed = [header_line("b.art", len(other), 9, 9), "0 9 1 1 24 01020304"]
        whole = [header_line("a.art", len(data), 0, 1), "0 0 2 3 32 01020304", "1 1 4 1 38 01020305"]
        for offset in (12, 16, 22, 31, 32):
            with self.subTest(listing_read_fault=offset):
                r = self.run_with_faults({"TOOLS_FAULT_READ": "a.art:%d" % offset}, "a.art", "b.art")
                if offset < 32:
                    self.assertRun(r, ["%s: a.art" % AI_ART] + listed, 1)
                else:
                    self.assertRun(r, whole + listed, 0)
        old = b"BM an older picture"
        rows = [
            ({"TOOLS_FAULT_READ": "a.art:20"}, AI_ART),
            ({"TOOLS_FAULT_READ": "a.art:38"}, AI_ART),
            ({"TOOLS_FAULT_READ": "a.art:41"}, AI_ART),
            ({"TOOLS_FAULT_SEEK": "a.art"}, AI_ART),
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
                    self.assertRun(self.run_tool(path), [line, "0 0 1 1 24 01020304"], 0)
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
        for args in ([], ["-b"], ["-b", "0", "x.bmp"], ["-b", "0", "x.bmp", "t.art", "p.dat", "more"]):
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
            (["0", "p.bmp", "t.art", "missing.dat"], AI_PALETTE),
            (["0", "p.bmp", "t.art", "dir"], AI_PALETTE),
            (["0", "p.bmp", "missing.art", "pal.dat"], AI_ART),
            (["0", "p.bmp", "dir", "pal.dat"], AI_ART),
            (["0", "p.bmp", "v2.art", "pal.dat"], AI_VERSION),
            (["0", "p.bmp", "many.art", "pal.dat"], AI_MANY),
            (["4", "p.bmp", "t.art", "pal.dat"], AI_RANGE),
            (["-1", "p.bmp", "t.art", "pal.dat"], AI_RANGE),
            (["1", "p.bmp", "t.art", "pal.dat"], AI_EMPTY),
            (["2", "p.bmp", "t.art", "pal.dat"], AI_NEGATIVE),
            (["0", "no/dir/p.bmp", "t.art", "pal.dat"], AI_CREATE),
            (["0", "/dev/full", "t.art", "pal.dat"], AI_WRITE),
            (["0", "p.bmp", "t.art"], AI_PALETTE),  # no palette.dat here
        ]
        for args, line in rows:
            with self.subTest(args=args):
                self.assertRun(self.run_tool("-b", *args), [line], 1)
                self.assertFalse(os.path.exists(self.path("p.bmp")))
        self.put("palette.dat", PALETTE)
        self.assertRun(self.run_tool("-b", "3", "p.bmp", "t.art"), [], 0)
        # The -2 x 2 tile moved the position back over tile 0's last 4 bytes.
        self.assertEqual(self.get("p.bmp")[1078:], b"a\0\0\0")


if __name__ == "__main__":
    ArtinfoTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
