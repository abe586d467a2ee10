"""Black-box tests of the md2info binary: the listing, the offset to the
floor (checked by FRAMENUDGE on every real model), the picture, and models
whose counts and offsets lie."""

import os
import re
import struct
import subprocess
import unittest

import harness
from formats import f32

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
MODELS = [os.path.join(DATA, n) for n in sorted(os.listdir(DATA)) if n.endswith(".md2")] + \
    [os.path.join(EXAMPLES, "cube.md2")]

USAGE = ["md2info <model.md2>...", "md2info -z <model.md2>", "md2info -b <frame> <picture.bmp> <model.md2>"]


def model(frames, vertices=3, triangles=((0, 1, 2),), framesize=None, count=None, ofs_frames=None, ofs_tris=None):
    """An MD2 file: frames is a list of (scale, translate, name, packed
    vertices as (x, y, z) bytes)."""
    framesize = framesize if framesize is not None else 40 + 4 * vertices
    tris = b"".join(struct.pack("<6H", a, b, c, 0, 0, 0) for a, b, c in triangles)
    ofs_t = 68 if ofs_tris is None else ofs_tris
    ofs_f = 68 + len(tris) if ofs_frames is None else ofs_frames
    body = b""
    for scale, translate, name, packed in frames:
        rec = struct.pack("<6f", *scale, *translate) + name.ljust(16, b"\0")
        rec += b"".join(bytes([x, y, z, 0]) for x, y, z in packed)
        body += rec.ljust(framesize, b"\0")
    head = struct.pack("<4s16i", b"IDP2", 8, 64, 64, framesize, 0, vertices, 0, len(triangles), 0,
                       len(frames) if count is None else count, 68, 68, ofs_t, ofs_f, 0,
                       68 + len(tris) + len(body))
    return head + tris + body


def decoded(scale, translate, packed):
    """The vertices as the tool decodes them: byte times scale plus
    translation, in single precision."""
    return [[f32(f32(p[k] * f32(scale[k])) + f32(translate[k])) for k in range(3)] for p in packed]


TWO = model([((1.0, 2.0, 0.5), (-4.0, 0.0, 3.25), b"stand", [(0, 0, 0), (10, 5, 4), (3, 7, 20)]),
             ((0.25, 1.0, 1.0), (0.0, -1.5, -7.0), b"crouch", [(8, 0, 2), (0, 4, 9), (4, 4, 1)])])


class Md2infoTest(harness.ToolTest):

    def summary(self, lines):
        m = re.match(r"lowest z (\S+) in frame (\d+), frame 0 (\S+); offset to the floor (\S+)$", lines[-1])
        self.assertTrue(m, lines[-1])
        return float(m.group(1)), int(m.group(2)), float(m.group(3)), m.group(4)

    def test_listing(self):
        self.put("two.md2", TWO)
        r = self.run_tool("two.md2")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.lines[0], "md2 version 8, 2 frames, 3 vertices, 1 triangles, 0 skins 64x64, "
                                     "frame size 52, %d bytes: two.md2" % len(TWO))
        frames = [((1.0, 2.0, 0.5), (-4.0, 0.0, 3.25), [(0, 0, 0), (10, 5, 4), (3, 7, 20)]),
                  ((0.25, 1.0, 1.0), (0.0, -1.5, -7.0), [(8, 0, 2), (0, 4, 9), (4, 4, 1)])]
        for i, (name, (scale, translate, packed)) in enumerate(zip(("stand", "crouch"), frames)):
            v = decoded(scale, translate, packed)
            lo = [min(p[k] for p in v) for k in range(3)]
            hi = [max(p[k] for p in v) for k in range(3)]
            self.assertEqual(r.lines[1 + i], "%d %s " % (i, name) + " ".join("%f" % x for x in lo + hi))
        self.assertEqual(r.lines[3], "lowest z -6.000000 in frame 1, frame 0 3.250000; offset to the floor 6")
        self.assertEqual(len(r.lines), 4)
        self.assertRun(self.run_tool("-z", "two.md2"), ["6"], 0)

    def test_the_real_models(self):
        """Frame 0 of slith stands with its feet at -24.22, and its lowest
        point of all is -27.0 in frame 176."""
        r = self.run_tool(os.path.join(DATA, "slith.md2"))
        self.assertEqual(r.status, 0)
        self.assertEqual(len(r.lines), 1 + 198 + 1)
        self.assertEqual(self.summary(r.lines)[:3], (-27.003817, 176, -24.220606))
        self.assertTrue(r.lines[1].startswith("0 frame0 "), r.lines[1])

    def test_offset_puts_every_model_on_the_floor(self):
        """FRAMENUDGE by md2info -z: the lowest point over all frames is at
        0, within single-precision rounding; a model already there gets 0,
        which FRAMENUDGE refuses, writing nothing."""
        framenudge = os.path.join(os.path.dirname(self.binary), "FRAMENUDGE" + (".exe" if harness.WINDOWS else ""))
        for path in MODELS:
            with self.subTest(model=os.path.basename(path)):
                z = self.run_tool("-z", path)
                self.assertEqual(z.status, 0)
                offset = z.lines[0]
                if offset == "0":
                    r = harness.run(framenudge, [path, "out.md2", offset], self.dir)
                    self.assertEqual((r.lines, r.status), (["Error: offset of zero"], 3))
                    self.assertFalse(os.path.exists(self.path("out.md2")))
                    continue
                r = harness.run(framenudge, [path, "out.md2", offset], self.dir)
                self.assertEqual(r.status, 0)
                after = self.run_tool("out.md2")
                low = self.summary(after.lines)[0]
                self.assertLessEqual(abs(low), 1e-4 * max(1.0, abs(float(offset))))
                os.remove(self.path("out.md2"))

    def test_failures_are_lines_and_the_listing_goes_on(self):
        good = TWO
        cases = {
            "missing.md2": None,
            "text.md2": b"not a model at all, not even 68 bytes",
            "version.md2": good[:4] + struct.pack("<i", 7) + good[8:],
            "frames.md2": model([((1, 1, 1), (0, 0, 0), b"a", [(0, 0, 0)] * 3)], count=1000),
            "small.md2": model([((1, 1, 1), (0, 0, 0), b"a", [(0, 0, 0)] * 3)], framesize=44),
            "negative.md2": model([((1, 1, 1), (0, 0, 0), b"a", [(0, 0, 0)] * 3)], ofs_frames=-4),
        }
        expected = {"missing.md2": "Could not open model", "text.md2": "Not an MD2 file",
                    "version.md2": "Not an MD2 file", "frames.md2": "Frames lie outside the file",
                    "small.md2": "Frame size too small for its vertices",
                    "negative.md2": "Frames lie outside the file"}
        for name, data in cases.items():
            if data is not None:
                self.put(name, data)
        self.put("good.md2", good)
        for name in cases:
            with self.subTest(model=name):
                r = self.run_tool(name, "good.md2")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.lines[0], "%s: %s" % (expected[name], name))
                self.assertTrue(r.lines[1].endswith(": good.md2"), r.lines[1])
                self.assertEqual(len(r.lines), 1 + 4)
                self.assertRun(self.run_tool("-z", name), ["%s: %s" % (expected[name], name)], 1)

    def test_picture(self):
        self.put("two.md2", TWO)
        self.assertRun(self.run_tool("-b", "1", "p.bmp", "two.md2"), [], 0)
        data = self.get("p.bmp")
        self.assertEqual(data[:2], b"BM")
        w, h = struct.unpack("<ii", data[18:26])
        self.assertEqual(max(w, h) // 16, 512 // 16)
        self.assertEqual(struct.unpack("<H", data[28:30])[0], 8)
        # The floor is a red row across the picture; the model is drawn in
        # shades at or above index 16.
        row = (w + 3) // 4 * 4
        pixels = data[1078:]
        self.assertEqual(len(pixels), row * h)
        rows = [pixels[y * row:y * row + w] for y in range(h)]
        self.assertTrue(any(r == bytes([1]) * w for r in rows))
        self.assertTrue(any(b >= 16 for b in pixels))

    def test_picture_refusals(self):
        self.put("two.md2", TWO)
        self.put("notes.txt", b"notes")
        bad = model([((1, 1, 1), (0, 0, 0), b"a", [(0, 0, 0)] * 3)], triangles=((0, 1, 7),))
        self.put("bad.md2", bad)
        self.put("nan.md2", model([((float("nan"), 1, 1), (0, 0, 0), b"a", [(1, 1, 1)] * 3)]))
        cases = [(["-b", "0", "two.md2", "two.md2"], "Picture file is the model: no picture written"),
                 (["-b", "0", "notes.txt", "two.md2"], "Picture file exists and is not a BMP: no picture written"),
                 (["-b", "2", "p.bmp", "two.md2"], "Frame out of range in model"),
                 (["-b", "-1", "p.bmp", "two.md2"], "Frame out of range in model"),
                 (["-b", "0", "p.bmp", "bad.md2"], "Triangle names a vertex the model lacks"),
                 (["-b", "0", "p.bmp", "nan.md2"], "Frame lies at no finite place: no picture written"),
                 (["-b", "0", "p.bmp", "none.md2"], "Could not open model")]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), [line], 1)
                self.assertFalse(os.path.exists(self.path("p.bmp")))
        self.assertEqual((self.get("two.md2"), self.get("notes.txt")), (TWO, b"notes"))

    def test_readme_shows_what_the_sample_prints(self):
        """The README's md2info listing of the sample, and its frame line
        of FRAMENUDGE, are lines the programs print."""
        with open(os.path.join(EXAMPLES, "..", "README.md"), encoding="utf-8") as f:
            readme = f.read().splitlines()
        with open(os.path.join(EXAMPLES, "cube.md2"), "rb") as f:
            self.put("cube.md2", f.read())
        printed = self.run_tool("cube.md2").lines
        start = readme.index(next(line for line in readme if line.startswith("md2 version 8, 8 frames")))
        shown = readme[start:readme.index("```", start)]
        self.assertEqual(shown, printed[:2] + ["..."] + printed[-1:])
        framenudge = os.path.join(os.path.dirname(self.binary), "FRAMENUDGE" + (".exe" if harness.WINDOWS else ""))
        frame = next(line for line in readme if line.startswith("frame  0 scale:"))
        self.assertEqual(harness.run(framenudge, ["cube.md2", "raised.md2", "16"], self.dir).lines[0], frame)
        slith = next(line for line in readme if line.startswith("# lowest z"))
        self.assertEqual(self.run_tool(os.path.join(DATA, "slith.md2")).lines[-1], slith[2:])

    def test_usage_help_and_version(self):
        for args in ([], ["-z"], ["-b", "0", "p.bmp"], ["-x", "a.md2"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), USAGE, 1)
        self.assertRun(self.run_tool("--help"), USAGE, 0)
        self.assertRun(self.run_tool("/?"), USAGE, 0)
        r = self.run_tool("--version")
        self.assertRun(r, r.lines, 0)
        self.assertRegex(r.lines[0], r"^md2info \d+\.\d+\.\d+$")


if __name__ == "__main__":
    Md2infoTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
