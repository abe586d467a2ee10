"""A set of tiles for tilekvx, the one program that writes its outputs as a
batch (each model pended, the batch flushed to the disk once, then each
named), for the suites of the output layer: test_outputs.py, test_paths.py
and test_faults.py.

CTest names the binary in TOOLS_TILEKVX."""

import os
import tempfile

import harness
from formats import art

PALETTE = bytes((3 * i + 2) % 64 for i in range(768))
OLD = b"an earlier model of this name, which must survive whole"

# Tiles FIRST to FIRST + COUNT - 1, growing, so that a file size limit or a
# full disk cuts some models and not others.
FIRST, COUNT = 10, 12
NUMBERS = range(FIRST, FIRST + COUNT)
TILES = "%d-%d" % (FIRST, FIRST + COUNT - 1)


def tile(k):
    w, h = 1 + 3 * k, 2 + 2 * k
    return w, h, bytes(255 if (y + z + k) % 5 == 0 else (7 * y + z + k) % 250 for y in range(w) for z in range(h))


ART = art([tile(k) for k in range(COUNT)], start=FIRST)

# A model of 16.5 MB, for a run that takes long enough to be stopped while
# it writes: 256 slices of a tile whose rows alternate colour and hole, each
# slice 64512 bytes of slabs.
BIG_TILE = 5
BIG_ART = art([(256, 126, bytes(255 if z % 2 else 9 for _ in range(256) for z in range(126)))], start=BIG_TILE)


def binary():
    path = os.environ.get("TOOLS_TILEKVX")
    return os.path.abspath(path) if path and os.path.isfile(path) else None


def require(test):
    """tilekvx's path, or the test skipped where it is not built."""
    why = missing()
    if why:
        test.skipTest(why)
    return binary()


def missing():
    """Why tilekvx cannot be run here, or None."""
    return None if binary() else "TOOLS_TILEKVX names no tilekvx binary (run the tests with ctest)"


def put_inputs(directory):
    for name, data in (("set.art", ART), ("pal.dat", PALETTE)):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def args(pattern="%d.kvx", *extra):
    return ["-p", "pal.dat", "-d", "3", "-o", pattern, *extra, TILES, "set.art"]


_plain = None


def plain():
    """What a plain run writes: {tile: model bytes}, {tile: its line's text
    before the path}."""
    global _plain
    if _plain is None:
        with tempfile.TemporaryDirectory() as d:
            put_inputs(d)
            r = harness.run(binary(), args(), d)
            assert r.status == 0, r.lines
            models, texts = {}, {}
            for n, got in zip(NUMBERS, r.lines):
                texts[n] = got[:-len("%d.kvx" % n)]
                with open(os.path.join(d, "%d.kvx" % n), "rb") as f:
                    models[n] = f.read()
            _plain = models, texts
    return _plain


def model(n):
    return plain()[0][n]


def written_line(n, path):
    """The line of tile n's model written to path."""
    return plain()[1][n] + path


class OneModel:
    """tilekvx writing one model, quiet, as the output suites' tables run a
    tool: the same members as their Tool (inputs, args, expected and the
    failure lines), so that each row of a table runs through the batch."""

    name = "tilekvx"
    FAILURES = ("Could not create output file", "Failure writing output file")

    def __init__(self, binary):
        self.binary = binary
        self.out = None
        self.big = None

    def inputs(self, size):
        return {"set.art": ART, "big.art": BIG_ART, "pal.dat": PALETTE}

    def job(self, size):
        """The tile, depth and art file: a large model where a large output
        is asked for."""
        return (BIG_TILE, 256, "big.art") if size >= 1 << 20 else (FIRST + COUNT - 1, 3, "set.art")

    def args(self, out, size):
        # The line that names the output is made from the last path given.
        self.out = out
        self.tile = self.job(size)[0]
        return self.argv(out, size)

    def argv(self, out, size):
        tile, depth, source = self.job(size)
        return ["-q", "-p", "pal.dat", "-d", str(depth), "-o", out.replace("%", "%%"), str(tile), source]

    def input_name(self):
        return None

    def expected(self, files, size):
        if self.job(size)[0] != BIG_TILE:
            return [], model(FIRST + COUNT - 1)
        if self.big is None:
            with tempfile.TemporaryDirectory() as d:
                for name, data in self.inputs(size).items():
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(data)
                r = harness.run(self.binary, self.argv("m.kvx", size), d)
                assert r.status == 0, r.lines
                with open(os.path.join(d, "m.kvx"), "rb") as f:
                    self.big = f.read()
        return [], self.big

    def failed(self, lines, which):
        shown = "".join(c if c >= " " else "\\x%02x" % ord(c) for c in self.out)
        return ["%d: %s: %s" % (self.tile, self.FAILURES[which], shown)], 1

    def failed_create(self, lines):
        return self.failed(lines, 0)

    def failed_write(self, lines):
        return self.failed(lines, 1)
