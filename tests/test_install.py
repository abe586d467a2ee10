"""cmake --install into a staging prefix puts both programs and their manual
pages where GNUInstallDirs says, and the installed programs run.

    test_install.py BUILD_DIR EXAMPLES_DIR"""

import os
import re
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
                 "share/man/man1/tilekvx.1.gz", "share/man/man1/tilestack.1.gz", "share/man/man1/voxkvx.1.gz",
                 "share/tilestack-tools/uninstall.cmake"]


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

    def test_programs_need_the_c_library_alone(self):
        """The C++ runtime, taken in by as little as a static made at its
        first use, costs each run a millisecond to load: more than
        FRAMENUDGE takes for a whole model."""
        if harness.WINDOWS:
            self.skipTest("the Windows programs hold their runtime inside")
        readelf = shutil.which("readelf")
        if not readelf:
            self.skipTest("no readelf (Debian's binutils)")
        for name in INSTALLED:
            if not name.startswith(BINDIR + "/"):
                continue
            dynamic = subprocess.run([readelf, "-d", os.path.join(self.prefix, name)], capture_output=True,
                                     text=True, check=True).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
            if any(n.startswith("libasan") for n in needed):
                self.skipTest("a sanitizer build links the sanitizers' runtimes")
            self.assertEqual([n for n in needed if not re.match(r"(libc|libm|ld-linux.*)\.so", n)], [], name)

    def test_uninstall_removes_what_the_install_put_there(self):
        """The README's removal recipe, after cpack has made a package from
        the same build (which rewrites install_manifest.txt with the
        package's paths): every file of the install goes, and nothing else;
        a file changed since it was installed stays, and is named."""
        if harness.WINDOWS:
            self.skipTest("the Windows zip is unpacked and deleted, not installed")
        prefix = os.path.join(self.tmp.name, "again")
        os.makedirs(os.path.join(prefix, "bin"))
        with open(os.path.join(prefix, "bin", "other"), "w") as f:
            f.write("another package's program\n")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        packages = os.path.join(self.tmp.name, "packages")
        subprocess.run(["cpack", "-G", "TGZ", "-B", packages, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(prefix, "share/man/man1/artinfo.1.gz"), "wb") as f:
            f.write(b"a page edited since")
        script = os.path.join(prefix, "share", "tilestack-tools", "uninstall.cmake")
        r = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "Left %s/share/man/man1/artinfo.1.gz: changed since it was installed\n" % prefix)
        left = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files)
        self.assertEqual(left, ["bin/other", "share/man/man1/artinfo.1.gz"])
        # The project's own directories go with it; shared ones stay.
        dirs = sorted(os.path.relpath(d, prefix) for d, _, _ in os.walk(prefix))
        self.assertEqual(dirs, [".", "bin", "share", "share/doc", "share/man", "share/man/man1"])

    def test_uninstall_that_may_not_remove_fails_and_stays(self):
        """A file the run may not remove fails it, naming the file, and the
        script stays for another try: the user's bin folder made read-only,
        or, for root, the script run as another user."""
        if harness.WINDOWS:
            self.skipTest("the Windows zip is unpacked and deleted, not installed")
        prefix = os.path.join(self.tmp.name, "locked")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        os.chmod(self.tmp.name, 0o755)
        script = os.path.join(prefix, "share", "tilestack-tools", "uninstall.cmake")
        bindir = os.path.join(prefix, "bin")
        if os.getuid() == 0:
            def drop():
                os.setgid(65534)
                os.setuid(65534)
            os.chmod(os.path.join(prefix, "share", "man", "man1"), 0o777)
            os.chmod(os.path.join(prefix, "share", "doc", "tilestack-tools"), 0o777)
            os.chmod(os.path.dirname(script), 0o777)
            r = subprocess.run(["cmake", "-P", script], capture_output=True, text=True, preexec_fn=drop)
        else:
            os.chmod(bindir, 0o555)
            self.addCleanup(os.chmod, bindir, 0o755)
            r = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Could not remove %s/tilestack" % bindir, " ".join(r.stderr.split()))
        left = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files)
        self.assertEqual(left, sorted(["bin/" + p for p in os.listdir(bindir)] +
                                      ["share/tilestack-tools/uninstall.cmake"]))
        self.assertEqual(len(os.listdir(bindir)), len([f for f in INSTALLED if f.startswith("bin/")]))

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
