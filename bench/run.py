#!/usr/bin/env python3
"""Benchmarks the tools against dd on tmpfs, in one run, and prints ratios;
then replacements on a disk file system, flushed to the disk, against dd
with conv=fsync and mv.

    python3 bench/run.py [BUILD_DIR] [--runs N] [--disk DIR]

Needs GNU time (/usr/bin/time) and dd. Inputs and outputs live in a fresh
directory under /dev/shm, removed at the end. Every figure is a ratio to a
baseline measured in the same run: the tool and its baseline run in turn,
N times, and the figure is the median of the N ratios, so a busy machine
moves both sides. Each figure is judged by a 95% confidence interval of
that median: over its limit only when the whole interval lies past it.
Where the interval holds the limit, more pairs are run (up to 3 N) to
decide. The exit status is 1 when a figure is over its limit."""

import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import statistics
import sys
import tempfile
import time

failed = []


TILES = [(1, 1, 100000000), (8, 8, 4000000), (64, 64, 100000), (256, 256, 6000)]


def tilestack_inputs(d):
    for w, h, _ in TILES:
        head = struct.pack("<4i", 1, 1, 0, 0) + struct.pack("<hhi", w, h, 0)
        with open(os.path.join(d, "t%d.art" % w), "wb") as f:
            f.write(head + bytes(i % 251 for i in range(w * h)))
    with open(os.path.join(d, "pal.dat"), "wb") as f:
        f.write(bytes(768))


def seconds(d, argv, remove=None):
    """Wall time of one run; `remove` (a file in d) is deleted first."""
    if remove and os.path.exists(os.path.join(d, remove)):
        os.remove(os.path.join(d, remove))
    t = time.perf_counter()
    subprocess.run(argv, cwd=d, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def interleaved(d, runs, tool, baseline, fresh=()):
    """Median over the runs of tool time / baseline time, the two run in
    turn; one warm-up of each first. fresh names the tool's and the
    baseline's outputs, removed before each run so that both sides create
    their file; without it both replace the file of the run before."""
    tool_out, baseline_out = fresh or (None, None)
    seconds(d, tool)
    seconds(d, baseline)

    def pair():
        return seconds(d, tool, tool_out) / seconds(d, baseline, baseline_out)
    return Ratio([pair() for _ in range(runs)], pair)


CONFIDENCE = 0.95
MORE = 3  # at most this many times the pairs asked for, to decide a figure


def median_interval(ratios, confidence=CONFIDENCE):
    """A confidence interval of the median that assumes no distribution,
    only pairs independent of each other: the k-th smallest and k-th
    largest of the n ratios, k the largest for which at most (1 -
    confidence) / 2 of the chance lies in fewer than k of n fair coin flips
    coming up heads (the count of ratios below the true median). For n =
    15 at 95%: the 4th of each end, covering 96.5%. Fewer than 6 ratios
    have no such interval: their extremes are given."""
    x = sorted(ratios)
    n = len(x)
    tail = (1 - confidence) / 2
    k, below = 0, 0.0
    while k < n // 2:
        below += math.comb(n, k) / 2 ** n  # the chance of at most k heads
        if below > tail:
            break
        k += 1
    k = max(k, 1)
    return x[k - 1], x[n - k]


class Ratio(float):
    """The median of the ratios, with its confidence interval; more() runs
    one more pair, for a verdict the interval leaves open."""

    def __new__(cls, ratios, more=None):
        self = float.__new__(cls, statistics.median(ratios))
        self.ratios = list(ratios)
        self.more = more
        self.interval = median_interval(self.ratios)
        return self

    def extended(self, limit):
        """The figure with pairs added, in batches of the first count, until
        its interval lies wholly on one side of the limit or MORE times the
        first count have run."""
        value, first = self, len(self.ratios)
        while (value.more and value.interval[0] <= limit < value.interval[1]
               and len(value.ratios) < MORE * first):
            value = Ratio(value.ratios + [value.more() for _ in range(first)], value.more)
        return value


def peak_rss_kib(d, argv, stdout=subprocess.DEVNULL):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=d, stdout=stdout,
                       stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no resident size in: " + r.stderr)


def report(what, value, limit, unit="x"):
    """One figure; a limit of None prints it for information only. A ratio
    is over its limit only when its whole confidence interval is (more
    pairs are run where the interval holds the limit), and "unsure" where
    it still holds it; a single measure (memory) is judged as it stands."""
    verdict = "ok"
    interval = ""
    if isinstance(value, Ratio):
        if limit is not None:
            value = value.extended(limit)
        low, high = value.interval
        interval = "  %d%% interval %.3f-%.3f of %d" % (CONFIDENCE * 100, low, high, len(value.ratios))
        if limit is not None and low > limit:
            verdict = "OVER"
        elif limit is not None and high > limit:
            verdict = "ok, unsure"
    elif limit is not None and value > limit:
        verdict = "OVER"
    if verdict == "OVER":
        failed.append(what)
    bound = "no limit" if limit is None else "limit %s%s" % (limit, unit)
    print("%-62s %8.3f%s  (%s)%s %s" % (what, value, unit, bound, interval, verdict))


def bench_tilestack(build, d, runs):
    ts = os.path.join(build, "tilestack")
    tilestack_inputs(d)
    for w, h, depth in TILES:
        size = 780 + w * h * depth
        ratio = interleaved(d, runs, [ts, "t%d.art" % w, "0", str(depth), "pal.dat", "out.vox"],
                            ["dd", "if=/dev/zero", "of=dd.out", "bs=1M", "count=%d" % size,
                             "iflag=count_bytes", "status=none"])
        report("tilestack %dx%d depth %d / dd same bytes" % (w, h, depth), ratio, 1.05)
    small = peak_rss_kib(d, [ts, "t64.art", "0", "1", "pal.dat", "out.vox"])
    large = peak_rss_kib(d, [ts, "t64.art", "0", "100000", "pal.dat", "out.vox"])
    report("tilestack peak RSS depth 100000 - depth 1 (KiB)", large - small, 512, " KiB")


def md2_model(path, frames, framesize, values):
    """An MD2 file of the given frames; values(i) gives frame i's six floats."""
    with open(path, "wb") as f:
        header = bytearray(68)
        struct.pack_into("<4s i", header, 0, b"IDP2", 8)
        struct.pack_into("<i", header, 16, framesize)
        struct.pack_into("<i", header, 40, frames)
        struct.pack_into("<i", header, 56, 68)
        struct.pack_into("<i", header, 64, 68 + frames * framesize)
        f.write(header)
        pad = bytes(framesize - 24)
        for i in range(frames):
            f.write(struct.pack("<6f", *values(i)) + pad)


def bench_framenudge(build, d, runs):
    fn = os.path.join(build, "FRAMENUDGE")
    subprocess.run(["cmake", "--build", build, "--target", "printfloop"], check=True, stdout=subprocess.DEVNULL)
    loop = os.path.join(build, "printfloop")
    md2_model(os.path.join(d, "big.md2"), 2048, 128 * 1024, lambda i: (1.0, 2.0, 0.5, -24.0, 3.0, i * 0.25))
    md2_model(os.path.join(d, "many.md2"), 1000000, 40,
              lambda i: (0.0125 * (i % 97), 1.5, 0.03125, -(i % 1000) * 0.37, 12.75, i * 0.001))
    dd = ["dd", "if=big.md2", "of=dd.out", "bs=300M", "count=1", "status=none"]
    ratio = interleaved(d, runs, [fn, "big.md2", "out.md2", "1.5"], dd, fresh=("out.md2", "dd.out"))
    report("FRAMENUDGE 256 MiB model, new output / dd one block", ratio, 1.10)
    # Replacing a file, FRAMENUDGE keeps the old one until the new one is
    # whole, as dd writing a new file and mv renaming it over the old do.
    replace = ["sh", "-c", " ".join(dd[:2]) + " of=dd.tmp bs=300M count=1 status=none && mv dd.tmp dd.out"]
    ratio = interleaved(d, runs, [fn, "big.md2", "out.md2", "1.5"], replace)
    report("FRAMENUDGE 256 MiB model, replacing / dd and mv", ratio, 1.10)
    ratio = interleaved(d, runs, [fn, "big.md2", "out.md2", "1.5"], dd)
    report("FRAMENUDGE 256 MiB model, replacing / dd in place", ratio, None)
    ratio = interleaved(d, runs, [fn, "many.md2", "out.md2", "1.5"], [loop, "many.md2"])
    report("FRAMENUDGE 1,000,000 frame lines / printf loop", ratio, 1.0)
    # A real model: the whole run, start to end, against cp of its bytes.
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "slith.md2")
    shutil.copy(real, os.path.join(d, "slith.md2"))
    ratio = interleaved(d, runs, [fn, "slith.md2", "out.md2", "1.5"], ["cp", "slith.md2", "cp.out"])
    report("FRAMENUDGE slith.md2 (303 KB, 198 frame lines) / cp", ratio, 1.0)
    size_kib = os.path.getsize(os.path.join(d, "big.md2")) // 1024
    rss = peak_rss_kib(d, [fn, "big.md2", "out.md2", "1.5"])
    report("FRAMENUDGE peak RSS - file size, 256 MiB model (KiB)", rss - size_kib, 4096, " KiB")


def bench_md2info(build, d, runs):
    mi = os.path.join(build, "md2info")
    frames, vertices = 1000, 8000
    size = 40 + 4 * vertices
    packed = bytes((i * 37 + 11) % 256 for i in range(4 * vertices))
    with open(os.path.join(d, "big.md2"), "wb") as f:
        f.write(struct.pack("<4s16i", b"IDP2", 8, 64, 64, size, 0, vertices, 0, 0, 0, frames, 68, 68, 68, 68, 0,
                            68 + frames * size))
        for i in range(frames):
            f.write(struct.pack("<6f", 0.5, 0.25, 0.125, -10, -20, -30 - i * 0.01) + b"frame%03d" % i + bytes(8)
                    + packed)
    mib = os.path.getsize(os.path.join(d, "big.md2")) >> 20
    dd = ["dd", "if=big.md2", "of=/dev/null", "bs=64M", "count=1", "status=none"]
    ratio = interleaved(d, runs, [mi, "big.md2"], dd)
    report("md2info listing of a %d MiB model / dd one block" % mib, ratio, 1.5)
    # Through a pipe the model is read to its end into a buffer that grows,
    # then copied once: against dd reading the same pipe, then the run on
    # the file.
    piped = ["sh", "-c", "cat big.md2 | \"$0\" -z /dev/stdin > /dev/null", mi]
    filed = ["sh", "-c", "cat big.md2 | dd of=/dev/null bs=1M status=none && \"$0\" -z big.md2 > /dev/null", mi]
    ratio = interleaved(d, runs, piped, filed)
    report("md2info -z of the %d MiB model through a pipe / dd of the pipe, then the file" % mib, ratio, 1.5)
    # Not a model: refused from its header, however large the file.
    with open(os.path.join(d, "huge.bin"), "wb") as f:
        f.write(b"not a model")
        f.truncate(1 << 30)
    with open(os.path.join(d, "small.bin"), "wb") as f:
        f.write(b"not a model")
    tool = ["sh", "-c", mi + " -z huge.bin || :"]
    ratio = interleaved(d, runs, tool, ["sh", "-c", mi + " -z small.bin || :"])
    report("md2info -z of a 1 GiB file that is not a model / of 11 bytes", ratio, 3.0)


KVX_TILES, KVX_SIDE, KVX_DEPTH = 200, 200, 64


def kvx_tile(side, seed):
    """A tile as sprites are drawn: a disc of colours on index 255, holes
    of 5 x 5 pixels in it every 40, so that the middle slices store the
    holes' walls as well as the rim. Column by column."""
    c, r = side / 2, side * 0.45
    out = bytearray()
    for y in range(side):
        for z in range(side):
            outside = (y - c) ** 2 + (z - c) ** 2 > r * r
            hole = (y + seed) % 40 < 5 and (z + 2 * seed) % 40 < 5
            out.append(255 if outside or hole else (y * 7 + z + seed) % 251)
    return bytes(out)


def emptied(d, folder):
    """A run's output folder in d, empty."""
    path = os.path.join(d, folder)
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)


def interleaved_in_folders(d, runs, tool, baseline, folders, fresh):
    """As interleaved, for runs that write a set of files into a folder of
    their own (folders: the tool's and the baseline's): with fresh, each
    folder is emptied before each run (not timed), so that both sides make
    every file new; without it both replace the files of the run before."""
    def timed(argv, folder):
        if fresh:
            emptied(d, folder)
        return seconds(d, argv)
    timed(tool, folders[0])
    timed(baseline, folders[1])

    def pair():
        return timed(tool, folders[0]) / timed(baseline, folders[1])
    return Ratio([pair() for _ in range(runs)], pair)


def bench_tilekvx_floor(build, d, runs, where):
    """tilekvx against the least a writer can do with the same guarantee
    (bench/minwriter.cpp: each model's bytes, made before, into a file under
    a temporary name, one flush of them all, then a rename each), new
    models and replaced ones (limit 1.2); and a set in one run against a
    run of tilekvx per tile (limit 0.5)."""
    subprocess.run(["cmake", "--build", build, "--target", "minwriter"], check=True, stdout=subprocess.DEVNULL)
    kvx, floor = os.path.join(build, "tilekvx"), os.path.join(build, "minwriter")
    n = KVX_TILES
    common = ["-q", "-d", str(KVX_DEPTH), "-p", "pal.dat"]
    emptied(d, "ref")
    subprocess.run([kvx] + common + ["-o", "ref/%d.kvx", "0-%d" % (n - 1), "set.art"], cwd=d, check=True)
    one_run = [kvx] + common + ["-o", "k/%d.kvx", "0-%d" % (n - 1), "set.art"]
    least = [floor] + [a for t in range(n) for a in ("ref/%d.kvx" % t, "m/%d.kvx" % t)]
    for fresh, what in ((True, "new"), (False, "replaced")):
        emptied(d, "k")
        emptied(d, "m")
        ratio = interleaved_in_folders(d, runs, one_run, least, ("k", "m"), fresh)
        report("tilekvx %d %s models, %s / minimal writer" % (n, what, where), ratio, 1.2)
    loop = ["sh", "-c", 'i=0; while [ $i -lt %d ]; do "$0" %s -o t/%%d.kvx $i set.art || exit 1; '
            'i=$((i + 1)); done' % (n, " ".join(common)), kvx]
    emptied(d, "t")
    ratio = interleaved_in_folders(d, runs, one_run, loop, ("k", "t"), False)
    report("tilekvx %d models in one run, %s / a run per tile" % (n, where), ratio, 0.5)
    for folder in ("ref", "k", "m", "t"):
        shutil.rmtree(os.path.join(d, folder))


def bench_tilekvx(build, d, runs, where):
    """A set in one run against a run per tile: tilekvx writing 200 tiles of
    200 x 200, with holes, as KVX at depth 64, against 200 tilestack runs
    writing the VOX of the same tiles; each side replaces the outputs of its
    run before. tilekvx must be faster (limit 1.0). Then the same set
    against the least a writer can do (bench_tilekvx_floor)."""
    kvx, ts = os.path.join(build, "tilekvx"), os.path.join(build, "tilestack")
    n, side = KVX_TILES, KVX_SIDE
    head = struct.pack("<4i", 1, n, 0, n - 1) + struct.pack("<%dh" % n, *[side] * n) * 2 + bytes(4 * n)
    with open(os.path.join(d, "set.art"), "wb") as f:
        f.write(head)
        for t in range(n):
            f.write(kvx_tile(side, t))
    with open(os.path.join(d, "pal.dat"), "wb") as f:
        f.write(bytes(range(256)) * 3)
    one_run = [kvx, "-q", "-d", str(KVX_DEPTH), "-p", "pal.dat", "-o", "k%d.kvx", "0-%d" % (n - 1), "set.art"]
    loop = ["sh", "-c", 'i=0; while [ $i -lt %d ]; do "$0" set.art $i %d pal.dat v$i.vox || exit 1; '
            'i=$((i + 1)); done' % (n, KVX_DEPTH), ts]
    ratio = interleaved(d, runs, one_run, loop)
    report("tilekvx %d tiles %dx%d depth %d, one run, %s / %d tilestack runs" % (
        n, side, side, KVX_DEPTH, where, n), ratio, 1.0)
    if where == "on tmpfs":
        one = peak_rss_kib(d, one_run[:-2] + ["0", "set.art"])
        every = peak_rss_kib(d, one_run)
        report("tilekvx peak RSS %d tiles - 1 tile (KiB)" % n, every - one, 512, " KiB")
    bench_tilekvx_floor(build, d, runs, where)
    for name in os.listdir(d):
        if name.endswith((".kvx", ".vox")):
            os.remove(os.path.join(d, name))


def vox_ball(path):
    """The largest model a KVX holds, as a .vox: a ball filling 256 x 256 x
    255, 8.7 million voxels in 252 colours, a hole through it along x so
    that inner walls show too."""
    xs, ys, zs = 256, 256, 255
    records = bytearray()
    colours = bytes(1 + z % 252 for z in range(zs))
    count = 0
    for x in range(xs):
        for y in range(ys):
            dx, dy = x - 127.5, y - 127.5
            rest = 127.5 ** 2 - dx * dx - dy * dy
            if rest < 0 or (abs(dy) < 20 and abs(x - 127.5) < 127):
                continue
            half = math.sqrt(rest)
            z0, z1 = max(0, int(127 - half)), min(zs, int(127 + half) + 1)
            n = z1 - z0
            column = bytearray(4 * n)
            column[0::4] = bytes([x]) * n
            column[1::4] = bytes([y]) * n
            column[2::4] = bytes(range(z0, z1))
            column[3::4] = colours[z0:z1]
            records += column
            count += n
    chunk = lambda ident, content, children=b"": ident + struct.pack("<ii", len(content), len(children))
    body = (chunk(b"SIZE", b"x" * 12) + struct.pack("<3i", xs, ys, zs) +
            chunk(b"XYZI", b"x" * (4 + len(records))) + struct.pack("<i", count))
    palette = b"RGBA" + struct.pack("<ii", 1024, 0) + bytes((k * 37 + c * 91) % 256 for k in range(256)
                                                           for c in range(4))
    with open(path, "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + b"MAIN" +
                struct.pack("<ii", 0, len(body) + len(records) + len(palette)))
        f.write(body)
        f.write(records)
        f.write(palette)
    return count


def bench_voxkvx(build, d, runs):
    """voxkvx on the largest model: .vox to KVX, .vox to .vox and KVX to
    .vox, each against cp of the input (limit 2.0); its peak memory less
    that of a one-voxel model, against twice the grid; and -l of a .vox of
    4096 models in one pass against cp of it (limit 2.0)."""
    vk = os.path.join(build, "voxkvx")
    count = vox_ball(os.path.join(d, "ball.vox"))
    with open(os.path.join(d, "game.dat"), "wb") as f:
        f.write(bytes((k * 5 + c * 21) % 64 for k in range(256) for c in range(3)))
    subprocess.run([vk, "-q", "-p", "game.dat", "ball.vox", "ball.kvx"], cwd=d, check=True)
    size = os.path.getsize(os.path.join(d, "ball.vox"))
    for args, what in ((["-p", "game.dat", "ball.vox", "out.kvx"], ".vox -> KVX"),
                       (["ball.vox", "out.vox"], ".vox -> .vox"), (["ball.kvx", "out.vox"], "KVX -> .vox")):
        # The model's bytes are those of its .vox, whichever way it goes.
        ratio = interleaved(d, runs, [vk, "-q"] + args, ["cp", "ball.vox", "cp.out"])
        report("voxkvx 256x256x255, %d voxels, %s / cp of its %d MB .vox" % (count, what, size >> 20),
               ratio, 2.0)
    with open(os.path.join(d, "one.vox"), "wb") as f:
        one = b"SIZE" + struct.pack("<5i", 12, 0, 1, 1, 1) + b"XYZI" + struct.pack("<3i", 8, 0, 1) + b"\0\0\0\1"
        f.write(b"VOX " + struct.pack("<i", 150) + b"MAIN" + struct.pack("<ii", 0, len(one)) + one)
    grid = 256 * 256 * 255
    small = peak_rss_kib(d, [vk, "-q", "-p", "game.dat", "one.vox", "out.kvx"])
    for args, what in ((["-p", "game.dat", "ball.vox", "out.kvx"], ".vox -> KVX"),
                       (["ball.kvx", "out.vox"], "KVX -> .vox")):
        large = peak_rss_kib(d, [vk, "-q"] + args)
        report("voxkvx peak RSS %s largest - one voxel (KiB)" % what, large - small, 2 * grid // 1024, " KiB")
    models = b""
    for k in range(4096):
        models += b"SIZE" + struct.pack("<5i", 12, 0, 8, 8, 8) + b"XYZI" + struct.pack("<3i", 4 + 4 * 64, 0, 64)
        models += bytes(v for i in range(64) for v in (i % 8, i // 8, k % 8, 1 + k % 255))
    with open(os.path.join(d, "many.vox"), "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + b"MAIN" + struct.pack("<ii", 0, len(models)) + models)
    ratio = interleaved(d, runs, [vk, "-l", "many.vox"], ["cp", "many.vox", "cp.out"])
    report("voxkvx -l of 4096 models (%d KB) / cp of it" % (len(models) >> 10), ratio, 2.0)
    # A model of the size modders make, about 7 KB, one run as a shell loop
    # makes it: seconds and memory.
    small = os.path.join(d, "small.vox")
    cube = b"SIZE" + struct.pack("<5i", 12, 0, 12, 12, 12) + b"XYZI" + struct.pack("<3i", 4 + 4 * 1700, 0, 1700)
    cube += bytes(v for i in range(1700) for v in (i % 12, i // 12 % 12, i // 144, 1 + i % 7))
    with open(small, "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + b"MAIN" + struct.pack("<ii", 0, len(cube)) + cube)
    took = statistics.median(seconds(d, [vk, "-q", "-p", "game.dat", "small.vox", "small.kvx"])
                             for _ in range(runs))
    report("voxkvx one run on a %d KB model (s)" % (os.path.getsize(small) >> 10), took, 0.02, " s")
    report("voxkvx peak RSS on it (KiB)", peak_rss_kib(d, [vk, "-q", "-p", "game.dat", "small.vox", "small.kvx"]),
           4096, " KiB")
    for name in os.listdir(d):
        os.remove(os.path.join(d, name))


def md2_triangles(path, packed, triangles):
    """A one-frame MD2 model of the given packed vertices and triangles."""
    tris = b"".join(struct.pack("<6H", a, b, c, 0, 0, 0) for a, b, c in triangles)
    framesize = 40 + 4 * len(packed)
    frame = struct.pack("<6f", 1, 1, 1, 0, 0, 0) + b"f".ljust(16, b"\0")
    frame += b"".join(bytes([x, y, z, 0]) for x, y, z in packed)
    head = struct.pack("<4s16i", b"IDP2", 8, 64, 64, framesize, 0, len(packed), 0, len(triangles), 0,
                       1, 68, 68, 68, 68 + len(tris), 0, 68 + len(tris) + framesize)
    with open(path, "wb") as f:
        f.write(head + tris + frame)


def bench_md2picture(build, d, runs):
    """The picture's fill: its cost follows the pixels covered. Random
    triangles over the whole box cover about 8% of a view each; thin
    ones across the frame cover few pixels but span every row. Figures in
    seconds, the whole run from start to end."""
    mi = os.path.join(build, "md2info")
    rng = random.Random(19)
    corners = [(0, 0, 0), (255, 255, 255)]
    spread = corners + [tuple(rng.randrange(256) for _ in range(3)) for _ in range(998)]
    md2_triangles(os.path.join(d, "large.md2"), spread,
                  [tuple(rng.randrange(len(spread)) for _ in range(3)) for _ in range(100000)])
    thin = corners + [(1, 0, 0), (0, 255, 0), (255, 0, 255)]
    md2_triangles(os.path.join(d, "thin.md2"), thin, [(0, 1, 2 + i % 3) for i in range(1000)])
    # Each frame at its own scale plans each picture anew: 100 frames of
    # 1,000 vertices and 2,000 triangles, against one scale for all. The
    # frames are alike, so that both draw the same pictures: the figure is
    # the cost of the plans.
    shape = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(1000)]
    tris = b"".join(struct.pack("<6H", *(rng.randrange(1000) for _ in range(3)), 0, 0, 0) for _ in range(2000))
    framesize = 40 + 4 * len(shape)
    frames = b"".join(struct.pack("<6f", 1, 1, 1, 0, 0, 0) + b"f%d" % i + bytes(16 - len(b"f%d" % i))
                      + b"".join(bytes([x, y, z, 0]) for x, y, z in shape) for i in range(100))
    with open(os.path.join(d, "anim.md2"), "wb") as f:
        f.write(struct.pack("<4s16i", b"IDP2", 8, 64, 64, framesize, 0, len(shape), 0, 2000, 0, 100, 68, 68, 68,
                            68 + len(tris), 0, 68 + len(tris) + len(frames)) + tris + frames)
    ratio = interleaved(d, runs, [mi, "-b", "0-99", "-s", "s%d.bmp", "anim.md2"],
                        [mi, "-b", "0-99", "o%d.bmp", "anim.md2"])
    report("md2info -b of 100 frames, each at its own scale / at one scale", ratio, 1.25)
    for name, what, limit in (("large.md2", "100,000 large random triangles", 5.0),
                              ("thin.md2", "1,000 thin triangles across the frame", 0.5)):
        argv = [mi, "-b", "0", "p.bmp", name]
        seconds(d, argv)
        times = [seconds(d, argv) for _ in range(runs)]
        report("md2info -b %s (seconds)" % what, Ratio(times), limit, " s")


def filesystem(d):
    return subprocess.run(["stat", "-f", "-c", "%T", d], capture_output=True, text=True).stdout.strip()


def bench_disk(build, d, runs):
    """Replacing a file on a disk file system, where the new file is flushed
    to the disk before it takes the old one's place: against dd writing the
    same bytes with conv=fsync and mv renaming them over the old file."""
    kind = filesystem(d)
    if kind in ("tmpfs", "ramfs"):
        print("disk figures: %s is on %s; give --disk a directory on a disk" % (d, kind))
        return
    ts, fn = os.path.join(build, "tilestack"), os.path.join(build, "FRAMENUDGE")
    tilestack_inputs(d)
    md2_model(os.path.join(d, "big.md2"), 2048, 128 * 1024, lambda i: (1.0, 2.0, 0.5, -24.0, 3.0, i * 0.25))

    def dd_mv(source, block, size):
        return ["sh", "-c", "dd if=%s of=dd.tmp bs=%s count=%d iflag=count_bytes conv=fsync status=none"
                " && mv dd.tmp dd.out" % (source, block, size)]
    # The same bytes, not zeros: a virtual disk may store zeros for less.
    ts_args = [ts, "t64.art", "0", "100000", "pal.dat", "out.vox"]
    seconds(d, ts_args)
    os.rename(os.path.join(d, "out.vox"), os.path.join(d, "same.vox"))
    size = 780 + 64 * 64 * 100000
    ratio = interleaved(d, runs, ts_args, dd_mv("same.vox", "1M", size))
    report("tilestack 64x64 depth 100000, replacing on %s / dd fsync and mv" % kind, ratio, 1.10)
    # FRAMENUDGE reads the model in one block, and so does its dd.
    size = os.path.getsize(os.path.join(d, "big.md2"))
    ratio = interleaved(d, runs, [fn, "big.md2", "out.md2", "1.5"], dd_mv("big.md2", "300M", size))
    report("FRAMENUDGE 256 MiB model, replacing on %s / dd fsync and mv" % kind, ratio, 1.10)
    bench_tilekvx(build, d, runs, "on " + kind)
    bench_unnamed(build, d, runs, kind)


def bench_unnamed(build, d, runs, kind):
    """A replacement written into a file without a name, against the same
    written into a 0600 file under a temporary name (the way where a file
    system has no unnamed files, which the test build's fault shim makes the
    program take): the unnamed file must not cost more. Both runs load the
    shim."""
    shim = os.path.join(build, "tests", "faults.so")
    if not os.path.exists(shim):
        print("unnamed file figures: no fault shim at %s (a Linux build with glibc has one)" % shim)
        return
    ts = os.path.join(build, "tilestack")
    for w, depth in ((64, 100000), (8, 1)):
        args = [ts, "t%d.art" % w, "0", str(depth), "pal.dat", "out.vox"]
        unnamed = ["env", "LD_PRELOAD=" + shim] + args
        named = ["env", "LD_PRELOAD=" + shim, "TOOLS_FAULT_NOTMPFILE=1"] + args
        ratio = interleaved(d, runs, unnamed, named)
        report("tilestack %dx%d depth %d, replacing on %s, unnamed / named new file" % (w, w, depth, kind),
               ratio, 1.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--disk", default=os.path.dirname(os.path.abspath(__file__)),
                    help="a directory on a disk file system for the replacement figures (default: bench/)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("/usr/bin/time", "dd"):
        if not shutil.which(tool):
            sys.exit("missing %s (Debian packages time and coreutils)" % tool)
    d = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        bench_tilestack(build, d, args.runs)
        bench_framenudge(build, d, args.runs)
        bench_md2info(build, d, args.runs)
        bench_md2picture(build, d, args.runs)
        bench_tilekvx(build, d, args.runs, "on tmpfs")
        bench_voxkvx(build, d, args.runs)
    finally:
        shutil.rmtree(d)
    d = tempfile.mkdtemp(dir=args.disk)
    try:
        bench_disk(build, d, args.runs)
    finally:
        shutil.rmtree(d)
    if failed:
        print("over the limit: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
