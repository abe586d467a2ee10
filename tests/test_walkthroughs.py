"""The walkthroughs run as printed: every command of their ```sh blocks, in
order, in one shell, in a fresh folder that holds what a clone holds
(examples/) with the built programs on the PATH; a plain ``` block right
after a command block is what those commands print, line for line. Then
what the text says of the results: the game's folder holds models its
definition lines name, and the pictures show the model below the floor,
then on it.

    test_walkthroughs.py SOURCE_DIR PROGRAM_DIR PROGRAM..."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import harness

SOURCE, PROGRAM_DIR = (os.path.abspath(a) for a in sys.argv[1:3])
PROGRAMS = sys.argv[3:]
del sys.argv[1:]
EXE = ".exe" if os.path.exists(os.path.join(PROGRAM_DIR, PROGRAMS[0] + ".exe")) else ""
harness.set_platform(os.path.join(PROGRAM_DIR, PROGRAMS[0] + EXE))
DOCUMENT = "README.md"


def walkthroughs():
    """The document's walkthrough sections by title, each a list of
    (commands, printed or None)."""
    with open(os.path.join(SOURCE, DOCUMENT), encoding="utf-8") as f:
        text = f.read()
    found = {}
    for part in re.split(r"^#{2,3} ", text, flags=re.MULTILINE)[1:]:
        title, _, body = part.partition("\n")
        if not title.startswith("Walkthrough"):
            continue
        steps = []
        for lang, block in re.findall(r"^```(\w*)\n(.*?)^```$", body, re.MULTILINE | re.DOTALL):
            if lang == "sh":
                steps.append([block, None])
            elif lang == "" and steps and steps[-1][1] is None:
                steps[-1][1] = block
        found[title] = steps
    return found


def bmp_rows(path):
    """An 8-bit BMP's rows, top first, as colour triples."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM" and struct.unpack_from("<H", data, 28)[0] == 8, path
    start, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    colours = [tuple(data[54 + 4 * i:57 + 4 * i][::-1]) for i in range(256)]
    stride = (w + 3) & ~3
    return [[colours[i] for i in data[start + y * stride:start + y * stride + w]] for y in reversed(range(h))]


def below_floor(path):
    """How many of the model's pixels (its shades are greys) a picture
    shows below its red floor row."""
    rows = bmp_rows(path)
    red = [sum(1 for r, g, b in row if r > 150 and g < 80 and b < 80) for row in rows]
    floor = red.index(max(red))
    assert red[floor] > len(rows[0]) // 2, "no floor row in " + path
    return sum(1 for row in rows[floor + 1:] for r, g, b in row if r == g == b)


class WalkthroughTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.walkthroughs = walkthroughs()

    def setUp(self):
        if harness.WINDOWS:
            self.skipTest("the walkthroughs are for a POSIX shell; windows-readme.sh runs README.txt's recipes in cmd")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.top = os.path.join(tmp.name, "clone")
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(self.top, "examples"))
        self.bindir = os.path.join(tmp.name, "bin")
        os.mkdir(self.bindir)
        for program in PROGRAMS:
            # The programs by their names, through TOOL_RUNNER where set.
            with open(os.path.join(self.bindir, program), "w") as f:
                f.write('#!/bin/sh\nexec %s "$@"\n' % " ".join(
                    harness.RUNNER + ["'%s'" % os.path.join(PROGRAM_DIR, program)]))
            os.chmod(os.path.join(self.bindir, program), 0o755)
        self.out = os.path.join(tmp.name, "printed")
        os.mkdir(self.out)

    def walk(self, prefix):
        """Runs the walkthrough whose title begins so, every step in one
        shell that stops at the first command that fails."""
        titles = [t for t in self.walkthroughs if t.startswith(prefix)]
        self.assertEqual(len(titles), 1, "walkthroughs: %r" % list(self.walkthroughs))
        steps = self.walkthroughs[titles[0]]
        self.assertGreaterEqual(len(steps), 4)
        script = "set -e\n" + "".join('{\n%s} > "$WALK_OUT/%d"\n' % (commands, i)
                                      for i, (commands, _) in enumerate(steps))
        r = subprocess.run(["sh", "-c", script], cwd=self.top, capture_output=True,
                           env=dict(harness.ENV, WALK_OUT=self.out,
                                    PATH=self.bindir + os.pathsep + os.environ["PATH"]))
        ran = len(os.listdir(self.out))
        if (r.returncode, r.stderr) != (0, b""):
            with open(os.path.join(self.out, str(ran - 1)), encoding="utf-8", errors="replace") as f:
                self.fail("status %d in step %d:\n%sprinting:\n%s%s" % (r.returncode, ran - 1, steps[ran - 1][0],
                                                                      f.read(), r.stderr.decode(errors="replace")))
        for i, (commands, printed) in enumerate(steps):
            if printed is not None:
                with self.subTest(step=commands), open(os.path.join(self.out, str(i)), encoding="utf-8") as f:
                    self.assertEqual(f.read().split("\n"), printed.split("\n"))

    def test_art_set_to_the_game(self):
        self.walk("Walkthrough: from an art set")
        # The tile drawn by its number is tile 23, the 7 x 9 arrow.
        rows = bmp_rows(os.path.join(self.top, "mod", "arrow.bmp"))
        self.assertEqual((len(rows[0]), len(rows)), (7, 9))
        game = os.path.join(self.top, "game")
        with open(os.path.join(game, "voxels.def"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 3)
        for line in lines:
            with self.subTest(line=line):
                m = re.fullmatch(r'voxel "([^"]+)" \{ tile (\d+) \}', line)
                self.assertIsNotNone(m)
                # A KVX model where the line says, relative to the file's
                # folder: its sizes and its bytes add up.
                with open(os.path.join(game, m.group(1)), "rb") as f:
                    kvx = f.read()
                numbytes, xsiz, ysiz, zsiz = struct.unpack_from("<4i", kvx)
                self.assertEqual(len(kvx), 4 + numbytes + 768)
                self.assertEqual(xsiz, 8)
                self.assertGreater(min(ysiz, zsiz), 0)

    def test_model_to_the_floor(self):
        self.walk("Walkthrough: from an MD2 model")
        models = os.path.join(self.top, "models")
        self.assertGreater(below_floor(os.path.join(models, "before.bmp")), 0)
        self.assertEqual(below_floor(os.path.join(models, "after.bmp")), 0)
        for frame in range(4, 8):
            bmp_rows(os.path.join(models, "death%d.bmp" % frame))
        with open(os.path.join(models, "walker-floor.md2"), "rb") as a, \
                open(os.path.join(self.top, "game", "walker.md2"), "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
