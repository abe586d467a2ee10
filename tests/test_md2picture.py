"""Black-box tests of md2info's pictures (-b), read back with Pillow: which
way each view looks, the floor row, one scale for all frames, the exact
fill, the shading of any size of model, frame ranges and their refusals."""

import os
import struct
import subprocess
import sys
import unittest

import font
import harness

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

BACKGROUND, FLOOR, DIVIDER, INK, SHADES = 0, 1, 2, 3, 16

NOT_FRAME = "Frame must be a number or <first>-<last>"
PATTERN = "Picture name needs one %d for a range of frames"
RANGE = "Frame out of range in model"
NO_FRAMES = "Model has no frames"
FINITE = "Frame lies at no finite place: no picture written"
IS_MODEL = "Picture file is the model: no picture written"
NOT_BMP = "Picture file exists and is not a BMP: no picture written"


MODEL_MASK = bytes(1 if i >= SHADES else 0 for i in range(256))


def model(frames, triangles, vertices=None):
    """An MD2 file: frames is a list of (scale, translate, name, packed
    vertices as (x, y, z) bytes)."""
    vertices = len(frames[0][3]) if frames and vertices is None else vertices or 0
    framesize = 40 + 4 * vertices
    tris = b"".join(struct.pack("<6H", a, b, c, 0, 0, 0) for a, b, c in triangles)
    body = b""
    for scale, translate, name, packed in frames:
        rec = struct.pack("<6f", *scale, *translate) + name.ljust(16, b"\0")
        rec += b"".join(bytes([x, y, z, 0]) for x, y, z in packed)
        body += rec.ljust(framesize, b"\0")
    head = struct.pack("<4s16i", b"IDP2", 8, 64, 64, framesize, 0, vertices, 0, len(triangles), 0,
                       len(frames), 68, 68, 68, 68 + len(tris), 0, 68 + len(tris) + len(body))
    return head + tris + body


def boxes(*extents):
    """Packed vertices and triangles of axis-aligned boxes, each given as
    (x0, x1, y0, y1, z0, z1); every face two triangles, split along a
    diagonal."""
    packed, tris = [], []
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    for x0, x1, y0, y1, z0, z1 in extents:
        base = len(packed)
        packed += [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
        for a, b, c, d in faces:
            tris += [(base + a, base + b, base + c), (base + a, base + c, base + d)]
    return packed, tris


def frame(packed, name=b"f", scale=(1.0, 1.0, 1.0), translate=(0.0, 0.0, 0.0)):
    return (scale, translate, name, packed)


def decoder():
    """A Python with Pillow: this one, or the system's."""
    for exe in (sys.executable, "/usr/bin/python3"):
        if exe and os.path.exists(exe) and \
                subprocess.run([exe, "-c", "import PIL"], capture_output=True).returncode == 0:
            return exe
    return None


DECODE = """
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    pal = im.getpalette()[:16 * 3]
    print(im.size[0], im.size[1], im.mode, bytes(pal).hex(), im.tobytes().hex())
"""


class Picture:
    """A picture as Pillow reads it: palette indices row by row from the
    top, the view columns either side of the divider, and the floor row."""

    def __init__(self, w, h, mode, palette, pixels):
        self.w, self.h, self.mode = w, h, mode
        self.palette = [tuple(palette[3 * i:3 * i + 3]) for i in range(16)]
        self.rows = [pixels[y * w:(y + 1) * w] for y in range(h)]
        floors = [y for y, r in enumerate(self.rows) if r == bytes([FLOOR]) * w]
        self.floor = floors[0] if len(floors) == 1 else None
        # The divider is the one column of its colour.
        columns = {r.find(DIVIDER) for r in self.rows} - {-1}
        self.divider = columns.pop() if len(columns) == 1 else None
        # The views' rows: where the divider runs.
        runs = [y for y, r in enumerate(self.rows) if r[self.divider] in (DIVIDER, FLOOR)]
        self.top, self.bottom = runs[0], runs[-1] + 1

    def model(self, view):
        """The model's pixels in a view: {(x, y): index}."""
        cols = range(0, self.divider) if view == 0 else range(self.divider + 1, self.w)
        return {(x, y): self.rows[y][x] for y in range(self.h) for x in cols if self.rows[y][x] >= SHADES}

    def box(self, view):
        """Columns and rows the model covers in a view: x0, x1, y0, y1,
        the ends excluded."""
        a, b = (0, self.divider) if view == 0 else (self.divider + 1, self.w)
        x0, x1, ys = self.w, 0, []
        for y, r in enumerate(self.rows):
            seg = r[a:b].translate(MODEL_MASK)
            first = seg.find(1)
            if first >= 0:
                ys.append(y)
                x0, x1 = min(x0, a + first), max(x1, a + seg.rfind(1) + 1)
        return x0, x1, ys[0], ys[-1] + 1

    def below_labels(self):
        return b"".join(self.rows[self.top:])


class Md2PictureTest(harness.ToolTest):

    @classmethod
    def setUpClass(cls):
        cls.python = decoder()

    def pictures(self, *names):
        if not self.python:
            self.skipTest("no Python with Pillow to read the pictures back (Debian package python3-pil)")
        r = subprocess.run([self.python, "-c", DECODE] + [self.path(n) for n in names],
                           capture_output=True, text=True, check=True)
        out = []
        for line in r.stdout.splitlines():
            w, h, mode, pal, pixels = line.split(" ")
            out.append(Picture(int(w), int(h), mode, bytes.fromhex(pal), bytes.fromhex(pixels)))
        self.assertEqual(len(out), len(names))
        return out

    def draw(self, data, frame_text="0", name="p.bmp"):
        self.put("m.md2", data)
        self.assertRun(self.run_tool("-b", frame_text, name, "m.md2"), [], 0)
        return self.pictures(name)[0]

    def test_each_view_looks_from_its_side(self):
        """An L: a post with a foot towards +x at the bottom and an arm
        towards +y at the top. Seen from -y (x to the right) the foot points
        right and the arm hides behind the post; seen from +x (y to the
        right) the arm points right and the foot is behind the post. Every
        box is whole model units, so the fill is exact to the pixel."""
        packed, tris = boxes((0, 2, 0, 2, 0, 10), (2, 8, 0, 2, 0, 2), (0, 2, 2, 6, 8, 10))
        pic = self.draw(model([frame(packed)], tris))
        self.assertEqual(pic.mode, "P")
        self.assertTrue(400 <= max(pic.w, pic.h) <= 512, (pic.w, pic.h))
        for view, (width, area) in enumerate(((8, 2 * 10 + 6 * 2), (6, 2 * 10 + 4 * 2))):
            with self.subTest(view=view):
                x0, x1, y0, y1 = pic.box(view)
                s = (y1 - y0) // 10
                self.assertEqual(((x1 - x0), (y1 - y0)), (width * s, 10 * s))
                self.assertIn(s / 2 ** (s.bit_length() - 1), (1, 1.25, 1.5, 1.75))
                self.assertEqual(y1, pic.floor)  # stands on the floor row
                # Exactly the L's area: no pinhole on a face's diagonal,
                # nothing past an edge.
                self.assertEqual(len(pic.model(view)), area * s * s)
                low_right = pic.rows[y1 - 1][x1 - 1] >= SHADES
                high_right = pic.rows[y0][x1 - 1] >= SHADES
                self.assertEqual((low_right, high_right), (True, False) if view == 0 else (False, True))

    def test_centres_on_edges(self):
        """A pixel centre on a triangle's left or top edge is drawn, one on
        its right or bottom edge is not. A post 100 units high sets the
        scale at 3.5 pixels a unit, so that a box from y 10 to 29 and z 0
        to 99 has its right edge (101.5) and top edge (346.5) on pixel
        centres: seen from +x it is 66 columns by 347 rows."""
        packed, tris = boxes((0, 100, 0, 2, 0, 100), (0, 1, 10, 29, 0, 99))
        pic = self.draw(model([frame(packed)], tris))
        x0, x1, y0, y1 = pic.box(0)
        self.assertEqual((y1 - y0) / 100, 3.5)
        front = pic.model(1)
        left = min(x for x, _ in front)
        box = [(x, y) for x, y in front if x >= left + 30]
        cols, rows = {x for x, _ in box}, {y for _, y in box}
        self.assertEqual((len(cols), len(rows), len(box)), (66, 347, 66 * 347))
        self.assertEqual((min(cols) - left, max(rows)), (35, pic.floor - 1))

    def test_the_nearer_face_hides_the_farther(self):
        """Two upright plates that overlap in one view, one in front: seen
        from +x the plate at x 10 (over y 0..4) hides the one slanting from
        (0, 2) to (4, 6) in x and y; seen from -y the plate at y 0 (over
        x 0..4) hides the one slanting from (2, 8) to (6, 4). The across
        coordinate 0..6 runs to the right in both."""
        cases = [(1, [(10, 0, 0), (10, 4, 0), (10, 4, 4), (10, 0, 4), (0, 2, 0), (4, 6, 0), (4, 6, 4), (0, 2, 4)]),
                 (0, [(0, 0, 0), (4, 0, 0), (4, 0, 4), (0, 0, 4), (2, 8, 0), (6, 4, 0), (6, 4, 4), (2, 8, 4)])]
        tris = [(0, 1, 2), (0, 2, 3), (4, 5, 6), (4, 6, 7)]
        for view, packed in cases:
            with self.subTest(view=view):
                pic = self.draw(model([frame(packed)], tris))
                px = pic.model(view)
                x0, x1, y0, y1 = pic.box(view)
                s = (x1 - x0) // 6
                row = (y0 + y1) // 2
                near_only, both, far_only = (px[(x0 + s * k + s // 2, row)] for k in (0, 3, 5))
                self.assertNotEqual(near_only, far_only)
                self.assertEqual(both, near_only)

    def test_floor_row_and_the_views_reach_it(self):
        """z = 0 is the top edge of the red floor row: a model standing on it
        ends in the row above it; one floating above it or sunk below it
        still has the floor in the picture, at its distance."""
        cases = [("standing", 0.0, 0), ("floating", 20.0, 20), ("sunk", -50.0, -50), ("across", -5.0, -5)]
        for name, z, lowest in cases:
            with self.subTest(case=name):
                packed, tris = boxes((0, 4, 0, 4, 0, 10))
                pic = self.draw(model([frame(packed, translate=(0.0, 0.0, z))], tris))
                self.assertIsNotNone(pic.floor)
                self.assertTrue(400 <= max(pic.w, pic.h) <= 512, (pic.w, pic.h))
                self.assertEqual(pic.palette[FLOOR], (230, 40, 40))
                self.assertNotEqual(pic.palette[FLOOR], pic.palette[BACKGROUND])
                for view in (0, 1):
                    x0, x1, y0, y1 = pic.box(view)
                    s = (y1 - y0) // 10
                    self.assertEqual((y1 - y0), 10 * s)
                    self.assertIn(s / 2 ** (s.bit_length() - 1), (1, 1.25, 1.5, 1.75))
                    # The model's lowest row ends at z = lowest; the floor
                    # row lies just below z = 0 (over the model if sunk).
                    self.assertEqual(pic.floor - y1, lowest * s)
                    self.assertTrue(pic.top <= y0 and y1 <= pic.bottom)
                    if lowest >= 0:
                        self.assertFalse([p for p in pic.model(view) if p[1] >= pic.floor])
                    # The views reach the floor and no further.
                    self.assertEqual(pic.top, min(y0, pic.floor))
                    self.assertEqual(pic.bottom, max(y1, pic.floor + 1))

    def test_every_frame_at_one_scale(self):
        """Two frames, one twice the size of the other: both pictures are one
        size, the small frame drawn at half the height, and -b 0-1 writes
        the same pictures as two single runs."""
        packed, tris = boxes((0, 10, 0, 5, 0, 20))
        frames = [frame(packed, b"big"), frame(packed, b"small", scale=(0.5, 0.5, 0.5))]
        self.put("m.md2", model(frames, tris))
        for f in (0, 1):
            self.assertRun(self.run_tool("-b", str(f), "one%d.bmp" % f, "m.md2"), [], 0)
        self.assertRun(self.run_tool("-b", "0-1", "both%d.bmp", "m.md2"), [], 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["both0.bmp", "both1.bmp", "m.md2", "one0.bmp", "one1.bmp"])
        for f in (0, 1):
            self.assertEqual(self.get("both%d.bmp" % f), self.get("one%d.bmp" % f))
        big, small = self.pictures("one0.bmp", "one1.bmp")
        self.assertEqual((big.w, big.h), (small.w, small.h))
        for view in (0, 1):
            b, s = big.box(view), small.box(view)
            self.assertEqual(b[3] - b[2], 2 * (s[3] - s[2]))
            self.assertEqual(b[1] - b[0], 2 * (s[1] - s[0]))
            self.assertEqual((b[3], s[3]), (big.floor, small.floor))

    def test_each_frame_at_its_own_scale(self):
        """One outlier frame 20 times the size of the others shrinks them
        all at one scale; with -s each frame is drawn from its own box,
        exactly as a model of that frame alone."""
        packed, tris = boxes((0, 10, 0, 5, 0, 20))
        frames = [frame(packed, b"walk1"), frame(packed, b"walk2", translate=(1.0, 0.0, 0.0)),
                  frame(packed, b"boom", scale=(20.0, 20.0, 20.0))]
        self.put("m.md2", model(frames, tris))
        self.assertRun(self.run_tool("-b", "0-2", "one%d.bmp", "m.md2"), [], 0)
        self.assertRun(self.run_tool("-b", "0-2", "-s", "own%d.bmp", "m.md2"), [], 0)
        self.put("alone.md2", model(frames[:1], tris))
        self.assertRun(self.run_tool("-b", "0", "alone.bmp", "alone.md2"), [], 0)
        self.assertEqual(self.get("own0.bmp"), self.get("alone.bmp"))
        one, own, outlier_one, outlier_own = self.pictures("one0.bmp", "own0.bmp", "one2.bmp", "own2.bmp")
        for view in (0, 1):
            small, large = one.box(view), own.box(view)
            self.assertGreaterEqual((large[3] - large[2]), 16 * (small[3] - small[2]))
            self.assertEqual(outlier_one.box(view), outlier_own.box(view))
        self.assertEqual(self.get("one2.bmp"), self.get("own2.bmp"))

    def test_label_names_the_frame(self):
        """The text above the views: the frame's line differs between frames
        with other numbers and names, the view names do not, and no label
        pixel falls in the views. The glyphs are read by the font's own
        measures, whatever its glyphs look like."""
        advance = font.ADVANCE
        packed, tris = boxes((0, 10, 0, 10, 0, 10))
        self.put("m.md2", model([frame(packed, b"a"), frame(packed, b"walk_a_long_way")], tris))
        self.assertRun(self.run_tool("-b", "0-1", "p%d.bmp", "m.md2"), [], 0)
        first, second = self.pictures("p0.bmp", "p1.bmp")
        ink = [[[x for x in range(p.w) if p.rows[y][x] == INK] for y in range(p.top)] for p in (first, second)]
        lines = [[y for y in range(first.top) if ink[i][y]] for i in (0, 1)]
        self.assertEqual(lines[0], lines[1])
        # Two lines of the font's rows: each holds a descender (",", "p", "y").
        self.assertEqual(len(lines[0]), 2 * font.ROWS)
        frame_rows, view_rows = lines[0][:font.ROWS], lines[0][font.ROWS:]
        self.assertTrue(all(max(ink[1][y]) > max(ink[0][y]) for y in frame_rows if ink[1][y]))
        self.assertEqual([ink[0][y] for y in view_rows], [ink[1][y] for y in view_rows])
        self.assertTrue([x for y in view_rows for x in ink[0][y] if x > first.divider])
        for p in (first, second):
            self.assertNotIn(INK, p.below_labels())
        # Read as glyph cells, one advance apart from the margin: a blank
        # cell where the text has a blank, and equal cells exactly where it
        # has equal characters. The frame is named as the listing names it.
        s = (first.box(0)[3] - first.box(0)[2]) // 10
        texts = [(first, lines[0][0], 8, 'frame 0 "a", %d px per unit' % s),
                 (second, lines[0][0], 8, 'frame 1 "walk_a_long_way", %d px per unit' % s),
                 (first, view_rows[0], 8, "from -y: x right"),
                 (first, view_rows[0], first.divider + 4, "from +x: y right")]
        for p, top, left, text in texts:
            with self.subTest(text=text):
                cells = [tuple(p.rows[top + r][left + advance * i:left + advance * (i + 1)]
                               for r in range(font.ROWS))
                         for i in range(len(text) + 1)]
                self.assertEqual(cells[-1], cells[text.index(" ")])  # nothing after the text
                for i, a in enumerate(text):
                    self.assertEqual(INK in b"".join(cells[i]), a != " ", (i, a))
                    # g, j, p, q and y reach below the baseline, and only they.
                    below = INK in b"".join(cells[i][font.BASELINE:])
                    self.assertEqual(below, a in "gjpqy,;", (i, a))
                    for j, b in enumerate(text):
                        self.assertEqual(cells[i] == cells[j], a == b, (a, b))

    def test_long_name_on_a_thin_model(self):
        """A frame name of all 16 bytes on a model a thousandth of a unit
        wide: the picture widens for the label, which ends a margin short
        of its right edge, whole."""
        advance = font.ADVANCE
        thin = frame([(0, 0, 0), (1, 0, 50), (0, 1, 100)], b"0123456789abcdef", scale=(0.001, 0.001, 1.0))
        pic = self.draw(model([thin], [(0, 1, 2)]))
        ink = [x for y in range(pic.top) for x in range(pic.w) if pic.rows[y][x] == INK]
        label = 'frame 0 "0123456789abcdef", '
        self.assertGreaterEqual(max(ink), 8 + advance * len(label))
        self.assertLessEqual(max(ink), pic.w - 8 - 1)

    def test_label_of_a_name_with_a_blank(self):
        """A blank or a byte other than printable ASCII in a frame's name is
        drawn as the listing prints it, '?': the label of "a b" is the label
        of "a?b"."""
        packed, tris = boxes((0, 10, 0, 10, 0, 10))
        for raw in (b"a b", b"a\tb", b"a\x80b"):
            with self.subTest(name=raw):
                self.put("m.md2", model([frame(packed, raw)], tris))
                self.put("q.md2", model([frame(packed, b"a?b")], tris))
                self.assertRun(self.run_tool("-b", "0", "m.bmp", "m.md2"), [], 0)
                self.assertRun(self.run_tool("-b", "0", "q.bmp", "q.md2"), [], 0)
                self.assertEqual(self.get("m.bmp"), self.get("q.bmp"))
                listed = self.run_tool("m.md2")
                self.assertEqual(listed.lines[1].split(" ")[1], "a?b")

    def test_shading_whatever_the_model_size(self):
        """A wedge with faces turned every way, scaled by powers of two from
        about 1e-30 to 1e30 (6e31 across): the pictures below the label are
        those at scale 1, with several shades."""
        packed = [(0, 0, 0), (40, 0, 0), (0, 30, 0), (0, 0, 50), (40, 30, 10)]
        tris = [(0, 1, 3), (0, 3, 2), (1, 4, 3), (2, 3, 4), (0, 2, 1), (1, 2, 4)]
        pic = self.draw(model([frame(packed)], tris))
        shades = {v for view in (0, 1) for v in pic.model(view).values()}
        self.assertGreaterEqual(len(shades), 3)
        for scale in (2.0 ** -100, 2.0 ** -40, 2.0 ** 34, 2.0 ** 100):
            with self.subTest(scale=scale):
                other = self.draw(model([frame(packed, scale=(scale,) * 3)], tris))
                self.assertEqual(other.below_labels(), pic.below_labels())

    def test_faces_turned_away_are_shaded_too(self):
        """Every triangle wound the other way: the same picture, every model
        pixel a shade."""
        packed, tris = boxes((0, 6, 0, 3, 0, 9))
        pic = self.draw(model([frame(packed)], tris))
        flipped = self.draw(model([frame(packed)], [(a, c, b) for a, b, c in tris]))
        self.assertEqual(b"".join(flipped.rows), b"".join(pic.rows))
        for view, width in ((0, 6), (1, 3)):
            x0, x1, y0, y1 = pic.box(view)
            s = (y1 - y0) // 9
            self.assertEqual(x1 - x0, width * s)
            inside = [pic.rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
            # Lit, the face seen from either side: above the darkest shade.
            self.assertGreater(min(inside), SHADES)

    def test_vertices_without_triangles(self):
        """A model of points: each vertex a pixel, one on z = 0 just above
        the floor row."""
        packed = [(0, 0, 0), (20, 10, 30), (10, 5, 15)]
        pic = self.draw(model([frame(packed)], []))
        for view in (0, 1):
            px = pic.model(view)
            self.assertEqual(len(px), 3)
            self.assertEqual(max(y for _, y in px), pic.floor - 1)

    def test_real_models(self):
        """Every frame of each real model in pictures of one size; the views
        reach from the highest to the lowest point of all frames; locker1
        stands on the floor, touching it, nothing below; frame 0 of slith
        and of hellpig stands below it."""
        cases = [("locker1.md2", 30, None), ("hellpig.md2", 182, 79), ("slith.md2", 198, 176)]
        for name, count, lowest in cases:
            with self.subTest(model=name):
                path = os.path.join(DATA, name)
                self.assertRun(self.run_tool("-b", "0-%d" % (count - 1), "f%d.bmp", path), [], 0)
                names = ["f%d.bmp" % f for f in range(count)]
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))
                pics = self.pictures(*names)
                self.assertEqual(len({(p.w, p.h, p.floor, p.top, p.bottom, p.divider) for p in pics}), 1)
                first = pics[0]
                self.assertIsNotNone(first.floor)
                # A tip covers its pixel only if it covers the centre: a
                # row or two of slack.
                highest = min(p.box(v)[2] for p in pics for v in (0, 1))
                self.assertTrue(first.top <= highest <= first.top + 2, (highest, first.top))
                if lowest is None:
                    for view in (0, 1):
                        self.assertEqual(first.box(view)[3], first.floor)
                else:
                    low = max(pics[lowest].box(v)[3] for v in (0, 1))
                    self.assertTrue(first.bottom - 2 <= low <= first.bottom, (low, first.bottom))
                    self.assertGreater(first.box(0)[3], first.floor + 1)
                for n in names:
                    os.remove(self.path(n))

    def test_huge_and_broken_frames(self):
        """Coordinates up to the largest floats are drawn (the sanitizer
        build would stop at an out-of-range conversion); a frame with a
        vertex at infinity or NaN is refused, and its picture is not
        written, alone or in a range."""
        packed, tris = boxes((0, 255, 0, 1, 0, 255))
        big = frame(packed, scale=(1.3e36,) * 3, translate=(-3e38, 3e38, -1e38))
        self.put("huge.md2", model([big], tris))
        self.assertRun(self.run_tool("-b", "0", "p.bmp", "huge.md2"), [], 0)
        self.assertTrue(self.pictures("p.bmp")[0].model(0))
        ok = frame(packed)
        for bad in (float("inf"), float("nan")):
            with self.subTest(bad=bad):
                self.put("bad.md2", model([ok, frame(packed, translate=(0.0, bad, 0.0)), ok], tris))
                for text in ("1", "0-2"):
                    self.assertRun(self.run_tool("-b", text, "q%d.bmp", "bad.md2"), [FINITE], 1)
                    self.assertFalse([n for n in os.listdir(self.dir) if n.startswith("q")])
                # The finite frames are drawn at the scale of the finite
                # ones, as if the broken one were not there.
                self.assertRun(self.run_tool("-b", "2", "q.bmp", "bad.md2"), [], 0)
                self.put("good.md2", model([ok, ok], tris))
                self.assertRun(self.run_tool("-b", "1", "r.bmp", "good.md2"), [], 0)
                q, r = self.pictures("q.bmp", "r.bmp")
                self.assertEqual(q.below_labels(), r.below_labels())
                os.remove(self.path("q.bmp"))

    def test_frame_arguments(self):
        """The frame is a number or a range; anything else, a range whose
        picture name lacks one %d, or frames the model lacks are refused
        before a picture is written. A single frame takes the name as it
        is, %d and all."""
        packed, tris = boxes((0, 4, 0, 4, 0, 4))
        self.put("m.md2", model([frame(packed), frame(packed), frame(packed)], tris))
        self.put("none.md2", model([], tris, vertices=8))
        self.put("empty.md2", model([frame([]), frame([])], [], vertices=0))
        self.put("notes.txt", b"notes")
        rows = [
            (["pic.bmp", "p.bmp", "m.md2"], NOT_FRAME + ": pic.bmp"),
            (["0x1", "p.bmp", "m.md2"], NOT_FRAME + ": 0x1"),
            (["", "p.bmp", "m.md2"], NOT_FRAME + ": "),
            (["1-", "p%d.bmp", "m.md2"], NOT_FRAME + ": 1-"),
            (["-1-2", "p%d.bmp", "m.md2"], NOT_FRAME + ": -1-2"),
            (["2-1", "p%d.bmp", "m.md2"], NOT_FRAME + ": 2-1"),
            (["1 ", "p.bmp", "m.md2"], NOT_FRAME + ": 1 "),
            (["0-1", "p.bmp", "m.md2"], PATTERN + ": p.bmp"),
            (["0-1", "p%d%d.bmp", "m.md2"], PATTERN + ": p%d%d.bmp"),
            (["0-1", "p%d%03d.bmp", "m.md2"], PATTERN + ": p%d%03d.bmp"),
            (["0-1", "p%s.bmp", "m.md2"], PATTERN + ": p%s.bmp"),
            (["0-1", "p%d%.bmp", "m.md2"], PATTERN + ": p%d%.bmp"),
            (["0-1", "p%%.bmp", "m.md2"], PATTERN + ": p%%.bmp"),
            (["3", "p.bmp", "m.md2"], RANGE + ": frames 0 to 2"),
            (["-1", "p.bmp", "m.md2"], RANGE + ": frames 0 to 2"),
            (["1-3", "p%d.bmp", "m.md2"], RANGE + ": frames 0 to 2"),
            (["0-99999999999999999999", "p%d.bmp", "m.md2"], RANGE + ": frames 0 to 2"),
            (["0", "p.bmp", "none.md2"], NO_FRAMES),
            (["0", "p.bmp", "empty.md2"], NO_FRAMES),
            (["0-1", "m%d", "m.md2"], NOT_BMP),
            (["1-2", "m.md%d", "m.md2"], IS_MODEL),
        ]
        os.rename(self.path("notes.txt"), self.path("m1"))
        for args, line in rows:
            with self.subTest(args=args):
                before = self.listing()
                self.assertRun(self.run_tool("-b", *args), [line], 1)
                self.assertEqual(self.listing(), before)
        self.assertEqual(self.get("m1"), b"notes")
        # The argument order slip of old: a frame written as a file name.
        self.assertRun(self.run_tool("-b", "p.bmp", "0", "m.md2"), [NOT_FRAME + ": p.bmp"], 1)
        self.assertFalse(os.path.exists(self.path("0")))
        self.assertRun(self.run_tool("-b", "1", "p%d.bmp", "m.md2"), [], 0)
        self.assertTrue(self.get("p%d.bmp").startswith(b"BM"))
        self.assertRun(self.run_tool("-b", "1-2", "r%d.bmp", "m.md2"), [], 0)
        self.assertTrue(os.path.exists(self.path("r1.bmp")) and os.path.exists(self.path("r2.bmp")))
        self.assertFalse(os.path.exists(self.path("r0.bmp")))
        # Numbers with zeros in front, and a % written as %%.
        self.assertRun(self.run_tool("-b", "1-2", "s%%%03d.bmp", "m.md2"), [], 0)
        self.assertEqual(self.get("s%001.bmp"), self.get("r1.bmp"))
        self.assertEqual(self.get("s%002.bmp"), self.get("r2.bmp"))
        # A picture that cannot be made ends a range; those before it stay.
        os.mkdir(self.path("d0"))
        os.mkdir(self.path("d2"))
        self.assertRun(self.run_tool("-b", "0-2", "d%d/p.bmp", "m.md2"), ["Could not create picture file"], 1)
        self.assertEqual((os.listdir(self.path("d0")), os.listdir(self.path("d2"))), (["p.bmp"], []))

    def test_documents_name_every_message(self):
        """The README's table and the manual page carry every line -b
        prints, and its usage line as the program prints it."""
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        with open(os.path.join(root, "man", "md2info.1"), encoding="utf-8") as f:
            page = f.read().replace("\\-", "-").replace("\\%", "")
        usage = self.run_tool("--help").lines[-1]
        self.assertTrue(usage.startswith("md2info -b "), usage)
        for line in (NOT_FRAME, PATTERN, RANGE, NO_FRAMES, FINITE, IS_MODEL, NOT_BMP, usage):
            with self.subTest(line=line):
                self.assertIn(line if line == usage else "`%s`" % line, readme)
                self.assertIn("\n" + line + "\n", page)


if __name__ == "__main__":
    Md2PictureTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
