"""Black-box tests of the four programs with the fault shim (faults.cpp)
preloaded: the pieces their reads and writes are cut into, and the flush to
the disk that comes before a new output takes the old one's place."""

import os
import sys
import unittest

import formats
import harness
import kvxbatch
from formats import art, md2

PALETTE = bytes((5 * i + 1) % 64 for i in range(768))
OLD = b"BM the old output, which must be replaced"


def sized_model(size):
    """A model without frames, size bytes long: it is copied unchanged."""
    head = md2([], count=0, tail=b"")
    return head + bytes((7 * i) % 251 for i in range(size - len(head)))


class FaultTest(harness.ToolTest):

    tools = {}

    def tool(self, name, *args, faults=None):
        return self.run_with_faults(faults or {}, *args, binary=self.tools[name])

    def test_pieces_of_the_largest_size(self):
        """A block past the build's largest piece is read and written
        whole, in requests of exactly that size and none larger."""
        limit = int(os.environ.get("TOOLS_MAX_IO", "0"))
        if not limit:
            self.skipTest("TOOLS_MAX_IO does not give the build's largest piece (run the tests with ctest)")
        if limit > 1 << 20:
            self.skipTest("pieces of %d bytes in this build: the big test (test_big.py) reads and writes "
                          "a model past them" % limit)
        self.requireFaultShim(self.tools["tilestack"])
        model = sized_model(2 * limit + 3)
        w, h = limit + 1, 3
        tile = bytes((3 * i + 1) % 256 for i in range(w * h))
        self.put("in.md2", model)
        self.put("t.art", art([(w, h, tile)]))
        self.put("pal.dat", PALETTE)
        # A picture is at most 4095 pixels a side: artinfo's tile is as
        # large a block in rows of that width.
        pw = min(w, 4095)
        ph = limit // pw + 2
        picture = bytes((3 * i + 1) % 256 for i in range(pw * ph))
        self.put("p.art", art([(pw, ph, picture)]))
        runs = [
            ("framenudge", ["in.md2", "out.md2", "1"], "out.md2", model),
            ("tilestack", ["t.art", "0", "2", "pal.dat", "out.vox"], "out.vox", formats.vox(2, w, h, tile, PALETTE)),
            ("artinfo", ["-b", "0", "out.bmp", "p.art", "pal.dat"], "out.bmp",
             formats.bmp(pw, ph, picture, PALETTE)),
        ]
        for name, args, out, expected in runs:
            with self.subTest(tool=name):
                r = self.tool(name, *args)
                self.assertRun(r, [], 0)
                self.assertEqual(self.get(out), expected)
                self.assertIn("fread-max %d" % limit, r.fault_log)
                self.assertIn("fwrite-max %d" % limit, r.fault_log)
        with self.subTest(tool="md2info"):
            r = self.tool("md2info", "in.md2")
            self.assertEqual(r.status, 0, r.lines)
            self.assertIn("fread-max %d" % limit, r.fault_log)

    def test_flushed_to_the_disk_before_the_rename(self):
        """Replacing an existing file, each program flushes the new content
        to the disk before the new file takes the old one's name."""
        self.requireFaultShim(self.tools["tilestack"])
        self.put("t.art", art([(2, 2, b"abcd")]))
        self.put("pal.dat", PALETTE)
        self.put("in.md2", sized_model(300))
        cube = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "cube.md2")
        with open(cube, "rb") as f:
            self.put("cube.md2", f.read())
        runs = [
            ("tilestack", ["t.art", "0", "1", "pal.dat", "out"]),
            ("framenudge", ["in.md2", "out", "1"]),
            ("artinfo", ["-b", "0", "out", "t.art", "pal.dat"]),
            ("md2info", ["-b", "0", "out", "cube.md2"]),
        ]
        flushes = {"fsync", "fdatasync", "syncfs"}
        names = {"rename", "renameat", "renameat2", "linkat"}
        for name, args in runs:
            with self.subTest(tool=name):
                self.put("out", OLD)
                r = self.tool(name, *args)
                self.assertRun(r, [], 0)
                self.assertNotEqual(self.get("out"), OLD)
                calls = [line for line in r.fault_log if line in flushes | names]
                self.assertTrue(calls and calls[0] in flushes, "flushes and namings: %s" % calls)
                self.assertTrue(names & set(calls), "no rename: %s" % calls)


class BatchFaultTest(harness.ToolTest):
    """tilekvx's batch with the fault shim: one flush for all the models
    before any is named, and a failure of a write, of the flush or of the
    art file's reads failing exactly the models it touches."""

    def setUp(self):
        super().setUp()
        self.binary = kvxbatch.require(self)
        kvxbatch.put_inputs(self.dir)
        for n in kvxbatch.NUMBERS:
            self.put("%d.kvx" % n, kvxbatch.OLD)

    def assertOld(self, numbers):
        for n in numbers:
            self.assertEqual(self.get("%d.kvx" % n), kvxbatch.OLD, n)

    def test_every_model_flushed_before_any_is_named(self):
        r = self.run_with_faults({}, *kvxbatch.args())
        self.assertRun(r, [kvxbatch.written_line(n, "%d.kvx" % n) for n in kvxbatch.NUMBERS], 0)
        calls = [line for line in r.fault_log if line in ("fsync", "fdatasync", "rename", "renameat", "linkat")]
        flushes = [c for c in calls if c in ("fsync", "fdatasync")]
        self.assertEqual(len(flushes), kvxbatch.COUNT, calls)
        self.assertEqual(calls[:len(flushes)], flushes, "a model named before the batch's flush: %s" % calls)
        for n in kvxbatch.NUMBERS:
            self.assertEqual(self.get("%d.kvx" % n), kvxbatch.model(n))

    def test_failed_flush_fails_every_model_of_the_batch(self):
        r = self.run_with_faults({"TOOLS_FAULT_FSYNC": "1"}, *kvxbatch.args("%d.kvx", "-D", "d.def"))
        self.assertRun(r, ["%d: Failure writing output file: %d.kvx" % (n, n) for n in kvxbatch.NUMBERS], 1)
        self.assertOld(kvxbatch.NUMBERS)
        self.assertFalse(os.path.exists(self.path("d.def")))
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if not n.endswith(".kvx")), ["pal.dat", "set.art"])

    def test_failed_write_fails_the_models_it_reaches(self):
        """Writes fail from a byte on: the models before it are written, the
        one it falls in and every later one fail, their old files kept."""
        sizes = [len(kvxbatch.model(n)) for n in kvxbatch.NUMBERS]
        budget = sum(sizes[:4]) + 10
        r = self.run_with_faults({"TOOLS_FAULT_WRITE": str(budget)}, *kvxbatch.args())
        numbers = list(kvxbatch.NUMBERS)
        self.assertRun(r, [kvxbatch.written_line(n, "%d.kvx" % n) for n in numbers[:4]] +
                       ["%d: Failure writing output file: %d.kvx" % (n, n) for n in numbers[4:]], 1)
        for n in numbers[:4]:
            self.assertEqual(self.get("%d.kvx" % n), kvxbatch.model(n))
        self.assertOld(numbers[4:])

    def test_failed_read_of_the_art_file(self):
        """A read error inside a tile's block fails that tile and every
        later one (each read past the place fails), and none is made from
        the bytes around it."""
        start = len(kvxbatch.ART) - sum(w * h for w, h, _ in map(kvxbatch.tile, range(kvxbatch.COUNT)))
        blocks = [w * h for w, h, _ in map(kvxbatch.tile, range(kvxbatch.COUNT))]
        offset = start + sum(blocks[:6]) + 3
        r = self.run_with_faults({"TOOLS_FAULT_READ": "set.art:%d" % offset}, *kvxbatch.args())
        numbers = list(kvxbatch.NUMBERS)
        self.assertRun(r, [kvxbatch.written_line(n, "%d.kvx" % n) for n in numbers[:6]] +
                       ["%d: Failure opening art file" % n for n in numbers[6:]], 1)
        self.assertOld(numbers[6:])

    def test_named_temporary_files_in_a_batch(self):
        """Where the file system has no unnamed files, each model of the batch
        waits under a temporary name: all written, none of those names
        left."""
        r = self.run_with_faults({"TOOLS_FAULT_NOTMPFILE": "1"}, *kvxbatch.args())
        self.assertRun(r, [kvxbatch.written_line(n, "%d.kvx" % n) for n in kvxbatch.NUMBERS], 0)
        for n in kvxbatch.NUMBERS:
            self.assertEqual(self.get("%d.kvx" % n), kvxbatch.model(n))
        self.assertEqual(len(self.listing()), kvxbatch.COUNT + 2)

if __name__ == "__main__":
    names = ("tilestack", "framenudge", "artinfo", "md2info")
    paths = [os.path.abspath(p) for p in sys.argv[1:5]]
    del sys.argv[1:5]
    harness.set_platform(paths[0])
    FaultTest.tools = dict(zip(names, paths))
    unittest.main(verbosity=2)
