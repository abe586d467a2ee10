"""The bundled samples: exactly what examples/make_examples.py writes, and
files that viewers show as they should be.

    test_examples.py EXAMPLES_DIR"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

EXAMPLES = os.path.abspath(sys.argv.pop(1))


def read(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


class ExamplesTest(unittest.TestCase):

    def test_samples_are_what_the_generator_makes(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_examples.py"), d], check=True)
            made = sorted(os.listdir(d))
            self.assertEqual(made, ["chair.vox", "cube.md2", "palette.dat", "tiles.art", "walker.md2"])
            for name in made:
                with open(os.path.join(d, name), "rb") as f:
                    self.assertEqual(f.read(), read(name), name + " differs from the generator's")

    def test_palette_colours_are_distinct_6_bit_values(self):
        pal = read("palette.dat")
        self.assertEqual(len(pal), 768)
        self.assertLessEqual(max(pal), 63)
        colours = [pal[i:i + 3] for i in range(0, 768, 3)]
        self.assertEqual(len(set(colours)), 256)

    def test_tiles(self):
        """Tile 3 is an arrow on index 255 (empty), so its model has holes;
        the others are solid and use visible, distinct colours."""
        data = read("tiles.art")
        version, _, start, end = struct.unpack_from("<4i", data)
        n = end - start + 1
        self.assertEqual((version, start, n), (1, 20, 4))
        sizes = list(zip(struct.unpack_from("<%dh" % n, data, 16), struct.unpack_from("<%dh" % n, data, 16 + 2 * n)))
        self.assertEqual(sizes, [(8, 8), (16, 4), (0, 0), (7, 9)])
        pos, blocks = 16 + 8 * n, []
        for w, h in sizes:
            blocks.append(data[pos:pos + w * h])
            pos += w * h
        self.assertEqual(pos, len(data))
        arrow = blocks[3]
        # Column by column: column 3 (the shaft) is solid, column 0 only at row 3.
        self.assertEqual(arrow[3 * 9:4 * 9], bytes([4]) * 9)
        self.assertEqual([i for i, v in enumerate(arrow[:9]) if v != 255], [3])
        self.assertIn(255, arrow)
        self.assertEqual(len(set(blocks[0])), 2)
        self.assertEqual(len(set(blocks[1])), 16)
        self.assertNotIn(255, blocks[0] + blocks[1])

    def test_models_are_complete_md2_models(self):
        """Offsets and counts agree, every index is in range, and the frames
        move: what model viewers need to load and animate them."""
        for name in ("cube.md2", "walker.md2"):
            with self.subTest(model=name):
                self.complete_md2(read(name))

    def complete_md2(self, data):
        h = struct.unpack_from("<4s16i", data)
        (ident, version, skinw, skinh, framesize, nskins, nverts, nst, ntris, nglcmds, nframes,
         ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_glcmds, ofs_end) = h
        self.assertEqual((ident, version), (b"IDP2", 8))
        self.assertEqual(ofs_end, len(data))
        self.assertEqual(framesize, 40 + 4 * nverts)
        # The sections follow one another in the file, without gaps.
        self.assertEqual([ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_glcmds, ofs_end],
                         [68, 68 + 64 * nskins, ofs_st + 4 * nst, ofs_tris + 12 * ntris,
                          ofs_frames + framesize * nframes, ofs_glcmds + 4 * nglcmds])
        self.assertGreater(min(nverts, nst, ntris, nglcmds), 0)
        self.assertGreaterEqual(nframes, 4)
        for t in range(ntris):
            v = struct.unpack_from("<6h", data, ofs_tris + 12 * t)
            self.assertTrue(all(0 <= i < nverts for i in v[:3]) and all(0 <= i < nst for i in v[3:]))
        for s in range(nst):
            self.assertTrue(all(0 <= c < w for c, w in zip(struct.unpack_from("<2h", data, ofs_st + 4 * s),
                                                          (skinw, skinh))))
        # GL commands: strips and fans of (s, t, vertex), ending with 0.
        at, drawn = ofs_glcmds, 0
        while True:
            count = struct.unpack_from("<i", data, at)[0]
            at += 4
            if count == 0:
                break
            for _ in range(abs(count)):
                s, t, v = struct.unpack_from("<ffi", data, at)
                self.assertTrue(0 <= s <= 1 and 0 <= t <= 1 and 0 <= v < nverts)
                at += 12
            drawn += abs(count) - 2
        self.assertEqual((at, drawn), (ofs_end, ntris))
        offs = {struct.unpack_from("<6f", data, ofs_frames + framesize * f) for f in range(nframes)}
        self.assertGreater(len(offs), 1, "the frames do not move")


if __name__ == "__main__":
    unittest.main(verbosity=2)
