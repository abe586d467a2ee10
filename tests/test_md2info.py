"""Black-box tests of the md2info binary: the listing, the offset to the
floor (checked by FRAMENUDGE on every real model), the picture, and models
whose counts and offsets lie."""

import math
import os
import re
import shlex
import struct
import subprocess
import sys
import unittest

import harness
from formats import f32, fmt

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

USAGE = ["md2info <model.md2>...", "md2info -z [-a <animation>|<frame>|<first>-<last>] [-h <height>] <model.md2>...",
         "md2info -b <frame>|<first>-<last> [-s] <picture.bmp> <model.md2>"]


def model(frames, vertices=3, triangles=((0, 1, 2),), framesize=None, count=None, ofs_frames=None, ofs_tris=None,
          skins=(), ofs_skins=None, fields=None):
    """An MD2 file: frames is a list of (scale, translate, name, packed
    vertices as (x, y, z) bytes); skins a list of 64-byte name fields
    (shorter ones padded with NULs); fields {offset: int32} overrides header
    fields."""
    framesize = framesize if framesize is not None else 40 + 4 * vertices
    skin = b"".join(name.ljust(64, b"\0") for name in skins)
    tris = b"".join(struct.pack("<6H", a, b, c, 0, 0, 0) for a, b, c in triangles)
    ofs_s = 68 if ofs_skins is None else ofs_skins
    ofs_t = 68 + len(skin) if ofs_tris is None else ofs_tris
    ofs_f = 68 + len(skin) + len(tris) if ofs_frames is None else ofs_frames
    body = b""
    for scale, translate, name, packed in frames:
        rec = struct.pack("<6f", *scale, *translate) + name.ljust(16, b"\0")
        rec += b"".join(bytes([x, y, z, 0]) for x, y, z in packed)
        body += rec.ljust(framesize, b"\0")
    head = bytearray(struct.pack("<4s16i", b"IDP2", 8, 64, 64, framesize, len(skins), vertices, 0, len(triangles), 0,
                                 len(frames) if count is None else count, ofs_s, 68, ofs_t, ofs_f, 0,
                                 68 + len(skin) + len(tris) + len(body)))
    for at, value in (fields or {}).items():
        struct.pack_into("<i", head, at, value)
    return bytes(head) + skin + tris + body


def decoded(scale, translate, packed):
    """The vertices as the tool decodes them: byte times scale plus
    translation, in single precision."""
    return [[f32(f32(p[k] * f32(scale[k])) + f32(translate[k])) for k in range(3)] for p in packed]


def box_line(i, name, scale, translate, packed):
    """A frame line: the lowest and highest of each coordinate over every
    vertex, NaN at both corners where any vertex has a NaN there."""
    v = decoded(scale, translate, packed)
    lo, hi = [], []
    for k in range(3):
        column = [p[k] for p in v]
        nan = any(math.isnan(c) for c in column)
        lo.append(math.nan if nan else min(column))
        hi.append(math.nan if nan else max(column))
    return "%d %s " % (i, name) + " ".join(fmt(x) for x in lo + hi)


def offset_text(x):
    """An offset as -z prints it: enough digits for single precision."""
    return "0" if x == 0 else "%.9g" % x


def float_key(x):
    """Floats in the order of their values, as integers (-0 below +0)."""
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    return (bits ^ 0xffffffff) if bits >> 31 else bits | 0x80000000


def key_float(k):
    bits = (k ^ 0xffffffff) if not k >> 31 else k & 0x7fffffff
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def lowest_after(frames, offset):
    """The lowest z of the frames, each (scale z, translation z, packed z
    bytes), once FRAMENUDGE has added the offset to their translations."""
    return min(f32(f32(b * f32(scale)) + f32(f32(z) + offset)) for scale, z, packed in frames for b in packed)


def least_reachable(frames, height):
    """The least lowest point at or above the height that any one
    single-precision offset gives: the offsets are searched in order, the
    lowest point never falling as the offset grows."""
    lo, hi = float_key(-3.4028234663852886e38), float_key(3.4028234663852886e38)
    while lo < hi:
        mid = (lo + hi) // 2
        if lowest_after(frames, key_float(mid)) >= height:
            hi = mid
        else:
            lo = mid + 1
    return lowest_after(frames, key_float(lo))


def random_models(rng, count, on_byte_0):
    """Small random models: a few frames of a few vertices; with on_byte_0
    each frame's lowest packed z byte is 0, as model compilers write them
    (the translation is the frame's lowest point)."""
    models = []
    for _ in range(count):
        vertices = rng.randint(1, 4)
        frames = []
        for f in range(rng.randint(1, 4)):
            scale = f32(rng.uniform(0.001, 2) * rng.choice([1, 1, 1, -1]))
            z = f32(rng.uniform(-100, 100) * 10.0 ** rng.randint(-3, 2))
            packed = [rng.randrange(256) for _ in range(vertices)]
            if on_byte_0:
                scale = abs(scale)
                packed = [b - min(packed) for b in packed]
            frames.append((scale, z, packed))
        models.append(frames)
    return models


def random_model_file(frames):
    return model([((1, 1, scale), (0, 0, z), b"f%d" % i, [(0, 0, b) for b in packed])
                  for i, (scale, z, packed) in enumerate(frames)], vertices=len(frames[0][2]), triangles=())


TWO = model([((1.0, 2.0, 0.5), (-4.0, 0.0, 3.25), b"stand", [(0, 0, 0), (10, 5, 4), (3, 7, 20)]),
             ((0.25, 1.0, 1.0), (0.0, -1.5, -7.0), b"crouch", [(8, 0, 2), (0, 4, 9), (4, 4, 1)])])

# Two runs of "stand" around one of "run"; each frame's lowest z is its
# translation's z, as its lowest packed z byte is 0.
PACKED = [(0, 0, 0), (1, 2, 3), (4, 5, 6)]
ANIM_FRAMES = [(b"stand01", -2.0), (b"stand02", -3.0), (b"stand03", -1.0), (b"run1", -5.0), (b"run2", -4.0),
               (b"stand04", -2.5)]
ANIM = model([((1, 1, 1), (0, 0, z), name, PACKED) for name, z in ANIM_FRAMES])

NAN, INF = math.nan, math.inf


class Md2infoTest(harness.ToolTest):
    nudger = None  # the FRAMENUDGE binary

    def summary(self, lines):
        m = re.match(r'lowest z (\S+) in frame (\d+) "(\S+)", frame 0 (\S+); offset to the floor (\S+): (.+)$',
                     lines[-1])
        self.assertTrue(m, lines[-1])
        return float(m.group(1)), int(m.group(2)), m.group(3), float(m.group(4)), m.group(5), m.group(6)

    def framenudge(self, *args):
        return harness.run(self.nudger, list(args), self.dir)

    def test_listing(self):
        self.put("two.md2", TWO)
        r = self.run_tool("two.md2")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.lines[0], "md2 version 8, 2 frames, 3 vertices, 1 triangles, 0 skins 64x64, "
                                     "frame size 52, %d bytes: two.md2" % len(TWO))
        frames = [((1.0, 2.0, 0.5), (-4.0, 0.0, 3.25), [(0, 0, 0), (10, 5, 4), (3, 7, 20)]),
                  ((0.25, 1.0, 1.0), (0.0, -1.5, -7.0), [(8, 0, 2), (0, 4, 9), (4, 4, 1)])]
        for i, (name, (scale, translate, packed)) in enumerate(zip(("stand", "crouch"), frames)):
            self.assertEqual(r.lines[1 + i], box_line(i, name, scale, translate, packed))
        self.assertEqual(r.lines[3:], ["animation stand frames 0-0, lowest z 3.250000 in frame 0",
                                       "animation crouch frames 1-1, lowest z -6.000000 in frame 1",
                                       'lowest z -6.000000 in frame 1 "crouch", frame 0 3.250000; '
                                       "offset to the floor 6: two.md2"])
        self.assertRun(self.run_tool("-z", "two.md2"), ["6"], 0)

    def test_frame_boxes(self):
        """Each corner is the lowest or highest coordinate over all vertices,
        for frames wholly below zero, wholly above it, across it, and with
        negative scales; vertices in any order."""
        cases = [((0.5, 0.25, 2.0), (-100.0, -50.5, -7.0), [(0, 1, 2), (4, 0, 0), (2, 8, 1)]),
                 ((1.0, 1.0, 1.0), (-300.0, -300.0, -300.0), [(255, 255, 255), (9, 200, 3)]),
                 ((-1.5, -0.125, -3.0), (10.0, 0.0, -1.0), [(7, 3, 0), (0, 250, 9), (200, 1, 4)]),
                 ((3.0, 2.0, 1.0), (1.0, 2.0, 3.0), [(5, 5, 5), (6, 1, 200), (0, 9, 7)]),
                 ((1e-3, 7.0, 0.1), (0.0078125, 1e-7, -33.26), [(0, 0, 0), (255, 255, 255), (128, 3, 77)])]
        for i, (scale, translate, packed) in enumerate(cases):
            with self.subTest(frame=i):
                self.put("f.md2", model([(scale, translate, b"f", packed)], vertices=len(packed), triangles=()))
                r = self.run_tool("f.md2")
                self.assertEqual(r.status, 0)
                self.assertEqual(r.lines[1], box_line(0, "f", scale, translate, packed))

    def test_frame_and_animation_names(self):
        """A name is its bytes up to a NUL (all 16 when it has none), the
        blank and bytes other than printable ASCII as '?', "-" when empty;
        its animation is the name without trailing digits."""
        cases = [(b"stand01", "stand01", "stand"),
                 (b"a b", "a?b", "a?b"),
                 (b"tab\t1", "tab?1", "tab?"),
                 (b"\x80x9", "?x9", "?x"),
                 (b"\x7f", "?", "?"),
                 (b"0123456789abcdef", "0123456789abcdef", "0123456789abcdef"),
                 (b"run12\0junk", "run12", "run"),
                 (b"pain", "pain", "pain"),
                 (b"x1y22", "x1y22", "x1y"),
                 (b"007", "007", "-"),
                 (b"", "-", "-")]
        for raw, name, animation in cases:
            with self.subTest(name=raw):
                self.put("n.md2", model([((1, 1, 1), (0, 0, -2), raw, PACKED)]))
                r = self.run_tool("n.md2")
                self.assertEqual(r.status, 0)
                self.assertEqual(r.lines[1].split(" ")[:2], ["0", name])
                self.assertEqual(r.lines[2], "animation %s frames 0-0, lowest z -2.000000 in frame 0" % animation)
                # In quotes, an empty name is shown as it is.
                self.assertEqual(r.lines[3], 'lowest z -2.000000 in frame 0 "%s", frame 0 -2.000000; '
                                             "offset to the floor 2: n.md2" % ("" if raw == b"" else name))
                self.assertRun(self.run_tool("-z", "-a", animation, "n.md2"), ["2"], 0)

    def test_animations(self):
        """One line per run of frames whose names differ only in trailing
        digits that count on by one; a run numbered with three or more
        digits is named with all but the last two. -a takes every frame
        of the animation, in every run."""
        cases = [([b"stand01", b"stand02", b"stand03", b"run1", b"run2", b"stand04"],
                  [("stand", 0, 2), ("run", 3, 4), ("stand", 5, 5)]),
                 ([b"frame01", b"frame02", b"frame10"], [("frame", 0, 1), ("frame", 2, 2)]),
                 ([b"pain", b"pain1", b"pain2b"], [("pain", 0, 0), ("pain", 1, 1), ("pain2b", 2, 2)]),
                 ([b"a1", b"b1", b"a2"], [("a", 0, 0), ("b", 1, 1), ("a", 2, 2)]),
                 ([b"pain103", b"pain104", b"pain201", b"pain202", b"pain301"],
                  [("pain1", 0, 1), ("pain2", 2, 3), ("pain3", 4, 4)]),
                 ([b"walk9", b"walk10", b"walk11", b"frame99", b"frame100"], [("walk", 0, 2), ("frame", 3, 4)]),
                 ([b"idle", b"idle", b"idle1", b"x007", b"x008", b"x010"],
                  [("idle", 0, 1), ("idle", 2, 2), ("x0", 3, 4), ("x0", 5, 5)]),
                 ([b"100", b"101", b"7", b"8"], [("-", 0, 1), ("-", 2, 3)]),
                 ([b"run1", b"run1", b"run3"], [("run", 0, 0), ("run", 1, 1), ("run", 2, 2)])]
        lows = [-2.0, -3.0, -1.0, -5.0, -4.0, -2.5]
        for names, runs in cases:
            with self.subTest(names=names):
                self.put("a.md2", model([((1, 1, 1), (0, 0, z), n, PACKED) for n, z in zip(names, lows)]))
                r = self.run_tool("a.md2")
                self.assertEqual(r.status, 0)
                expected = []
                for animation, first, last in runs:
                    at = min(range(first, last + 1), key=lambda f: lows[f])
                    expected.append("animation %s frames %d-%d, lowest z %s in frame %d"
                                    % (animation, first, last, fmt(lows[at]), at))
                self.assertEqual(r.lines[1 + len(names):-1], expected)
                for animation in {run[0] for run in runs}:
                    frames = [f for a, first, last in runs if a == animation for f in range(first, last + 1)]
                    self.assertRun(self.run_tool("-z", "-a", animation, "a.md2"),
                                   [offset_text(-min(lows[f] for f in frames))], 0)

    def test_the_standard_player_animations(self):
        """The frames of a player model as the games name them: every
        animation line, and -a of each name counts exactly its frames."""
        standard = [("stand", 1, 40, 2), ("run", 1, 6, 1), ("attack", 1, 8, 1), ("pain", 101, 104, 3),
                    ("pain", 201, 204, 3), ("pain", 301, 304, 3), ("jump", 1, 6, 1), ("flip", 1, 12, 2),
                    ("salute", 1, 11, 2), ("taunt", 1, 17, 2), ("wave", 1, 11, 2), ("point", 1, 12, 2),
                    ("crstnd", 1, 19, 2), ("crwalk", 1, 6, 1), ("crattak", 1, 9, 1), ("crpain", 1, 4, 1),
                    ("crdeath", 1, 5, 1), ("death", 101, 106, 3), ("death", 201, 206, 3), ("death", 301, 308, 3)]
        names, runs = [], []
        for stem, first, last, digits in standard:
            runs.append((stem + (str(first // 100) if digits >= 3 else ""), len(names), len(names) + last - first))
            names += [("%s%0*d" % (stem, digits, n)).encode() for n in range(first, last + 1)]
        self.assertEqual(len(names), 198)
        # Each frame stands lower than the one before it by a little, and
        # the last frame of each animation is its lowest.
        lows = [-float(f) / 8 for f in range(len(names))]
        self.put("player.md2", model([((1, 1, 1), (0, 0, z), n, PACKED) for n, z in zip(names, lows)]))
        r = self.run_tool("player.md2")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.lines[1 + len(names):-1],
                         ["animation %s frames %d-%d, lowest z %s in frame %d" % (a, first, last, fmt(lows[last]), last)
                          for a, first, last in runs])
        self.assertEqual([a for a, _, _ in runs][3:6], ["pain1", "pain2", "pain3"])
        for animation, first, last in runs:
            with self.subTest(animation=animation):
                self.assertRun(self.run_tool("-z", "-a", animation, "player.md2"), [offset_text(-lows[last])], 0)
        self.assertRun(self.run_tool("-z", "-a", "pain", "player.md2"), ["Model has no such animation: player.md2"], 1)

    def test_offset_choices(self):
        """-a chooses the frames that count, -h the floor height; several
        models each get their name, failures their line and status 1."""
        self.put("anim.md2", ANIM)
        self.put("two.md2", TWO)
        cases = [(["anim.md2"], ["5"], 0),
                 (["-a", "stand", "anim.md2"], ["3"], 0),
                 (["-a", "run", "anim.md2"], ["5"], 0),
                 (["-a", "0-0", "anim.md2"], ["2"], 0),
                 (["-a", "5-5", "anim.md2"], ["2.5"], 0),
                 (["-a", "1-2", "anim.md2"], ["3"], 0),
                 (["-a", "000-0005", "anim.md2"], ["5"], 0),
                 (["-a", "000000000000005-000000000000005", "anim.md2"], ["2.5"], 0),
                 (["-a", "0-99999999999", "anim.md2"], ["Frame out of range in model: frames 0 to 5: anim.md2"], 1),
                 (["-a", "5", "anim.md2"], ["2.5"], 0),
                 (["-a", "0003", "anim.md2"], ["5"], 0),
                 (["-a", "6", "anim.md2"], ["Frame out of range in model: frames 0 to 5: anim.md2"], 1),
                 (["-h", "-24", "anim.md2"], ["-19"], 0),
                 (["-h", "5", "anim.md2"], ["10"], 0),
                 (["-h", "-5", "anim.md2"], ["0"], 0),
                 (["-h", "-24", "-a", "stand", "anim.md2"], ["-21"], 0),
                 (["-a", "0-0", "-h", "2.5", "anim.md2"], ["4.5"], 0),
                 # -5 + 5.0999999 is 0.0999999, below the float 0.1: the
                 # next float lands at or above it.
                 (["-h", "0.1", "-a", "run", "anim.md2"], ["5.10000038"], 0),
                 (["-h", "1e-3", "anim.md2"], ["5.0010004"], 0),
                 (["anim.md2", "two.md2"], ["5 anim.md2", "6 two.md2"], 0),
                 (["-a", "0-0", "two.md2", "anim.md2"], ["-3.25 two.md2", "2 anim.md2"], 0),
                 (["anim.md2", "missing.md2", "two.md2"],
                  ["5 anim.md2", "Could not open model: missing.md2", "6 two.md2"], 1),
                 (["-a", "run", "anim.md2", "two.md2"], ["5 anim.md2", "Model has no such animation: two.md2"], 1),
                 (["-a", "0-5", "anim.md2"], ["5"], 0),
                 (["-a", "0-6", "anim.md2"], ["Frame out of range in model: frames 0 to 5: anim.md2"], 1),
                 (["-a", "2-3", "two.md2", "anim.md2"],
                  ["Frame out of range in model: frames 0 to 1: two.md2", "5 anim.md2"], 1),
                 (["-a", "99999999999-99999999999", "anim.md2"],
                  ["Frame out of range in model: frames 0 to 5: anim.md2"], 1),
                 (["-a", "stand01", "anim.md2"], ["Model has no such animation: anim.md2"], 1),
                 (["-a", "3-1", "anim.md2"], ["Frame range runs backwards: 3-1"], 1)]
        cases += [(["-h", h, "anim.md2"], ["Floor height is not a finite number: " + h], 1)
                  for h in ("x", "", "1x", "1,5", "inf", "-inf", "nan", "1e39", "-3.5e38")]
        for args, lines, status in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_tool("-z", *args), lines, status)

    def test_offset_usage(self):
        self.put("anim.md2", ANIM)
        for args in (["-z"], ["-z", "-a", "stand"], ["-z", "-h", "1"], ["-z", "-a", "run", "-a", "stand", "anim.md2"],
                     ["-z", "-h", "1", "-h", "2", "anim.md2"], ["-z", "-x", "anim.md2"], ["-z", "-a"],
                     ["-z", "-h", "1", "-a"], ["-a", "stand", "anim.md2"], ["-h", "1", "anim.md2"],
                     ["-z", "-b", "0", "p.bmp", "anim.md2"], ["-s", "anim.md2"], ["-z", "-s", "anim.md2"],
                     ["-z", "-z", "anim.md2"], ["-b", "0", "-b", "1", "p.bmp", "anim.md2"],
                     ["-b", "0", "p.bmp", "anim.md2", "two.md2"], ["-b", "0", "-s", "-s", "p.bmp", "anim.md2"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), USAGE, 1)

    def test_frames_at_no_finite_place(self):
        """A frame with a coordinate at infinity or NaN leaves its animation
        and the model without a lowest point, whichever place it has among
        the frames; -z refuses it, and counts the other frames when -a
        leaves it out."""
        bad = [((1, 1, NAN), (0, 0, 0), PACKED),
               ((1, 1, 1), (0, 0, INF), PACKED),
               ((1, 1, 1), (-INF, 0, 0), PACKED),
               ((NAN, 1, 1), (0, 0, 0), PACKED),
               ((1, 1, INF), (0, 0, 0), PACKED),
               ((1, 1, 3e38), (0, 0, 0), PACKED),
               ((1, 1, 3e38), (0, 0, -INF), [(0, 0, 0), (0, 0, 1), (0, 0, 2)])]
        good = ((1, 1, 1), (0, 0, -7), PACKED)
        for scale, translate, packed in bad:
            for order in ((0, 1), (1, 0)):
                with self.subTest(scale=scale, translate=translate, order=order):
                    frames = [(scale, translate, b"bad", packed), (good[0], good[1], b"good", good[2])]
                    frames = [frames[k] for k in order]
                    self.put("m.md2", model(frames))
                    r = self.run_tool("m.md2")
                    self.assertEqual(r.status, 0)
                    b, g = order.index(0), order.index(1)
                    self.assertEqual(r.lines[1 + b], box_line(b, "bad", scale, translate, packed))
                    animations = {b: "animation bad frames %d-%d, no lowest point" % (b, b),
                                  g: "animation good frames %d-%d, lowest z -7.000000 in frame %d" % (g, g, g)}
                    self.assertEqual(r.lines[3:], [animations[0], animations[1],
                                                   'frame %d "bad" lies at no finite place: no lowest point: m.md2'
                                                   % b])
                    self.assertRun(self.run_tool("-z", "m.md2"), ["Offset to the floor is not finite: m.md2"], 1)
                    self.assertRun(self.run_tool("-z", "-a", "%d-%d" % (b, b), "m.md2"),
                                   ["Offset to the floor is not finite: m.md2"], 1)
                    self.assertRun(self.run_tool("-z", "-a", "good", "m.md2"), ["7"], 0)

    def test_models_without_frames_or_vertices(self):
        """No lowest point to list, no offset to print."""
        self.put("novertices.md2", model([((1, 1, 1), (0, 0, -2), b"stand1", []), ((1, 1, 1), (0, 0, -3), b"stand2", [])],
                                         vertices=0, triangles=()))
        self.put("noframes.md2", model([], triangles=()))
        r = self.run_tool("novertices.md2", "noframes.md2")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.lines[1:5], ["0 stand1 " + " ".join(["0.000000"] * 6), "1 stand2 " + " ".join(["0.000000"] * 6),
                                        "animation stand frames 0-1, no lowest point",
                                        "no vertices: no lowest point: novertices.md2"])
        self.assertEqual(r.lines[6:], ["no vertices: no lowest point: noframes.md2"])
        self.assertTrue(r.lines[5].startswith("md2 version 8, 0 frames, 3 vertices"), r.lines[5])
        for name in ("novertices.md2", "noframes.md2"):
            with self.subTest(model=name):
                self.assertRun(self.run_tool("-z", name), ["Model has no frames: " + name], 1)
                self.assertRun(self.run_tool("-z", "-a", "stand", name), ["Model has no frames: " + name], 1)

    def test_offset_past_the_largest_float(self):
        """A finite lowest point whose offset to the floor height is past
        the largest float is refused, not printed as inf."""
        self.put("low.md2", model([((1, 1, 0), (0, 0, -3e38), b"low", PACKED)]))
        self.assertRun(self.run_tool("-z", "low.md2"), [offset_text(f32(3e38))], 0)
        self.assertRun(self.run_tool("-z", "-h", "3e38", "low.md2"), ["Offset to the floor is not finite: low.md2"], 1)
        self.assertRun(self.run_tool("-z", "-h", "-3e38", "low.md2"), ["0"], 0)
        # The same from above: no offset brings it down so far.
        self.put("high.md2", model([((1, 1, 0), (0, 0, 3e38), b"high", PACKED)]))
        self.assertRun(self.run_tool("-z", "high.md2"), [offset_text(-f32(3e38))], 0)
        self.assertRun(self.run_tool("-z", "-h", "-3e38", "high.md2"),
                       ["Offset to the floor is not finite: high.md2"], 1)

    def test_skin_names(self):
        """Each skin's 64 bytes up to a NUL, or all 64, in quotes; quotes,
        backslashes and bytes other than printable ASCII escaped."""
        skins = [(b"models/monsters/hellpig/skin.pcx", "models/monsters/hellpig/skin.pcx"),
                 (b'my "best" skin\\1.pcx', 'my \\"best\\" skin\\\\1.pcx'),
                 (b"\xff\x01tab\there\x7f", "\\xff\\x01tab\\x09here\\x7f"),
                 (b"A" * 63 + b"Z", "A" * 63 + "Z"),
                 (b"", ""),
                 (b"cut\0after the NUL", "cut")]
        self.put("s.md2", model([((1, 1, 1), (0, 0, -2), b"f", PACKED)], skins=[raw for raw, _ in skins]))
        r = self.run_tool("s.md2")
        self.assertEqual(r.status, 0)
        self.assertIn(", 6 skins 64x64, ", r.lines[0])
        self.assertEqual(r.lines[1:7], ['skin %d "%s"' % (i, text) for i, (_, text) in enumerate(skins)])
        self.assertEqual(r.lines[7].split(" ")[:2], ["0", "f"])
        self.assertEqual(len(r.lines), 1 + 6 + 1 + 1 + 1)

    def test_the_real_models(self):
        """hellpig's lowest point is in frame 79, named frame80; slith's in
        frame 176, named frame177; locker1 stands on z = 0. hellpig and
        locker1 are one animation, "frame"; slith has no frame123, so
        frame124 to frame198 are a second, named by the rule for three
        digits "frame1"."""
        cases = [("hellpig.md2", 182, (-33.264008, 79, "frame80", -22.972942, "33.2640076"),
                  ["animation frame frames 0-181, lowest z -33.264008 in frame 79"]),
                 ("slith.md2", 198, (-27.003817, 176, "frame177", -24.220606, "27.0038166"),
                  ["animation frame frames 0-122, lowest z -25.225637 in frame 90",
                   "animation frame1 frames 123-197, lowest z -27.003817 in frame 176"]),
                 ("locker1.md2", 30, (0.0, 0, "frame01", 0.0, "0"),
                  ["animation frame frames 0-29, lowest z 0.000000 in frame 0"])]
        for name, frames, summary, animations in cases:
            with self.subTest(model=name):
                path = os.path.join(DATA, name)
                r = self.run_tool(path)
                self.assertEqual(r.status, 0)
                self.assertEqual(len(r.lines), 1 + frames + len(animations) + 1)
                self.assertEqual(self.summary(r.lines), summary + (path,))
                self.assertEqual(r.lines[1 + frames:-1], animations)

    def test_floor_choices_on_the_real_models(self):
        """FRAMENUDGE by md2info -z: the lowest point of the frames chosen
        lands on the floor height, within single-precision rounding. With
        all frames counted, hellpig's standing frame 0 floats 10.29 above
        the floor; -a 0-0 stands it on it."""
        cases = [("hellpig.md2", [], 0.0, None, 10.291066),
                 ("hellpig.md2", ["-a", "0-0"], 0.0, 0, 0.0),
                 ("hellpig.md2", ["-a", "frame"], 0.0, None, 10.291066),
                 ("slith.md2", [], 0.0, None, 27.003817 - 24.220606),
                 ("slith.md2", ["-h", "-24"], -24.0, None, 27.003817 - 24.220606 - 24),
                 ("slith.md2", ["-a", "0-0", "-h", "-24"], -24.0, 0, -24.0),
                 ("locker1.md2", ["-h", "-24"], -24.0, None, -24.0),
                 (os.path.join(EXAMPLES, "cube.md2"), ["-h", "12.5"], 12.5, None, 12.5)]
        for name, args, height, frame, frame0 in cases:
            with self.subTest(model=os.path.basename(name), args=args):
                path = os.path.join(DATA, name)
                z = self.run_tool("-z", *args, path)
                self.assertEqual((z.status, len(z.lines)), (0, 1))
                r = self.framenudge(path, "out.md2", z.lines[0])
                self.assertEqual(r.status, 0)
                after = self.run_tool("out.md2").lines
                lows = [float(line.split(" ")[4]) for line in after if line[:1].isdigit()]
                low = min(lows) if frame is None else lows[frame]
                self.assertLessEqual(abs(low - height), 1e-4 * max(1.0, abs(float(z.lines[0]))))
                self.assertAlmostEqual(lows[0], frame0, delta=2e-5 * max(1.0, abs(float(z.lines[0]))))
                os.remove(self.path("out.md2"))

    def test_a_model_on_the_floor_gets_0(self):
        """FRAMENUDGE refuses the offset 0, writing nothing: the README's
        batch recipe copies such a model."""
        for path in (os.path.join(DATA, "locker1.md2"), os.path.join(EXAMPLES, "cube.md2")):
            with self.subTest(model=os.path.basename(path)):
                self.assertRun(self.run_tool("-z", path), ["0"], 0)
                r = self.framenudge(path, "out.md2", "0")
                self.assertEqual((r.lines, r.status), (["Error: offset of zero"], 3))
                self.assertFalse(os.path.exists(self.path("out.md2")))

    def test_readme_batch_recipe(self):
        """The README's loop puts every model of a folder on the floor in
        floor/, copying one that stands there already; run again on floor/
        it copies every model as it is."""
        if harness.WINDOWS:
            self.skipTest("the recipe is a POSIX shell loop, for sh, not cmd")
        with open(os.path.join(EXAMPLES, "..", "README.md"), encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## Put a model on the floor"):]
        recipe = re.search(r"```sh\n(mkdir -p floor\n.*?)```", section, re.S).group(1)
        names = ["hellpig.md2", "locker1.md2", "slith.md2", "cube.md2"]
        for name in names:
            with open(os.path.join(EXAMPLES if name == "cube.md2" else DATA, name), "rb") as f:
                self.put(name, f.read())
        env = dict(os.environ)
        bindir = os.path.dirname(self.binary)
        if harness.RUNNER:
            # The programs of another machine run through the emulator.
            bindir = self.path("bin")
            os.mkdir(bindir)
            for tool, binary in (("md2info", self.binary), ("FRAMENUDGE", self.nudger)):
                with open(os.path.join(bindir, tool), "w") as f:
                    f.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(
                        shlex.quote(a) for a in harness.command(binary, [])))
                os.chmod(os.path.join(bindir, tool), 0o755)
        env["PATH"] = os.pathsep.join([bindir, os.path.dirname(self.nudger), env["PATH"]])
        r = subprocess.run(["sh", "-e", "-c", recipe], cwd=self.dir, env=env, capture_output=True, timeout=120)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(self.path("floor"))), sorted(names))
        for name in names:
            with self.subTest(model=name):
                after = self.run_tool(os.path.join("floor", name))
                self.assertLessEqual(abs(self.summary(after.lines)[0]), 1e-4)
                if name in ("locker1.md2", "cube.md2"):
                    self.assertEqual(self.get(os.path.join("floor", name)), self.get(name))
        # Run again on its own results, the loop changes nothing: each model
        # it moved gets 0 and is copied as it is.
        r = subprocess.run(["sh", "-e", "-c", recipe], cwd=self.path("floor"), env=env, capture_output=True,
                           timeout=120)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        for name in names:
            with self.subTest(model=name, run="again"):
                self.assertEqual(self.get(os.path.join("floor", "floor", name)), self.get(os.path.join("floor", name)))

    def test_failures_are_lines_and_the_listing_goes_on(self):
        good = TWO
        one = [((1, 1, 1), (0, 0, 0), b"a", [(0, 0, 0)] * 3)]
        cases = {
            "missing.md2": (None, "Could not open model"),
            "text.md2": (b"not a model at all, not even 68 bytes", "Not an MD2 file"),
            "header.md2": (good[:60], "Not an MD2 file"),
            "version.md2": (good[:4] + struct.pack("<i", 7) + good[8:], "Not an MD2 file"),
            "frames.md2": (model(one, count=1000), "Frames lie outside the file"),
            "small.md2": (model(one, framesize=44), "Frame size too small for its vertices"),
            "tight.md2": (model(one, framesize=51), "Frame size too small for its vertices"),
            "below.md2": (model(one, framesize=49), "Frame size too small for its vertices"),
            "negative.md2": (model(one, ofs_frames=-4), "Frames lie outside the file"),
        }
        for at, field in ((20, "skins"), (24, "vertices"), (28, "texcoords"), (32, "triangles"),
                          (36, "glcommands"), (40, "frames")):
            cases["minus-%s.md2" % field] = (model(one, fields={at: -1}), "Not an MD2 file")
        for name, (data, _) in cases.items():
            if data is not None:
                self.put(name, data)
        self.put("good.md2", good)
        for name, (_, line) in cases.items():
            with self.subTest(model=name):
                r = self.run_tool(name, "good.md2")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.lines[0], "%s: %s" % (line, name))
                self.assertTrue(r.lines[1].endswith(": good.md2"), r.lines[1])
                self.assertEqual(len(r.lines), 1 + 6)
                self.assertRun(self.run_tool("-z", name), ["%s: %s" % (line, name)], 1)
                self.assertRun(self.run_tool("-z", name, "good.md2"), ["%s: %s" % (line, name), "6 good.md2"], 1)
                if line == "Not an MD2 file":
                    self.assertRun(self.run_tool("-b", "0", "p.bmp", name), [line], 1)

    def test_frame_size_of_exactly_4_bytes_a_vertex(self):
        for vertices in (1, 3, 8):
            with self.subTest(vertices=vertices):
                packed = [(v, 2 * v, 3 * v) for v in range(vertices)]
                self.put("m.md2", model([((1, 1, 1), (0, 0, -1), b"f", packed)], vertices=vertices, triangles=(),
                                        framesize=40 + 4 * vertices))
                r = self.run_tool("m.md2")
                self.assertEqual(r.status, 0)
                self.assertEqual(r.lines[1], box_line(0, "f", (1, 1, 1), (0, 0, -1), packed))

    def test_skins_outside_the_file(self):
        """The listing needs the skin names; -z does not."""
        self.put("s.md2", model([((1, 1, 1), (0, 0, -2), b"f", PACKED)], skins=[b"skin.pcx"], ofs_skins=100000))
        self.put("good.md2", TWO)
        r = self.run_tool("s.md2", "good.md2")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.lines[0], "Skins lie outside the file: s.md2")
        self.assertTrue(r.lines[-1].endswith(": good.md2"))
        self.assertRun(self.run_tool("-z", "s.md2"), ["2"], 0)
        self.put("n.md2", model([((1, 1, 1), (0, 0, -2), b"f", PACKED)], skins=[b"skin.pcx"], ofs_skins=-64))
        self.assertRun(self.run_tool("n.md2"), ["Skins lie outside the file: n.md2"], 1)

    def test_huge_file_that_is_not_a_model(self):
        """Refused from its header alone: a 1 TiB file (sparse) is no
        memory to allocate and no time to read."""
        try:
            with open(self.path("big.md2"), "wb") as f:
                f.write(b"not a model, though it is large")
                f.truncate(1 << 40)
        except OSError as e:
            self.skipTest("no sparse 1 TiB file here: %s" % e)
        self.assertRun(self.run_tool("big.md2"), ["Not an MD2 file: big.md2"], 1)
        self.assertRun(self.run_tool("-z", "big.md2"), ["Not an MD2 file: big.md2"], 1)
        # The same with a model's header whose frames lie past the end.
        with open(self.path("big.md2"), "r+b") as f:
            f.write(model([((1, 1, 1), (0, 0, 0), b"a", PACKED)], count=2048, fields={16: 1 << 30})[:68])
        self.assertRun(self.run_tool("-z", "big.md2"), ["Frames lie outside the file: big.md2"], 1)

    def test_picture(self):
        self.put("two.md2", TWO)
        self.assertRun(self.run_tool("-b", "1", "p.bmp", "two.md2"), [], 0)
        data = self.get("p.bmp")
        self.assertEqual(data[:2], b"BM")
        w, h = struct.unpack("<ii", data[18:26])
        self.assertTrue(400 <= max(w, h) <= 600, (w, h))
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
                 (["-b", "2", "p.bmp", "two.md2"], "Frame out of range in model: frames 0 to 1"),
                 (["-b", "-1", "p.bmp", "two.md2"], "Frame out of range in model: frames 0 to 1"),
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
        section = readme.index("## md2info")
        start = readme.index(next(line for line in readme[section:] if line.startswith("md2 version 8, 8 frames")))
        shown = readme[start:readme.index("```", start)]
        self.assertEqual(shown, printed[:2] + ["..."] + printed[-2:])
        framenudge = self.nudger
        frame = next(line for line in readme if line.startswith("frame  0 scale:"))
        self.assertEqual(harness.run(framenudge, ["cube.md2", "raised.md2", "16"], self.dir).lines[0], frame)
        slith = next(line for line in readme if line.startswith("# lowest z"))
        with open(os.path.join(DATA, "slith.md2"), "rb") as f:
            self.put("slith.md2", f.read())
        self.assertEqual(self.run_tool("slith.md2").lines[-1], slith[2:])

    def test_offsets_that_land(self):
        """300 random models moved by FRAMENUDGE with the offset -z prints:
        the lowest point of the chosen frames lands at or above the floor
        height, on the least value above it that any one offset reaches.
        Models as compilers write them land exactly: -z of the moved model
        prints 0. Each of the others lands exactly with one more move."""
        import random
        rng = random.Random(23)
        groups = [(random_models(rng, 100, True), [], 0.0, True),
                  (random_models(rng, 50, True), ["-a", "0-0"], 0.0, True),
                  (random_models(rng, 50, False), [], 0.0, False),
                  (random_models(rng, 50, False), ["-a", "0", "-h", "-24"], -24.0, False),
                  (random_models(rng, 50, False), ["-h", "0.1"], 0.1, False)]
        for g, (models, args, height, exact) in enumerate(groups):
            names = [self.put("g%dm%d.md2" % (g, i), random_model_file(m)) for i, m in enumerate(models)]
            with self.subTest(group=g, args=args):
                first = self.run_tool("-z", *args, *names)
                self.assertEqual(first.status, 0)
                moved = []
                for frames, name, line in zip(models, names, first.lines):
                    offset, shown = line.split(" ")
                    self.assertEqual(shown, name)
                    chosen = frames[:1] if args[:1] == ["-a"] else frames
                    low = lowest_after(chosen, f32(float(offset)))
                    self.assertGreaterEqual(low, f32(height), (name, offset))
                    self.assertEqual(low, least_reachable(chosen, f32(height)), (name, offset))
                    if offset == "0":
                        self.assertEqual(low, lowest_after(chosen, 0.0))
                        self.put("moved-" + name, self.get(name))
                    else:
                        self.assertEqual(self.framenudge(name, "moved-" + name, offset).status, 0)
                    moved.append("moved-" + name)
                second = self.run_tool("-z", *args, *moved)
                self.assertEqual(second.status, 0)
                again = [line.split(" ") for line in second.lines if not line.startswith("0 ")]
                if exact:
                    self.assertEqual(again, [])
                for offset, name in again:
                    self.assertEqual(self.framenudge(name, "again-" + name, offset).status, 0)
                    self.assertRun(self.run_tool("-z", *args, "again-" + name), ["0"], 0)

    def test_an_offset_too_coarse_to_land_exactly(self):
        """The README's case: a frame at z = 44.703655 moved to -24 by
        -68.7036514, whose floats are twice as far apart as those at 44.7:
        no one offset puts it on -24, and the nearest lands one step of
        them above. The moved model gets one more small offset, after
        which it is exactly there."""
        self.put("m.md2", model([((1, 1, 1), (0, 0, 44.703655), b"f", PACKED)]))
        self.assertRun(self.run_tool("-z", "-h", "-24", "m.md2"), ["-68.7036514"], 0)
        self.assertEqual(self.framenudge("m.md2", "once.md2", "-68.7036514").status, 0)
        self.assertEqual(lowest_after([(1, f32(44.703655), [0])], f32(-68.7036514)), -24 + 2 ** -18)
        self.assertRun(self.run_tool("-z", "-h", "-24", "once.md2"), ["-3.81469727e-06"], 0)
        self.assertEqual(self.framenudge("once.md2", "twice.md2", "-3.81469727e-06").status, 0)
        self.assertRun(self.run_tool("-z", "-h", "-24", "twice.md2"), ["0"], 0)
        self.assertEqual(self.summary(self.run_tool("twice.md2").lines)[0], -24.0)

    def test_options_anywhere(self):
        """Options stand before, between or after the models; "--" ends
        them, so that a model may be named "-h"."""
        self.put("anim.md2", ANIM)
        self.put("two.md2", TWO)
        self.put("-h", TWO)
        cases = [(["-z", "-a", "0-0", "anim.md2", "-h", "1"], ["3"], 0),
                 (["anim.md2", "-z"], ["5"], 0),
                 (["anim.md2", "-a", "run", "two.md2", "-z"], ["5 anim.md2", "Model has no such animation: two.md2"],
                  1),
                 (["-z", "--", "-h"], ["6"], 0),
                 (["-z", "anim.md2", "--", "-h", "-a"], ["5 anim.md2", "6 -h", "Could not open model: -a"], 1),
                 (["-", "-z"], ["Could not open model: -"], 1),
                 (["p.bmp", "two.md2", "-b", "0"], None, 0),
                 (["p.bmp", "-b", "1", "-s", "two.md2"], None, 0)]
        for args, lines, status in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                if lines is None:
                    self.assertRun(r, [], 0)
                    self.assertEqual(self.get("p.bmp")[:2], b"BM")
                    os.remove(self.path("p.bmp"))
                else:
                    self.assertRun(r, lines, status)
        r = self.run_tool("--", "-h")
        self.assertEqual((r.status, r.lines[0][-4:]), (0, ": -h"))

    def test_model_from_a_pipe(self):
        """A model with no length to measure is read to its end: listed,
        answered and drawn as from a file; a pipe that is no model is
        refused from its header."""
        if harness.WINDOWS:
            self.skipTest("Windows has no /dev/stdin")
        self.put("two.md2", TWO)
        listed = self.run_tool("two.md2")
        piped = self.run_tool("/dev/stdin", stdin=TWO)
        self.assertRun(piped, [line.replace("two.md2", "/dev/stdin") for line in listed.lines], 0)
        self.assertRun(self.run_tool("-z", "/dev/stdin", stdin=TWO), ["6"], 0)
        self.assertRun(self.run_tool("-z", "-a", "1", "/dev/stdin", stdin=TWO), ["6"], 0)
        self.assertRun(self.run_tool("-b", "1", "p.bmp", "/dev/stdin", stdin=TWO), [], 0)
        self.assertRun(self.run_tool("-b", "1", "q.bmp", "two.md2"), [], 0)
        self.assertEqual(self.get("p.bmp"), self.get("q.bmp"))
        # Larger than the first buffer, which then grows.
        big = model([((1, 1, 1), (0, 0, -float(i)), b"f%d" % i, PACKED) for i in range(3000)])
        self.put("big.md2", big)
        self.assertGreater(len(big), 1 << 16)
        self.assertRun(self.run_tool("-z", "/dev/stdin", stdin=big), ["2999"], 0)
        for data, line in ((b"not a model", "Not an MD2 file"), (TWO[:-1], "Frames lie outside the file"),
                           (b"", "Not an MD2 file")):
            with self.subTest(line=line):
                self.assertRun(self.run_tool("-z", "/dev/stdin", stdin=data), [line + ": /dev/stdin"], 1)

    def test_names_with_control_characters(self):
        """A model's name is printed with its control characters escaped,
        in every line that names it, so that no name can forge a line."""
        if harness.WINDOWS:
            self.skipTest("Windows file names hold no control characters")
        name = "a\nb\tc\x01.md2"
        shown = "a\\nb\\tc\\x01.md2"
        self.put(name, TWO)
        r = self.run_tool(name)
        self.assertEqual(r.status, 0)
        self.assertTrue(r.lines[0].endswith(": " + shown), r.lines[0])
        self.assertTrue(r.lines[-1].endswith(": " + shown), r.lines[-1])
        self.assertEqual(len(r.lines), 6)
        self.assertRun(self.run_tool("-z", name, "missing\n1 x.md2"),
                       ["6 " + shown, "Could not open model: missing\\n1 x.md2"], 1)
        self.assertRun(self.run_tool("-z", "-h", "1\n2", name), ["Floor height is not a finite number: 1\\n2"], 1)
        self.assertRun(self.run_tool("-b", "0\n1", "p.bmp", name),
                       ["Frame must be a number or <first>-<last>: 0\\n1"], 1)

    def test_listing_that_cannot_be_written(self):
        """A listing or an offset that does not reach its reader is a failed
        run: standard output on a full disk, or closed."""
        self.put("two.md2", TWO)
        for args in (["two.md2"], ["-z", "two.md2"], ["-z", "two.md2", "two.md2"]):
            for where in ("/dev/full", "closed"):
                with self.subTest(args=args, stdout=where):
                    if where == "closed":
                        proc = subprocess.run(harness.command(self.binary, args), cwd=self.dir, env=harness.ENV,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                              pass_fds=(), close_fds=True,
                                              preexec_fn=lambda: os.close(1))
                    else:
                        with open("/dev/full", "wb") as full:
                            proc = subprocess.run(harness.command(self.binary, args), cwd=self.dir,
                                                  env=harness.ENV, stdout=full, stderr=subprocess.PIPE)
                    self.assertEqual((proc.returncode, proc.stderr), (1, b""))
        # A reader that leaves after the first line, as `| head -1` does:
        # the run is not killed, and the listing lost is status 1.
        self.put("many.md2", model([((1, 1, 1), (0, 0, -float(i)), b"f%d" % i, PACKED) for i in range(20000)]))
        proc = subprocess.Popen(harness.command(self.binary, ["many.md2"]), cwd=self.dir, env=harness.ENV,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(proc.stdout.readline().startswith(b"md2 version 8, 20000 frames"))
        proc.stdout.close()
        self.assertEqual((proc.wait(), proc.stderr.read()), (1, b""))

    def test_boundaries(self):
        """Each count and offset at its limit and one past it."""
        one = [((1, 1, 1), (0, 0, -2), b"f", PACKED)]
        end = len(model(one))
        flat = model([((1, 1, 0), (0, 0, -2.5), b"flat", [(0, 0, 9), (4, 0, 200), (0, 4, 255)])])
        point = model([((0, 0, 0), (1, 2, 3), b"pt", [(0, 0, 0), (5, 5, 5), (9, 9, 9)])])
        thin = model([((0.001, 0.001, 1), (0, 0, 0), b"0123456789abcdef", [(0, 0, 0), (1, 0, 50), (0, 1, 100)])])
        rows = [
            ("vertex index count - 1", model(one, triangles=((0, 1, 2),)), ["-b", "0"], [], 0),
            ("vertex index = count", model(one, triangles=((0, 1, 3),)), ["-b", "0"],
             ["Triangle names a vertex the model lacks"], 1),
            # A skin table of one name, its 64 bytes the file's last ones.
            ("skins end at the end", model(one, fields={20: 1, 44: end - 64}), [], None, 0),
            ("skins one byte past", model(one, fields={20: 1, 44: end - 63}), [],
             ["Skins lie outside the file: m.md2"], 1),
            ("version 9", model(one, fields={4: 9}), [], ["Not an MD2 file: m.md2"], 1),
            ("version 9 -z", model(one, fields={4: 9}), ["-z"], ["Not an MD2 file: m.md2"], 1),
            ("flat", flat, ["-z"], ["2.5"], 0),
            ("flat picture", flat, ["-b", "0"], [], 0),
            ("flat picture at its own scale", flat, ["-b", "0", "-s"], [], 0),
            ("a point", point, ["-z"], ["-3"], 0),
            ("a point's picture", point, ["-b", "0", "-s"], [], 0),
            ("thin with a long name", thin, ["-b", "0"], [], 0),
        ]
        for label, data, args, lines, status in rows:
            with self.subTest(case=label):
                self.put("m.md2", data)
                picture = args[:1] == ["-b"]
                r = self.run_tool(*args, *(["p.bmp"] if picture else []), "m.md2")
                if lines is None:
                    self.assertEqual(r.status, status)
                    self.assertTrue(r.lines[1].startswith('skin 0 "'), r.lines[1])
                else:
                    self.assertRun(r, lines, status)
                if picture and status == 0:
                    self.assertEqual(self.get("p.bmp")[:2], b"BM")
                if os.path.exists(self.path("p.bmp")):
                    os.remove(self.path("p.bmp"))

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
    if len(sys.argv) < 2:
        sys.exit("usage: %s MD2INFO FRAMENUDGE [unittest options]" % sys.argv[0])
    Md2infoTest.nudger = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
