"""Black-box tests of the four programs with the fault shim (faults.cpp)
preloaded: the pieces their reads and writes are cut into, and the flush to
the disk that comes before a new output takes the old one's place."""

import os
import sys
import unittest

import formats
import harness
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
        runs = [
            ("framenudge", ["in.md2", "out.md2", "1"], "out.md2", model),
            ("tilestack", ["t.art", "0", "2", "pal.dat", "out.vox"], "out.vox", formats.vox(2, w, h, tile, PALETTE)),
            ("artinfo", ["-b", "0", "out.bmp", "t.art", "pal.dat"], "out.bmp", formats.bmp(w, h, tile, PALETTE)),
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


if __name__ == "__main__":
    names = ("tilestack", "framenudge", "artinfo", "md2info")
    paths = [os.path.abspath(p) for p in sys.argv[1:5]]
    del sys.argv[1:5]
    harness.set_platform(paths[0])
    FaultTest.tools = dict(zip(names, paths))
    unittest.main(verbosity=2)
