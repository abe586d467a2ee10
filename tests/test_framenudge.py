"""Black-box tests of the FRAMENUDGE binary."""

import math
import os
import random
import struct
import subprocess
import unittest

import harness
from formats import f32, md2, nudge

from messages import (FN_ALLOC as NO_ALLOC, FN_CREATE as NO_OUTPUT, FN_NOTMD2 as NOT_MD2, FN_OPEN as NO_INPUT,
                      FN_READ as NO_READ, FN_SAME as SAME, FN_USAGE as USAGE, FN_WRITE as NO_WRITE, FN_ZERO as ZERO)

# Real third-party models (credits and licences in data/CREDITS.md).
MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
REAL_MODELS = ["hellpig.md2", "locker1.md2", "slith.md2"]
UNTOUCHED = b"an earlier file that must survive"

FRAMES = [((1.0, 0.5, 0.25), (-12.0, 0.0, 7.5)),
          ((0.1, 2.0, 3.0), (4.0, -5.5, -0.0)),
          ((1e-3, 123456.789, 7.0), (0.0078125, 1e-7, -33.26))]
SAMPLE = md2(FRAMES)


def patched(data, at, value):
    """data with the int32 at offset at replaced."""
    return data[:at] + struct.pack("<i", value) + data[at + 4:]


def outside_offs_z(before, after):
    """Offsets of changed bytes that lie outside every walked record's offs z."""
    size, count, start = (struct.unpack_from("<i", before, o)[0] for o in (16, 40, 56))
    allowed = {start + size * i + 20 + k for i in range(count) for k in range(4)}
    changed = [i for i in range(len(before)) if before[i] != after[i]]
    assert changed, "nothing changed"
    return [i for i in changed if i not in allowed]


class FramenudgeTest(harness.ToolTest):

    def setUp(self):
        super().setUp()
        self.put("in.md2", SAMPLE)

    def assertNudged(self, name, offset_text, offset, out="out.md2"):
        """One successful run: the frame lines and the output bytes the model predicts."""
        data = self.get(name)
        lines, expected = nudge(data, offset)
        self.assertRun(self.run_tool(name, out, offset_text), lines, 0)
        self.assertEqual(self.get(out), expected)
        return lines

    def test_usage(self):
        for args in ([], ["in.md2", "out.md2"], ["in.md2", "out.md2", "1", "extra"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), [USAGE], 1)
                self.assertFalse(os.path.exists(self.path("out.md2")))

    def test_order_of_the_checks(self):
        self.put("out.md2", UNTOUCHED)
        self.assertRun(self.run_tool("in.md2", "in.md2", "0"), [SAME], 2)
        self.assertEqual(self.get("in.md2"), SAMPLE)
        self.assertRun(self.run_tool("missing.md2", "out.md2", "0"), [ZERO], 3)
        self.assertRun(self.run_tool("missing.md2", "out.md2", "1"), [NO_INPUT], 4)
        self.assertEqual(self.get("out.md2"), UNTOUCHED)

    def test_names_equal_but_for_ascii_case(self):
        self.put("Model.md2", SAMPLE)
        self.put("mODEL.MD2", UNTOUCHED)
        self.assertRun(self.run_tool("Model.md2", "mODEL.MD2", "1"), [SAME], 2)
        self.assertEqual(self.get("mODEL.MD2"), UNTOUCHED)
        # Every letter folds, the last of the alphabet too.
        self.put("az.md2", SAMPLE)
        self.assertRun(self.run_tool("az.md2", "AZ.MD2", "1"), [SAME], 2)
        # A name that merely starts with the other is another name.
        self.assertNudged("in.md2", "1", 1.0, out="in.md2.bak")

    def test_every_letter_folds_in_either_name(self):
        """Both names fold, A and Z at the ends of the alphabet included."""
        for a, b in (("z.md2", "Z.MD2"), ("Z.MD2", "z.md2"), ("a.md2", "A.md2"), ("A.md2", "a.md2"),
                     ("zZ.md2", "Zz.md2"), ("m.md2", "M.md2"), ("@[.md2", "`{.md2")):
            with self.subTest(first=a, second=b):
                self.put(a, SAMPLE)
                if not harness.WINDOWS:
                    self.put(b, UNTOUCHED)
                r = self.run_tool(a, b, "1")
                if a.lower() == b.lower():
                    self.assertRun(r, [SAME], 2)
                    if not harness.WINDOWS:
                        self.assertEqual(self.get(b), UNTOUCHED)
                else:
                    # @ [ ` { lie beside the letters: not folded.
                    self.assertRun(r, nudge(SAMPLE, 1.0)[0], 0)
                for name in set(os.listdir(self.dir)) - {"in.md2"}:
                    os.remove(self.path(name))

    def test_only_ascii_letters_fold(self):
        """\u00e4 and \u00c4 are two names to the program. Windows file names
        fold case, so there they are one file, replaced by the shifted
        model; elsewhere they are two files."""
        lines, expected = nudge(SAMPLE, 1.0)
        self.put("\u00e4.md2", SAMPLE)
        self.assertRun(self.run_tool("\u00e4.md2", "\u00c4.md2", "1"), lines, 0)
        if harness.WINDOWS:
            self.assertEqual(self.listing(), ["in.md2", "\u00e4.md2"])
            self.assertEqual(self.get("\u00e4.md2"), expected)
        else:
            self.assertEqual(self.get("\u00e4.md2"), SAMPLE)
            self.assertEqual(self.get("\u00c4.md2"), expected)

    def test_names_in_any_script(self):
        lines, expected = nudge(SAMPLE, 2.0)
        for src, dst in (("\u043c\u043e\u0434\u0435\u043b\u044c.md2", "\u65e5\u672c.md2"),
                         ("caf\u00e9 \U0001f600.md2", "\u0393\u03b5\u03b9\u03b1.md2")):
            with self.subTest(src=src, dst=dst):
                self.put(src, SAMPLE)
                self.assertRun(self.run_tool(src, dst, "2"), lines, 0)
                self.assertEqual(self.get(dst), expected)
                self.assertEqual(self.get(src), SAMPLE)

    def test_file_name_patterns(self):
        """Windows programs expand patterns themselves: *.md2 matching two
        files is two arguments, and the second, an output name that came
        from a pattern, is refused. A pattern that matches nothing stays as
        it is, here and where the shell expands patterns."""
        self.put("out.md2", UNTOUCHED)
        self.assertRun(self.run_tool("*.none", "out.md2", "1"), [NO_INPUT], 4)
        if not harness.WINDOWS:
            self.skipTest("a POSIX shell expands patterns before the program runs")
        os.remove(self.path("out.md2"))
        self.put("a.md2", SAMPLE)
        os.rename(self.path("in.md2"), self.path("b.md2"))
        lines, _ = nudge(SAMPLE, 1.5)
        self.assertRun(self.run_tool("*.md2", "1.5"), lines + [NO_OUTPUT], 7)
        self.assertEqual((self.get("a.md2"), self.get("b.md2")), (SAMPLE, SAMPLE))

    def test_offset_texts(self):
        self.put("out.md2", UNTOUCHED)
        for text in ("0", "-0", "0.0", "", "   ", "1e-46", "cm", "-0x0p+3"):
            with self.subTest(offset=text):
                self.assertRun(self.run_tool("in.md2", "out.md2", text), [ZERO], 3)
                self.assertEqual(self.get("out.md2"), UNTOUCHED)
        cases = [("2.5cm", 2.5), ("  -1.25", -1.25), ("0.1", f32(0.1)), ("1e-45", f32(1e-45)),
                 ("0x1p-3", 0.125), ("1e39", math.inf), ("-inf", -math.inf)]
        for text, offset in cases:
            with self.subTest(offset=text):
                self.assertNudged("in.md2", text, offset)

    def test_infinite_and_nan_offsets(self):
        self.assertNudged("in.md2", "1e39", math.inf)
        out = self.get("out.md2")
        self.assertTrue(all(math.isinf(struct.unpack_from("<f", out, 68 + 52 * i + 20)[0]) for i in range(3)))
        lines, expected = nudge(SAMPLE, 1.0)
        self.assertRun(self.run_tool("in.md2", "out.md2", "nan"), lines, 0)
        out = self.get("out.md2")
        self.assertEqual(len(out), len(SAMPLE))
        self.assertEqual(outside_offs_z(SAMPLE, out), [])
        self.assertTrue(all(math.isnan(struct.unpack_from("<f", out, 68 + 52 * i + 20)[0]) for i in range(3)))

    def test_not_an_md2_file(self):
        cases = {
            "version 7": md2(FRAMES, version=7),
            "identifier IDP3": md2(FRAMES, ident=b"IDP3"),
            "identifier idp2": md2(FRAMES, ident=b"idp2"),
            "empty": b"",
            "59 bytes": SAMPLE[:59],
            "56 bytes, no frame count": SAMPLE[:56],
            "58 bytes, frame count 0": md2([], count=0)[:58],
            "last record cut": SAMPLE[:68 + 52 * 2 + 23],
            "first record cut by the end": patched(SAMPLE, 56, len(SAMPLE) - 23),
            "offset past the end": patched(SAMPLE, 56, len(SAMPLE) + 100),
            "negative offset": md2(FRAMES, offset=-4),
            "huge count": md2(FRAMES, count=2**31 - 1),
            "negative frame size": md2(FRAMES, framesize=-52, count=3),
            "huge frame size": md2(FRAMES, framesize=2**31 - 1, count=2),
            "offset and size overflow 32 bits": md2(FRAMES, offset=2**31 - 1, framesize=-(2**31), count=2),
        }
        for what, data in cases.items():
            with self.subTest(what):
                self.put("bad.md2", data)
                self.put("out.md2", UNTOUCHED)
                self.assertRun(self.run_tool("bad.md2", "out.md2", "1"), [NOT_MD2], 6)
                self.assertEqual(self.get("out.md2"), UNTOUCHED)

    def test_records_exactly_at_the_end(self):
        # The last record's first 24 bytes end the file; the first record may
        # start inside the header.
        data = md2(FRAMES, tail=b"")[:68 + 52 * 2 + 24]
        self.put("tight.md2", data)
        self.assertNudged("tight.md2", "3", 3.0)
        self.put("low.md2", patched(SAMPLE, 56, 60))
        self.assertNudged("low.md2", "3", 3.0)

    def test_no_frames_copies_the_file(self):
        for count in (0, -5, -(2**31)):
            with self.subTest(count=count):
                data = md2(FRAMES, count=count, offset=10**6)
                self.put("none.md2", data)
                self.assertRun(self.run_tool("none.md2", "out.md2", "4"), [], 0)
                self.assertEqual(self.get("out.md2"), data)

    def test_overlapping_records(self):
        """Frame sizes below 24 walk records that share bytes, each read as it stands."""
        for size in (0, 4, 20, -8):
            with self.subTest(framesize=size):
                data = md2(FRAMES, framesize=size, count=5, offset=68 + 40)
                self.put("overlap.md2", data)
                self.assertNudged("overlap.md2", "1.5", 1.5)

    def test_frames_change_only_at_offs_z(self):
        rng = random.Random(7)
        frames = [((rng.uniform(0, 2), rng.uniform(0, 2), rng.uniform(0, 2)),
                   (rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-50, 50))) for _ in range(12)]
        # An odd frame size and offset put the records on unaligned addresses.
        data = md2(frames, framesize=61, offset=71)
        self.put("odd.md2", data)
        lines = self.assertNudged("odd.md2", "-2.75", -2.75)
        self.assertEqual([line[:9] for line in lines], ["frame %2d " % i for i in range(12)])
        self.assertEqual(outside_offs_z(data, self.get("out.md2")), [])

    def test_floats_print_as_printf_does(self):
        """Values where fixed-point formatting goes wrong: ties, carries, subnormals, large values."""
        rng = random.Random(11)
        values = [0.0078125, -0.0078125, 2.0**-21, 0.5e-6, 1.5e-6, 999999.9999, 0.9999995, 9.9999995,
                  2.0**32, 2.0**32 - 256, 3.4028234e38, -3.4028234e38, 1e-45, -1e-45, 1.17e-38,
                  123456789.0, 16777217.0, 0.1, -0.0, 0.0, math.inf, -math.inf, math.nan, -math.nan]
        values += [k / 2**j for j in range(1, 24) for k in (1, 3, 5)]
        values += [struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))[0] for _ in range(3000)]
        values += [f32(rng.uniform(-1e4, 1e4)) for _ in range(3000)]
        frames = [((values[i], values[i + 1], values[i + 2]), (values[i + 3], values[i + 4], 1.0))
                  for i in range(0, len(values) - 4, 5)]
        self.put("floats.md2", md2(frames))
        self.assertNudged("floats.md2", "1", 1.0)

    def test_floats_at_the_formatter_limits(self):
        """Below 2^32 the program writes the digits itself, above it the C
        library does; 10^6 times a float overflows 64 bits from about
        2^44.07. Each power of two from 2^30 to 2^48, the floats beside it
        and the last float before the next, of either sign, are written
        as "%f" writes them."""
        values = []
        for k in range(30, 49):
            p = 2.0 ** k
            values += [p, p - 2.0 ** (k - 24), p + 2.0 ** (k - 23), 2 * p - 2.0 ** (k - 23), 1.5 * p]
        values += [2.0 ** 64 / 1e6, 18446744073709.551, f32(18446744073709.551) + 2 ** 21]
        values = [f32(v) for v in values]
        values += [-v for v in values]
        values += [0.0] * (-len(values) % 5)
        frames = [((values[i], values[i + 1], values[i + 2]), (values[i + 3], values[i + 4], 1.0))
                  for i in range(0, len(values), 5)]
        self.put("limits.md2", md2(frames))
        lines = self.assertNudged("limits.md2", "1", 1.0)
        self.assertIn("17592186044416.000000", "".join(lines))

    def test_random_float_bit_patterns(self):
        """100000 frames of random bit patterns: every value printed as the C
        library's correctly rounded "%f" prints it."""
        rng = random.Random(2026)
        bits = [rng.getrandbits(32) for _ in range(100000 * 5)]
        frames = []
        for i in range(100000):
            v = struct.unpack("<5f", struct.pack("<5I", *bits[5 * i:5 * i + 5]))
            frames.append((v[:3], v[3:] + (1.0,)))
        self.put("bits.md2", md2(frames, framesize=24))
        self.assertNudged("bits.md2", "1", 1.0)

    def test_output_that_cannot_be_opened(self):
        lines, _ = nudge(SAMPLE, 2.0)
        self.assertRun(self.run_tool("in.md2", "no/such/dir/out.md2", "2"), lines + [NO_OUTPUT], 7)
        self.assertEqual(self.get("in.md2"), SAMPLE)

    def test_failed_write(self):
        lines, _ = nudge(SAMPLE, 2.0)
        self.assertRun(self.run_tool("in.md2", "/dev/full", "2"), lines + [NO_WRITE], 7)

    def test_faults_of_the_model_and_the_output(self):
        """A read error anywhere in the model: the read failure, status 4;
        a failed write, flush, flush to the disk or close of the output: the
        frame lines, then the write failure, status 7. The old output stays
        untouched and nothing is left beside it; faults just past what the
        run reads or writes change nothing."""
        self.requireFaultShim()
        lines, nudged = nudge(SAMPLE, 2.0)
        size = len(SAMPLE)
        rows = [
            ({"TOOLS_FAULT_READ": "in.md2:0"}, [NO_READ], 4),
            ({"TOOLS_FAULT_READ": "in.md2:%d" % (size // 2)}, [NO_READ], 4),
            ({"TOOLS_FAULT_READ": "in.md2:%d" % (size - 1)}, [NO_READ], 4),
            ({"TOOLS_FAULT_WRITE": 0}, lines + [NO_WRITE], 7),
            ({"TOOLS_FAULT_WRITE": size - 1}, lines + [NO_WRITE], 7),
            ({"TOOLS_FAULT_FLUSH": 1}, lines + [NO_WRITE], 7),
            ({"TOOLS_FAULT_FSYNC": 1}, lines + [NO_WRITE], 7),
            ({"TOOLS_FAULT_FCLOSE": 1}, lines + [NO_WRITE], 7),
            ({"TOOLS_FAULT_READ": "in.md2:%d" % size}, lines, 0),
            ({"TOOLS_FAULT_WRITE": size}, lines, 0),
        ]
        for faults, expected, status in rows:
            with self.subTest(faults=faults):
                self.put("out.md2", UNTOUCHED)
                self.assertRun(self.run_with_faults(faults, "in.md2", "out.md2", "2"), expected, status)
                self.assertEqual(self.get("out.md2"), nudged if status == 0 else UNTOUCHED)
                self.assertEqual(self.listing(), ["in.md2", "out.md2"])

    def test_input_that_cannot_be_read_whole(self):
        # sysfs gives its files a length of 4096 but holds fewer bytes.
        short = "/sys/devices/system/cpu/online"
        if not os.path.exists(short):
            self.skipTest("no " + short)
        self.put("out.md2", UNTOUCHED)
        self.assertRun(self.run_tool(short, "out.md2", "2"), [NO_READ], 4)
        self.assertEqual(self.get("out.md2"), UNTOUCHED)

    def test_input_without_a_length(self):
        if harness.WINDOWS:
            self.skipTest("no /dev/stdin for a Windows program to open")
        # A pipe has no end to seek to: the length query fails.
        self.put("out.md2", UNTOUCHED)
        self.assertRun(self.run_tool("/dev/stdin", "out.md2", "2", stdin=SAMPLE), [NO_ALLOC], 5)
        self.assertEqual(self.get("out.md2"), UNTOUCHED)

    def test_directory_as_input(self):
        os.mkdir(self.path("models"))
        self.put("out.md2", UNTOUCHED)
        self.assertRun(self.run_tool("models", "out.md2", "2"), [NO_INPUT], 4)
        self.assertEqual(self.get("out.md2"), UNTOUCHED)

    def test_standard_output_that_fails(self):
        """Lost frame lines are status 8, after the model is written; a
        closed pipe does not kill the run."""
        data = md2([((1.0, 1.0, 1.0), (0.0, 0.0, float(i))) for i in range(20000)])
        self.put("many.md2", data)
        _, expected = nudge(data, 1.0)
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(harness.command(self.binary, ["many.md2", "full.md2", "1"]),
                                  cwd=self.dir, env=harness.ENV, stdout=full, stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stderr), (8, b""))
        self.assertEqual(self.get("full.md2"), expected)
        # Read one line, then close the pipe, as `| head -1` does.
        proc = subprocess.Popen(harness.command(self.binary, ["many.md2", "piped.md2", "1"]), cwd=self.dir,
                                env=harness.ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(proc.stdout.readline().startswith(b"frame  0 scale:"))
        proc.stdout.close()
        self.assertEqual((proc.wait(), proc.stderr.read()), (8, b""))
        self.assertEqual(self.get("piped.md2"), expected)
        # Status 7 wins over 8.
        proc = subprocess.Popen(harness.command(self.binary, ["many.md2", "no/dir.md2", "1"]), cwd=self.dir,
                                env=harness.ENV, stdout=subprocess.PIPE)
        proc.stdout.close()
        self.assertEqual(proc.wait(), 7)

    def test_second_run_adds_again(self):
        self.assertNudged("in.md2", "0.3", f32(0.3))
        first = self.get("out.md2")
        lines = self.assertNudged("out.md2", "0.3", f32(0.3), out="again.md2")
        _, twice = nudge(first, f32(0.3))
        self.assertEqual(self.get("again.md2"), twice)
        self.assertTrue(lines[0].endswith(",%f" % f32(7.5 + f32(0.3))), lines[0])

    def test_round_trip(self):
        """Lowering by the offset it was raised by gives the original bytes
        back where every sum was exact in single precision; where a sum was
        rounded, it need not."""
        exact = md2([((1.0, 1.0, 1.0), (0.0, 0.0, z)) for z in (7.5, -12.0, 0.25, 1000.125)])
        inexact = md2([((1.0, 1.0, 1.0), (0.0, 0.0, 0.1))])
        for data, same in ((exact, True), (inexact, False)):
            with self.subTest(same=same):
                self.put("a.md2", data)
                self.assertEqual(self.run_tool("a.md2", "b.md2", "16").status, 0)
                self.assertEqual(self.run_tool("b.md2", "c.md2", "-16").status, 0)
                self.assertEqual(self.get("c.md2") == data, same)

    def test_two_paths_to_one_file(self):
        lines, expected = nudge(SAMPLE, 5.0)
        self.assertRun(self.run_tool("in.md2", self.path("in.md2"), "5"), lines, 0)
        self.assertEqual(self.get("in.md2"), expected)
        self.assertRun(self.run_tool("./in.md2", "in.md2", "-5"), nudge(expected, -5.0)[0], 0)
        self.assertEqual(self.get("in.md2"), nudge(expected, -5.0)[1])

    def test_real_models(self):
        for name in REAL_MODELS:
            with self.subTest(model=name):
                with open(os.path.join(MODELS, name), "rb") as f:
                    data = f.read()
                self.put(name, data)
                lines = self.assertNudged(name, "10", 10.0)
                self.assertEqual(len(lines), struct.unpack_from("<i", data, 40)[0])
                self.assertEqual(outside_offs_z(data, self.get("out.md2")), [])


if __name__ == "__main__":
    FramenudgeTest.binary = harness.binary_from_argv()
    unittest.main(verbosity=2)
