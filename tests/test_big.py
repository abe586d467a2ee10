"""The slow tests: models of gigabytes, read and written whole. CTest runs
them as the test "big" (label big), which the suites under emulators and
sanitizers leave out."""

import os
import shutil
import subprocess
import unittest

import harness
from formats import md2


def room(test, size):
    """Skips the test unless a model of size bytes, its copy and the
    program's buffer fit on the disk and in memory."""
    free = shutil.disk_usage(test.dir).free
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_AVPHYS_PAGES")
    if free < 3 * size or memory < 2 * size:
        test.skipTest("needs %d GiB of disk and %d GiB of memory free" % (3 * size >> 30, 2 * size >> 30))


def sparse_model(path, size):
    """A model without frames, size bytes long, mostly a hole in the file."""
    with open(path, "wb") as f:
        f.write(md2([], count=0))
        f.seek(size - 6)
        f.write(b"GLCMDS")


class BigTest(harness.ToolTest):

    def test_model_over_4_gib(self):
        """Positions and lengths past 32 bits: the same bytes out, never a
        short file. The memory is there (room checked it), so the buffer
        must be had."""
        size = (4 << 30) + 200
        room(self, size)
        sparse_model(self.path("big.md2"), size)
        r = self.run_tool("big.md2", "out.md2", "1", timeout=600)
        self.assertRun(r, [], 0)
        self.assertEqual(os.path.getsize(self.path("out.md2")), size)
        self.assertEqual(subprocess.run(["cmp", self.path("big.md2"), self.path("out.md2")]).returncode, 0)

    def test_pieces_past_the_largest_size(self):
        """A model a little larger than the build's largest piece is read
        and written in requests of exactly that size, none larger."""
        limit = int(os.environ.get("TOOLS_MAX_IO", "0"))
        if not limit:
            self.skipTest("TOOLS_MAX_IO does not give the build's largest piece (run the tests with ctest)")
        self.requireFaultShim()
        size = limit + 4099
        room(self, size)
        sparse_model(self.path("big.md2"), size)
        r = self.run_with_faults({}, "big.md2", "out.md2", "1", timeout=600)
        self.assertRun(r, [], 0)
        self.assertEqual(subprocess.run(["cmp", self.path("big.md2"), self.path("out.md2")]).returncode, 0)
        self.assertIn("fread-max %d" % limit, r.fault_log)
        self.assertIn("fwrite-max %d" % limit, r.fault_log)


if __name__ == "__main__":
    BigTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
