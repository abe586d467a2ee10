"""Seeded, repeatable fuzz test of either tool.

    python3 fuzz.py tilestack|framenudge BINARY [--cases N] [--seed S] [--case K]

Each case is generated from the seed and its number alone, so a failing case
can be run again with --case K. Inputs are made around the places where such
files go wrong, then sometimes mutated; every run is checked against a model
of what the tool must do, and against the rules that always hold: no crash
and nothing on the error stream, a documented status, only documented lines,
an existing output file untouched by a failure before the output is created,
and on success an output of exactly the documented bytes."""

import argparse
import concurrent.futures
import functools
import math
import os
import random
import re
import shutil
import struct
import sys
import tempfile

import harness
from formats import art, f32, le32, md2, nudge
from messages import (FN_CREATE, FN_MESSAGES, FN_NOTMD2, FN_OPEN, FN_SAME, FN_USAGE, FN_WRITE, FN_ZERO, TS_ALLOC,
                      TS_ART, TS_CREATE, TS_LINES, TS_MANY, TS_PALETTE, TS_RANGE, TS_USAGE, TS_VERSION, TS_WRITE)

SENTINEL = b"an earlier output that must survive"
MAX_OUTPUT = 1 << 22  # keeps each case small: larger models get a small depth

# ---------------------------------------------------------------- tilestack

def c_int(text):
    """strtoll of decimal text, then clamped to the int32 range."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    v = int(m.group(1)) if m else 0
    return max(-2**31, min(2**31 - 1, v))


class Stream:
    """A read-only file stream: reads past the end deliver nothing, and a seek
    before the start fails and leaves the position alone."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        got = self.data[self.pos:self.pos + n]
        self.pos = min(self.pos + n, max(self.pos, len(self.data)))
        return got.ljust(n, b"\0")

    def seek_cur(self, n):
        if self.pos + n >= 0:
            self.pos += n


def expect_tilestack(args, files):
    """(lines, status, VOX model or None) for a run with these files."""
    if len(args) < 3:
        return [TS_USAGE], 0, None
    tilenum, depth = c_int(args[1]), c_int(args[2])
    palname = args[3] if len(args) > 3 else "palette.dat"
    voxname = args[4] if len(args) > 4 else "output.vox"
    if palname not in files:
        return [TS_PALETTE], 1, None
    palette = files[palname][:768].ljust(768, b"\0")
    if args[0] not in files:
        return [TS_ART], 1, None
    f = Stream(files[args[0]])
    if struct.unpack("<i", f.read(4))[0] != 1:
        return [TS_VERSION, TS_ART], 1, None
    _, start, end = struct.unpack("<3i", f.read(12))
    count = end - start + 1
    if count > 256:
        return [TS_MANY, TS_ART], 1, None
    n = max(count, 0)
    xs = struct.unpack("<%dh" % n, f.read(2 * n))
    ys = struct.unpack("<%dh" % n, f.read(2 * n))
    f.read(4 * n)
    if tilenum < 0 or tilenum >= count:
        return [TS_RANGE], 1, None
    for i in range(tilenum):
        f.seek_cur(xs[i] * ys[i])
    size = xs[tilenum] * ys[tilenum]
    if size < 0:
        return [TS_ALLOC], 1, None
    tile = f.read(size)
    if voxname in (args[0], palname):  # the output is never an input
        return [TS_CREATE], 1, None
    if voxname.startswith("nodir/"):
        return [TS_CREATE], 1, None
    if voxname == "/dev/full":
        return [TS_WRITE], 1, None
    return [], 0, (le32(depth) + struct.pack("<2i", xs[tilenum], ys[tilenum]), tile, max(depth, 0), palette)


def vox_size(model):
    head, tile, slices, palette = model
    return len(head) + len(tile) * slices + len(palette)


def vox_bytes(model):
    head, tile, slices, palette = model
    return head + tile * slices + palette


SIZES = [0, 1, 2, 3, 7, 64, 300, -1, -2, -300, 32767, -32768]


def tilestack_case(rng):
    """(args, files) of one case."""
    ntiles = rng.choice([0, 1, 2, 3, 5, 17, 255, 256, 257, -1, -5])
    start = rng.choice([0, 1, 100, -7, 2**31 - 1, -2**31, rng.randint(-2**31, 2**31 - 1)])
    end = start + ntiles - 1
    if not -2**31 <= end < 2**31:
        end = rng.choice([2**31 - 1, -2**31])
    tiles = []
    for _ in range(max(ntiles, 0)):
        if rng.random() < 0.7:
            w, h = rng.randint(0, 9), rng.randint(0, 9)
        else:
            w, h = rng.choice(SIZES), rng.choice(SIZES)
        body = rng.randbytes(min(max(w * h, 0), 96))
        tiles.append((w, h, body))
    version = 1 if rng.random() < 0.9 else rng.choice([0, 2, -1, 257])
    head = le32(version) + le32(rng.choice([0, ntiles, 500])) + le32(start) + le32(end)
    data = art(tiles, start=start, end=end, version=version)
    data = head + data[16:] + rng.randbytes(rng.choice([0, 0, 5, 300]))
    n = max(ntiles, 0)
    cut = rng.random()
    if cut < 0.3:
        places = [rng.randint(0, 16), 16 + rng.randint(0, 2 * n), 16 + 2 * n + rng.randint(0, 2 * n),
                  16 + 4 * n + rng.randint(0, 4 * n), rng.randint(16 + 8 * n, max(len(data), 16 + 8 * n))]
        data = data[:rng.choice(places)]
    if rng.random() < 0.15:
        data = bytearray(data)
        for _ in range(rng.randint(1, 3)):
            if data:
                data[rng.randrange(len(data))] = rng.getrandbits(8)
        data = bytes(data)

    last = max(ntiles, 1) - 1
    tilenum = rng.choice(["0", str(last), str(last + 1), "-1", str(rng.randint(0, max(last, 0))),
                          "99999999999", "-99999999999", "abc", " +2", "1x"])
    depth = rng.choice(["0", "1", "2", "3", "-3", "abc", " 4", "-99999999999", "99999999999", "2147483648"])
    palette = rng.randbytes(rng.choice([0, 1, 767, 768, 769, 2000]))
    files = {"tiles.art": data, "pal.dat": palette, "out.vox": SENTINEL}
    out = rng.choice(["out.vox"] * 6 + ["/dev/full", "nodir/out.vox", "tiles.art", "pal.dat"])
    args = ["tiles.art", tilenum, depth, "pal.dat", out]
    shape = rng.random()
    if shape < 0.05:
        args = args[:rng.randint(0, 2)]
    elif shape < 0.1:
        args = args[:3]
        files["palette.dat"] = palette
        files["output.vox"] = SENTINEL
    elif shape < 0.15:
        args = args + ["extra.vox", "more"]
    elif shape < 0.18:
        args[0] = "missing.art"
    elif shape < 0.2:
        args[3] = "missing.dat"
    lines, status, model = expect_tilestack(args, files)
    if model is not None and vox_size(model) > MAX_OUTPUT:
        args[2] = rng.choice(["0", "1", "-2"])
        lines, status, model = expect_tilestack(args, files)
        if vox_size(model) > MAX_OUTPUT:
            args[2] = "0"
    return args, files


def check_tilestack(args, files, result, after):
    problems = []
    lines, status, model = expect_tilestack(args, files)
    if result.status not in (0, 1):
        problems.append("undocumented status %d" % result.status)
    problems += ["undocumented line %r" % line for line in result.lines if line not in TS_LINES]
    if (result.lines, result.status) != (lines, status):
        problems.append("printed %r, status %d; expected %r, status %d" % (result.lines, result.status, lines, status))
    out = args[4] if len(args) > 4 else "output.vox"
    if len(args) < 3 or (status == 1 and lines[-1] != TS_WRITE):
        for name, data in files.items():
            if after.get(name) != data:
                problems.append("%s changed by a run that failed before its output" % name)
    elif model is not None:
        got = after.get(out)
        if got is None or len(got) != 780 + model[2] * len(model[1]):
            problems.append("%s is %s bytes, not 780 + slices x tile size" % (out, None if got is None else len(got)))
        elif got != vox_bytes(model):
            problems.append("%s differs from the expected model" % out)
    return problems


# ---------------------------------------------------------------- FRAMENUDGE

NUM = r"(-?[0-9]+\.[0-9]{6}|-?inf|-?nan)"
FRAME_LINE = re.compile(r"frame +-?[0-9]+ scale:%s,%s,%s offs:%s,%s,%s$" % ((NUM,) * 6))

NAN = float("nan")  # -NAN has the sign bit set, as strtod gives "-nan"
# Offset texts of the forms the C library's conversion accepts, each with the
# single-precision value it becomes.
OFFSETS = [("1", 1.0), ("-2.5", -2.5), ("2.5cm", 2.5), ("  7", 7.0), ("+1", 1.0), (".5", 0.5), ("5.", 5.0),
           ("1e", 1.0), ("1,5", 1.0), ("e5", 0.0), ("0", 0.0), ("-0", -0.0), ("0.0", 0.0), ("", 0.0),
           ("   ", 0.0), ("1e-46", 0.0), ("1e-400", 0.0), ("1e-45", f32(1e-45)), ("1e-40", f32(1e-40)),
           ("0.1", f32(0.1)), ("1.0000001", f32(1.0000001)), ("16777217", 16777216.0),
           ("3.4028235e38", f32(3.4028235e38)), ("1e39", math.inf), ("-1e39", -math.inf), ("1e400", math.inf),
           ("inf", math.inf), ("-Infinity", -math.inf), ("infinite", math.inf), ("nan", NAN), ("-nan", -NAN),
           ("nan(123)", NAN), ("NAN", NAN), ("0x1p3", 8.0), ("0x1.8p-1", 0.75), ("-0X10", -16.0), ("0x", 0.0),
           ("\t-33.26", f32(-33.26))]

SPECIAL_FLOATS = [NAN, -NAN, math.inf, -math.inf, 1e-45, -1e-45, 1e-40, -0.0, 0.0, 3.4028234663852886e38,
                  -3.4028234663852886e38, 2.0**32, 2.0**32 - 256, 0.0078125, 1.5e-6, 0.9999995, 123456.789]


def ascii_fold(name):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in name)


def md2_valid(data):
    if len(data) < 60 or data[:4] != b"IDP2" or struct.unpack_from("<i", data, 4)[0] != 8:
        return False
    size, count, start = (struct.unpack_from("<i", data, o)[0] for o in (16, 40, 56))
    if count <= 0:
        return True
    last = start + (count - 1) * size
    return min(start, last) >= 0 and max(start, last) + 24 <= len(data)


def expect_framenudge(args, files, offset):
    """(lines, status, output bytes or None); offset is the text's value."""
    if len(args) != 3:
        return [FN_USAGE], 1, None
    if ascii_fold(args[0]) == ascii_fold(args[1]):
        return [FN_SAME], 2, None
    if offset == 0:
        return [FN_ZERO], 3, None
    name = args[0][2:] if args[0].startswith("./") else args[0]
    if name not in files:
        return [FN_OPEN], 4, None
    data = files[name]
    if not md2_valid(data):
        return [FN_NOTMD2], 6, None
    lines, out = nudge(data, offset)
    if args[1].startswith("nodir/"):
        return lines + [FN_CREATE], 7, None
    if args[1] == "/dev/full":
        return lines + [FN_WRITE], 7, None
    return lines, 0, out


def same_model(got, want, data):
    """Bytes equal, except that where the model has a NaN translation z the
    output needs only a NaN: its payload is the processor's."""
    if got is None or len(got) != len(want):
        return False
    size, count, start = (struct.unpack_from("<i", data, o)[0] for o in (16, 40, 56))
    skip = set()
    for i in range(max(count, 0)):
        at = start + i * size + 20
        if math.isnan(struct.unpack_from("<f", want, at)[0]):
            if not math.isnan(struct.unpack_from("<f", got, at)[0]):
                return False
            skip.update(range(at, at + 4))
    return all(got[i] == want[i] for i in range(len(got)) if i not in skip) if skip else got == want


def random_float(rng):
    r = rng.random()
    if r < 0.3:
        return rng.choice(SPECIAL_FLOATS)
    if r < 0.6:
        return struct.unpack("<f", struct.pack("<I", rng.getrandbits(32)))[0]
    return f32(rng.uniform(-1000, 1000))


def framenudge_case(rng):
    """(args, files, offset value) of one case."""
    nrec = rng.choice([0, 1, 2, 3, 5, 8, 20])
    recsize = rng.choice([24, 25, 40, 52, 61, 136])
    frames = [((random_float(rng), random_float(rng), random_float(rng)),
               (random_float(rng), random_float(rng), random_float(rng))) for _ in range(nrec)]
    data = bytearray(md2(frames, framesize=recsize, offset=68 + rng.choice([0, 0, 3, 40])))
    end = len(data)
    if rng.random() < 0.4:
        struct.pack_into("<i", data, 16, rng.choice([0, 4, 23, -24, -1, 1, 2**31 - 1, -2**31,
                                                     rng.randint(-2**31, 2**31 - 1)]))
    if rng.random() < 0.4:
        struct.pack_into("<i", data, 40, rng.choice([0, -1, -2**31, 2**31 - 1, nrec + 1, rng.randint(-2**31, 2**31 - 1)]))
    if rng.random() < 0.4:
        struct.pack_into("<i", data, 56, rng.choice([-4, -2**31, 0, 59, 60, end - 24, end - 23, end, end + 1,
                                                     2**31 - 1, rng.randint(-2**31, 2**31 - 1)]))
    if rng.random() < 0.05:
        data[0:4] = rng.choice([b"IDP3", b"idp2", b"\0\0\0\0"])
    if rng.random() < 0.05:
        struct.pack_into("<i", data, 4, rng.choice([7, 9, 0, -8]))
    size, count, start = (struct.unpack_from("<i", data, o)[0] for o in (16, 40, 56))
    if rng.random() < 0.25:
        last = start + (count - 1) * size + 24
        data = data[:max(0, rng.choice([rng.randint(0, len(data)), 59, 60, last - 1, last, last + 1]))]
    if rng.random() < 0.1:
        for _ in range(rng.randint(1, 3)):
            if data:
                data[rng.randrange(len(data))] = rng.getrandbits(8)
    data = bytes(data)
    if md2_valid(data) and struct.unpack_from("<i", data, 40)[0] > 5000:
        data = data[:40] + le32(rng.randint(1, 5000)) + data[44:]  # a walk of every record stays short
    text, offset = rng.choice(OFFSETS)
    files = {"in.md2": data, "out.md2": SENTINEL}
    args = ["in.md2", rng.choice(["out.md2"] * 8 + ["/dev/full", "nodir/out.md2", "./in.md2"]), text]
    shape = rng.random()
    if shape < 0.05:
        args = args[:rng.choice([0, 1, 2])] if rng.random() < 0.5 else args + ["extra"]
    elif shape < 0.1:
        args[1] = rng.choice(["IN.md2", "in.MD2", "in.md2"])
    elif shape < 0.13:
        args[0] = "missing.md2"
    return args, files, offset


def nan_bits_matter(data, offset, lines):
    """Whether NaN bits written by the walk are read again: records overlap
    and a NaN is read, added or made. The bits of a NaN sum are the
    processor's, so such a run is checked by its shape alone."""
    size, count = struct.unpack_from("<i", data, 16)[0], struct.unpack_from("<i", data, 40)[0]
    overlap = count > 1 and abs(size) < 24
    return overlap and (math.isnan(offset) or math.isinf(offset) or any("nan" in l or "inf" in l for l in lines))


def check_framenudge(args, files, offset, result, after):
    problems = []
    lines, status, model = expect_framenudge(args, files, offset)
    if result.status not in range(8):
        problems.append("undocumented status %d" % result.status)
    problems += ["undocumented line %r" % line for line in result.lines
                 if line not in FN_MESSAGES and not FRAME_LINE.match(line)]
    data = files["in.md2"]
    shape_only = status in (0, 7) and nan_bits_matter(data, offset, lines)
    got, want = ([line.replace("-nan", "nan") for line in ls] for ls in (result.lines, lines))
    same = len(got) == len(want) and got[-1:] == want[-1:] if shape_only else got == want
    if not same or result.status != status:
        problems.append("printed %d lines %r..., status %d; expected %d lines %r..., status %d" % (
            len(result.lines), result.lines[-1:], result.status, len(lines), lines[-1:], status))
    if status != 0 and lines[-1] != FN_WRITE:
        for name, data in files.items():
            if after.get(name) != data:
                problems.append("%s changed by a run that failed before its output" % name)
    elif status == 0:
        out = args[1][2:] if args[1].startswith("./") else args[1]
        got = after.get(out)
        if shape_only:
            size, count, start = (struct.unpack_from("<i", data, o)[0] for o in (16, 40, 56))
            allowed = {start + size * i + 20 + k for i in range(count) for k in range(4)}
            if got is None or len(got) != len(data) or any(
                    got[i] != data[i] for i in range(len(data)) if i not in allowed):
                problems.append("%s differs from the input outside the walked translations" % out)
        elif not same_model(got, model, data):
            problems.append("%s differs from the shifted model" % out)
    return problems


# ---------------------------------------------------------------- driver

def run_case(tool, binary, seed, k):
    rng = random.Random("%s/%d/%d" % (tool, seed, k))
    if tool == "tilestack":
        args, files = tilestack_case(rng)
    else:
        args, files, offset = framenudge_case(rng)
    d = tempfile.mkdtemp()
    try:
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        result = harness.run(binary, args, d)
        after = {}
        for name in os.listdir(d):
            with open(os.path.join(d, name), "rb") as f:
                after[name] = f.read()
    finally:
        shutil.rmtree(d)
    problems = []
    if not result.line_ends_ok:
        problems.append("line ends are not the platform's: %r" % result.stdout[:200])
    if result.stderr:
        problems.append("error stream: " + result.stderr.decode("latin-1")[:2000])
    if tool == "tilestack":
        problems += check_tilestack(args, files, result, after)
    else:
        problems += check_framenudge(args, files, offset, result, after)
    return k, args, problems


def main(tools=("tilestack", "framenudge"), runner=None):
    """Runs the cases of one of `tools` in parallel; runner(tool, binary,
    seed, k) runs case k and gives (k, args, problems)."""
    runner = runner or run_case
    ap = argparse.ArgumentParser()
    ap.add_argument("tool", choices=list(tools))
    ap.add_argument("binary")
    ap.add_argument("--cases", type=int, default=int(os.environ.get("FUZZ_CASES", "3000")))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--case", type=int, help="run this case alone")
    ap.add_argument("--workers", type=int, default=2,
                    help="cases run at once, each in a process of its own (default 2)")
    a = ap.parse_args()
    if a.workers < 1:
        ap.error("--workers must be at least 1")
    binary = os.path.abspath(a.binary)
    harness.set_platform(binary)
    cases = [a.case] if a.case is not None else range(a.cases)
    failed = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.workers) as pool:
        for k, args, problems in pool.map(functools.partial(runner, a.tool, binary, a.seed), cases, chunksize=16):
            if problems:
                failed += 1
                if failed <= 20:
                    print("case %d %r:\n  %s" % (k, args, "\n  ".join(problems)))
    print("%s fuzz, seed %d: %d passed, %d failed" % (a.tool, a.seed, len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
