#!/usr/bin/env python3
"""Benchmarks the tools against dd on tmpfs, in one run, and prints ratios.

    python3 bench/run.py [BUILD_DIR] [--runs N]

Needs hyperfine and GNU time (/usr/bin/time). Inputs and outputs live in a
fresh directory under /dev/shm, removed at the end. Every figure is a ratio
to a baseline measured in the same run, so a busy machine moves both sides.
The exit status is 1 when a ratio is over its limit."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

failed = []


def tilestack_inputs(d):
    def art(w, h):
        head = struct.pack("<4i", 1, 1, 0, 0) + struct.pack("<hhi", w, h, 0)
        return head + bytes(i % 251 for i in range(w * h))
    for name, data in (("t64.art", art(64, 64)), ("t8.art", art(8, 8)), ("pal.dat", bytes(768))):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def hyperfine(d, runs, commands):
    """Mean seconds of each command, measured together."""
    out = os.path.join(d, "hf.json")
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(runs),
                    "--export-json", out] + commands, check=True, cwd=d, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return [r["mean"] for r in json.load(f)["results"]]


def peak_rss_kib(d, argv, stdout=subprocess.DEVNULL):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=d, stdout=stdout,
                       stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no resident size in: " + r.stderr)


def report(what, value, limit, unit="x"):
    ok = value <= limit
    if not ok:
        failed.append(what)
    print("%-58s %8.3f%s  (limit %s%s) %s" % (what, value, unit, limit, unit, "ok" if ok else "OVER"))


def bench_tilestack(build, d, runs):
    ts = os.path.join(build, "tilestack")
    tilestack_inputs(d)
    t = hyperfine(d, runs, [
        ts + " t64.art 0 100000 pal.dat out.vox",
        "dd if=/dev/zero of=dd.out bs=1M count=391 status=none",
        ts + " t8.art 0 4000000 pal.dat out.vox",
        "dd if=/dev/zero of=dd.out bs=1M count=256000780 iflag=count_bytes status=none",
    ])
    report("tilestack 64x64 depth 100000 / dd 391 MiB", t[0] / t[1], 1.10)
    report("tilestack 8x8 depth 4000000 / dd same bytes", t[2] / t[3], 1.5)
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
    t = hyperfine(d, runs, [
        fn + " big.md2 out.md2 1.5",
        "dd if=big.md2 of=dd.out bs=300M count=1 status=none",
    ])
    report("FRAMENUDGE 256 MiB model / dd one read and one write", t[0] / t[1], 1.10)
    t = hyperfine(d, runs, [fn + " many.md2 out.md2 1.5", loop + " many.md2"])
    report("FRAMENUDGE 1,000,000 frame lines / printf loop", t[0] / t[1], 1.0)
    size_kib = os.path.getsize(os.path.join(d, "big.md2")) // 1024
    rss = peak_rss_kib(d, [fn, "big.md2", "out.md2", "1.5"])
    report("FRAMENUDGE peak RSS - file size, 256 MiB model (KiB)", rss - size_kib, 4096, " KiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("hyperfine", "/usr/bin/time", "dd"):
        if not shutil.which(tool):
            sys.exit("missing %s (Debian packages hyperfine and time)" % tool)
    d = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        bench_tilestack(build, d, args.runs)
        bench_framenudge(build, d, args.runs)
    finally:
        shutil.rmtree(d)
    if failed:
        print("over the limit: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
