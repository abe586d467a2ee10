"""cmake --install into a staging prefix puts both programs and their manual
pages where GNUInstallDirs says, and the installed programs run.

    test_install.py BUILD_DIR EXAMPLES_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness
from formats import nudge

BUILD, EXAMPLES = (os.path.abspath(a) for a in sys.argv[1:3])
del sys.argv[1:3]
harness.set_platform(os.path.join(BUILD, "tilestack.exe" if os.path.exists(os.path.join(BUILD, "tilestack.exe"))
                                  else "tilestack"))
# Where each platform's install puts the programs, and what else it holds.
if harness.WINDOWS:
    BINDIR, EXE = "", ".exe"
    INSTALLED = ["FRAMENUDGE.exe", "LICENSE.txt", "README.txt", "artinfo.exe", "chair.vox", "cube.md2", "md2info.exe",
                 "palette.dat", "tilekvx.exe", "tiles.art", "tilestack.exe", "voxkvx.exe"]
else:
    BINDIR, EXE = "bin", ""
    INSTALLED = ["bin/FRAMENUDGE", "bin/artinfo", "bin/md2info", "bin/tilekvx", "bin/tilestack", "bin/voxkvx",
                 "share/doc/tilestack-tools/changelog.gz", "share/doc/tilestack-tools/copyright",
                 "share/man/man1/FRAMENUDGE.1.gz", "share/man/man1/artinfo.1.gz", "share/man/man1/md2info.1.gz",
                 "share/man/man1/tilekvx.1.gz", "share/man/man1/tilestack.1.gz",
                 "share/man/man1/voxkvx.1.gz"]


class InstallTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "stage")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_where_expected(self):
        found = sorted(os.path.relpath(os.path.join(d, f), self.prefix)
                       for d, _, files in os.walk(self.prefix) for f in files)
        self.assertEqual(found, INSTALLED)

    def test_installed_programs_run(self):
        work = os.path.join(self.tmp.name, "work")
        os.makedirs(work, exist_ok=True)
        for name in ("tiles.art", "palette.dat", "cube.md2", "chair.vox"):
            shutil.copy(os.path.join(EXAMPLES, name), work)
        bindir = os.path.join(self.prefix, BINDIR)
        r = harness.run(os.path.join(bindir, "tilestack" + EXE), ["tiles.art", "3", "2"], work)
        self.assertEqual((r.lines, r.status, r.stderr), ([], 0, b""))
        with open(os.path.join(work, "output.vox"), "rb") as f:
            self.assertEqual(len(f.read()), 780 + 2 * 7 * 9)
        with open(os.path.join(work, "cube.md2"), "rb") as f:
            lines, expected = nudge(f.read(), 16.0)
        r = harness.run(os.path.join(bindir, "FRAMENUDGE" + EXE), ["cube.md2", "raised.md2", "16"], work)
        self.assertEqual((r.lines, r.status, r.stderr), (lines, 0, b""))
        with open(os.path.join(work, "raised.md2"), "rb") as f:
            self.assertEqual(f.read(), expected)
        r = harness.run(os.path.join(bindir, "artinfo" + EXE), ["-b", "3", "tile.bmp", "tiles.art"], work)
        self.assertEqual((r.lines, r.status, r.stderr), ([], 0, b""))
        with open(os.path.join(work, "tile.bmp"), "rb") as f:
            self.assertEqual(f.read(2), b"BM")
        r = harness.run(os.path.join(bindir, "md2info" + EXE), ["-z", "cube.md2"], work)
        self.assertEqual((r.lines, r.status, r.stderr), (["0"], 0, b""))
        r = harness.run(os.path.join(bindir, "tilekvx" + EXE), ["-d", "4", "20-23", "tiles.art"], work)
        self.assertEqual((r.lines, r.status, r.stderr), (["20: 4x8x8, 184 voxels, 20.kvx", "21: 4x16x4, 200 voxels, 21.kvx",
                                                          "22: empty, no model", "23: 4x7x9, 102 voxels, 23.kvx"],
                                                         0, b""))
        with open(os.path.join(work, "23.kvx"), "rb") as f:
            self.assertEqual(len(f.read()), 1084)
        r = harness.run(os.path.join(bindir, "voxkvx" + EXE), ["-b", "-t", "1234", "chair.vox", "chair.kvx"], work)
        self.assertEqual((r.lines, r.status, r.stderr), (
            ["chair.kvx: 6x7x10, 92 voxels, pivot 3,3.5,10, 3 of 3 colours replaced, largest distance 5204",
             'voxel "chair.kvx" { tile 1234 }'], 0, b""))

    def test_uninstall_from_the_manifest(self):
        """The README's way to remove what cmake --install put in place."""
        if harness.WINDOWS:
            self.skipTest("the README's xargs line is for a Linux install")
        prefix = os.path.join(self.tmp.name, "again")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["sh", "-c", 'xargs rm -f < "$1"/install_manifest.txt', "sh", BUILD], check=True)
        left = [f for _, _, files in os.walk(prefix) for f in files]
        self.assertEqual(left, [])

    def test_manual_pages_render(self):
        if harness.WINDOWS:
            self.skipTest("the Windows zip has the README, not manual pages")
        if not shutil.which("man"):
            self.skipTest("no man")
        for page, text in (("tilestack.1", "Tilenum out of range in art file"),
                           ("FRAMENUDGE.1", "Error: could not open output file for writing"),
                           ("artinfo.1", "Tile is empty: no picture written"),
                           ("md2info.1", "Triangle names a vertex the model lacks"),
                           ("tilekvx.1", "Palette file is shorter than 768 bytes"),
                           ("voxkvx.1", "Palette file has a byte above 63: not a 6-bit palette")):
            with self.subTest(page=page):
                path = os.path.join(self.prefix, "share/man/man1", page + ".gz")
                r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="100"))
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn(text, " ".join(r.stdout.split()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
