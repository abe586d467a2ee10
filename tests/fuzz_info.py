"""Seeded, repeatable fuzz test of artinfo, md2info and tilekvx.

    python3 fuzz_info.py artinfo|md2info|tilekvx BINARY [--cases N] [--seed S] [--case K]

artinfo is checked against a model of its listing and of its picture, on
the art files tilestack's fuzz test makes; md2info on models whose counts,
offsets, sizes and triangles are mutated, against the rules that always
hold: a documented status, nothing on the error stream, a listing of as
many frame lines as the header says or one line naming a failed file, and a
picture only from a run that succeeded, the same listing through a pipe,
and an offset that lands the model's lowest point on the least value at or
above the floor that any offset reaches. tilekvx runs on the same art files
as artinfo, with tile lists, depths and palettes around their limits, and
is checked against a model of its lines and status, and every model it
writes against the slabs the rules give for the tile."""

import os
import random
import shutil
import struct
import sys
import tempfile

import fuzz
import harness
from formats import bmp, word_columns

PALETTE = bytes(range(256)) * 3


def field(data, at, size):
    """A little-endian field; bytes the file lacks read as zero."""
    return int.from_bytes(data[at:at + size].ljust(size, b"\0"), "little", signed=True)


def expect_artinfo(name, data):
    """The listing's lines and status, and (tile positions, starts, sizes)
    for the picture; as tilestack's reader reads the file from disk."""
    if field(data, 0, 4) != 1:
        return ["Bad art version: " + name], 1, None
    stored, start, end = (field(data, 4 + 4 * k, 4) for k in range(3))
    count = end - start + 1
    if count > 256:
        return ["Too many tiles: " + name], 1, None
    n = max(count, 0)
    xs = [field(data, 16 + 2 * i, 2) for i in range(n)]
    ys = [field(data, 16 + 2 * n + 2 * i, 2) for i in range(n)]
    words = [field(data, 16 + 4 * n + 4 * i, 4) & 0xffffffff for i in range(n)]
    lines = ["art version 1, stored count %d, tiles %d to %d (%d), %d bytes: %s" % (
        stored, start, end, n, len(data), name)]
    pos = min(16 + 8 * n, len(data))
    starts = []
    for i in range(n):
        size = xs[i] * ys[i]
        starts.append(pos)
        mark = ""
        if xs[i] < 0 or ys[i] < 0:
            mark = " negative"
        elif size == 0:
            mark = ""
        elif pos >= len(data):
            mark = " missing"
        elif pos + size > len(data):
            mark = " short"
        lines.append("%d %d %d %d %d %s%s" % (i, start + i, xs[i], ys[i], pos, word_columns(words[i]), mark))
        if size >= 0 or pos + size >= 0:
            pos += size
    return lines, 0, (xs, ys, starts)


def check_sheet(binary, d, lines, status, tiles):
    """-s fails as the listing does, or on a file without tiles; otherwise
    it prints its tiles and size and writes a 24-bit BMP under 4096 pixels a
    side."""
    r = harness.run(binary, ["-s", "s.bmp", "t.art", "pal.dat"], d)
    sheet = os.path.join(d, "s.bmp")
    if status != 0 or not tiles[0]:
        want = lines[:1] if status != 0 else ["Art file has no tiles: no picture written"]
        if (r.lines, r.status) != (want, 1) or os.path.exists(sheet):
            return ["-s: %r status %d, not %r status 1" % (r.lines, r.status, want)]
        return []
    if r.status != 0 or len(r.lines) != 1 or not r.lines[0].startswith("tiles "):
        return ["-s: %r status %d" % (r.lines, r.status)]
    with open(sheet, "rb") as f:
        head = f.read(54)
        rest = len(f.read())
    w, h, bits = struct.unpack_from("<iiH", head, 18)[:2] + struct.unpack_from("<H", head, 28)
    os.remove(sheet)
    if head[:2] != b"BM" or bits != 24 or not (0 < w <= 4095 and 0 < h <= 4095) or rest != (3 * w + 3) // 4 * 4 * h:
        return ["-s: not a 24-bit BMP under 4096 pixels a side"]
    if "%d x %d pixels" % (w, h) not in r.lines[0]:
        return ["-s: %r for a sheet of %d x %d" % (r.lines[0], w, h)]
    return []


def artinfo_case(rng, binary, d):
    _, files = fuzz.tilestack_case(rng)
    data = files["tiles.art"]
    with open(os.path.join(d, "t.art"), "wb") as f:
        f.write(data)
    with open(os.path.join(d, "pal.dat"), "wb") as f:
        f.write(PALETTE)
    problems = []
    lines, status, tiles = expect_artinfo("t.art", data)
    r = harness.run(binary, ["t.art"], d)
    if (r.lines, r.status) != (lines, status):
        problems.append("listing %r status %d, not %r status %d" % (r.lines[:4], r.status, lines[:4], status))
    # A sheet draws every tile: one case in eight makes one, so that the
    # sanitizer build's run stays short.
    if rng.random() < 0.125:
        problems += check_sheet(binary, d, lines, status, tiles)
    if tiles is None or not tiles[0]:
        return ["t.art"], problems
    xs, ys, starts = tiles
    first = field(data, 8, 4)
    t = rng.randrange(len(xs))
    # By position or by tile number; now and then a number that is none.
    option, value = ("-b", str(t)) if rng.random() < 0.5 else ("-t", str(first + t))
    if rng.random() < 0.1:
        value = rng.choice(["", "x", "1.0", "+1", " 1", "0x0", "--0"])
    r = harness.run(binary, [option, value, "p.bmp", "t.art", "pal.dat"], d)
    w, h = xs[t], ys[t]
    picture = os.path.join(d, "p.bmp")
    want = None
    if value != str(t) and value != str(first + t):
        want = ["%s must be a whole number: %s" % ("Position" if option == "-b" else "Tile", value)]
    elif w < 0 or h < 0:
        want = ["Tile size is negative"]
    elif w * h == 0:
        want = ["Tile is empty: no picture written"]
    elif starts[t] + w * h > len(data):
        want = ["Art file ends inside the tile"]
    elif w > 4095 or h > 4095:
        want = ["Tile is %dx%d, larger than a picture may be (4095 pixels a side)" % (w, h)]
    if want:
        if (r.lines, r.status) != (want, 1) or os.path.exists(picture):
            problems.append("%s %s of %dx%d: %r status %d" % (option, value, w, h, r.lines, r.status))
    else:
        block = data[starts[t]:starts[t] + w * h].ljust(w * h, b"\0")
        with open(picture, "rb") as f:
            got = f.read() if r.status == 0 else None
        if r.status != 0 or got != bmp(w, h, block, PALETTE):
            problems.append("%s %s of %dx%d at %d: status %d, not the tile's picture" % (
                option, value, w, h, starts[t], r.status))
    return ["t.art", option, value], problems


def md2_lowest_parts(data):
    """Each frame's scale z, translation z and packed z bytes, as -z reads
    them from a model it answered for."""
    framesize, vertices, count, start = (field(data, at, 4) for at in (16, 24, 40, 56))
    frames = []
    for f in range(count):
        rec = start + f * framesize
        scale, z = struct.unpack_from("<f", data, rec + 8)[0], struct.unpack_from("<f", data, rec + 20)[0]
        frames.append((scale, z, [data[rec + 40 + 4 * v + 2] for v in range(vertices)]))
    return frames


def md2info_case(rng, binary, d):
    from test_md2info import least_reachable, lowest_after, model
    nv = rng.choice([0, 1, 3, 8, 40])
    frames = [((rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)),
               (rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-50, 50)), b"f%d" % i,
               [tuple(rng.getrandbits(8) for _ in range(3)) for _ in range(nv)]) for i in range(rng.choice([0, 1, 2, 5]))]
    tris = [tuple(rng.randrange(max(nv, 1) + (1 if rng.random() < 0.1 else 0)) for _ in range(3))
            for _ in range(rng.choice([0, 1, 4]))]
    data = bytearray(model(frames, vertices=nv, triangles=tris))
    for _ in range(rng.choice([0, 0, 1, 2, 4])):
        at = rng.choice([16, 24, 32, 40, 52, 56, rng.randrange(len(data))])
        value = rng.choice([0, 1, -1, 2**31 - 1, -2**31, rng.getrandbits(32) - 2**31, len(data), 100000])
        data[at:at + 4] = struct.pack("<i", value)[:len(data) - at]
    if rng.random() < 0.2:
        data = data[:rng.randrange(len(data) + 1)]
    data = bytes(data)
    with open(os.path.join(d, "m.md2"), "wb") as f:
        f.write(data)
    problems = []
    r = harness.run(binary, ["m.md2"], d)
    count = field(data, 40, 4)
    if r.status == 0:
        frames = [line for line in r.lines if line[:1].isdigit()]
        animations = [line for line in r.lines if line.startswith("animation ")]
        skins = field(data, 20, 4)
        if not r.lines or not r.lines[0].startswith("md2 version 8, %d frames" % count) \
                or len(frames) != count or len(r.lines) != 1 + skins + count + len(animations) + 1 \
                or (count > 0) != bool(animations) or not r.lines[-1].endswith(": m.md2"):
            problems.append("listing of %d frames: %r" % (count, r.lines[:3]))
    elif r.status != 1 or len(r.lines) != 1 or not r.lines[0].endswith(": m.md2"):
        problems.append("failed listing: %r status %d" % (r.lines, r.status))
    if not harness.WINDOWS and rng.random() < 0.2:
        piped = harness.run(binary, ["/dev/stdin"], d, stdin=data)
        if (piped.status, piped.lines) != (r.status, [line.replace("m.md2", "/dev/stdin") for line in r.lines]):
            problems.append("listing through a pipe differs: %r" % piped.lines[:3])
    # Options before or after the name alike.
    z = harness.run(binary, rng.choice([["-z", "m.md2"], ["m.md2", "-z"]]), d)
    if z.status not in (0, 1) or len(z.lines) != 1 or (z.status == 0 and r.status != 0):
        problems.append("-z: %r status %d" % (z.lines, z.status))
    elif z.status == 0:
        frames = md2_lowest_parts(data)
        offset = struct.unpack("<f", struct.pack("<f", float(z.lines[0])))[0]
        low = lowest_after(frames, offset)
        if not low >= 0 or low != least_reachable(frames, 0.0):
            problems.append("-z %s lands the lowest point at %r" % (z.lines[0], low))
    own = ["-s"] if rng.random() < 0.3 else []
    b = harness.run(binary, ["-b", str(rng.choice([0, 1, -1, count])), *own, "p.bmp", "m.md2"], d)
    picture = os.path.join(d, "p.bmp")
    if b.status == 0:
        with open(picture, "rb") as f:
            if b.lines or f.read(2) != b"BM":
                problems.append("-b succeeded without a picture")
    elif b.status != 1 or len(b.lines) != 1 or os.path.exists(picture):
        problems.append("-b failed: %r status %d, picture %s" % (b.lines, b.status, os.path.exists(picture)))
    for result in (r, z, b):
        if result.stderr:
            problems.append("error stream: " + result.stderr.decode("latin-1")[:2000])
    return ["m.md2", len(data)], problems


def runs_text(numbers):
    """Sorted numbers as the runs tilekvx prints them: "5", "7-9"."""
    out = []
    for n in numbers:
        if out and out[-1][1] == n - 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return ["%d" % a if a == b else "%d-%d" % (a, b) for a, b in out]


def expect_tilekvx(data, numbers, alone, depth, d):
    """The lines, the status and {path: slabs} of a run of tilekvx on one
    art file: lines of numbers the file does not hold first (a failure
    where one was asked for alone), then the tiles it holds, in its
    order."""
    import test_tilekvx as kvx
    lines, status, tiles = expect_artinfo("t.art", data)
    if tiles is None:
        return [lines[0]] + [r + ": " + kvx.UNHELD for r in runs_text(numbers)], 1, {}
    xs, ys, starts = tiles
    start = field(data, 8, 4)
    held = [n for n in numbers if 0 <= n - start < len(xs)]
    lines = [r + ": " + kvx.UNHELD for r in runs_text([n for n in numbers if n not in held])]
    status = 1 if alone and len(held) < len(numbers) else 0
    models = {}
    for n in held:
        p = n - start
        w, h = xs[p], ys[p]
        block = data[starts[p]:starts[p] + w * h] if w > 0 and h > 0 else b""
        if w < 0 or h < 0:
            lines.append("%d: %s" % (n, kvx.NEGATIVE))
            status = 1
        elif w == 0 or h == 0:
            lines.append("%d: %s" % (n, kvx.EMPTY))
        elif w > 256 or h > 255:
            lines.append("%d: %s" % (n, kvx.TOO_LARGE % (w, h)))
            status = 1
        elif len(block) < w * h:
            lines.append("%d: %s" % (n, kvx.CUT))
            status = 1
        elif block.count(255) == len(block):
            lines.append("%d: %s" % (n, kvx.EMPTY))
        else:
            slabs = kvx.expected_slabs(depth, w, h, lambda x, y, z: block[y * h + z])
            # Every slice may be the largest: a middle one stores more,
            # shorter slabs.
            plane = max(sum(3 + len(s[3]) for s in slabs if s[0] == x) for x in range(depth))
            if plane > 65535:
                lines.append("%d: %s" % (n, kvx.PLANE % plane))
                status = 1
                continue
            voxels = sum(len(s[3]) for s in slabs)
            lines.append("%d: %dx%dx%d, %d voxels, %d.kvx" % (n, depth, w, h, voxels, n))
            models["%d.kvx" % n] = slabs
    if not models:
        status = 1
    return lines, status, models


def tilekvx_case(rng, binary, d):
    import test_tilekvx as kvx
    _, files = fuzz.tilestack_case(rng)
    data = files["tiles.art"]
    start, count = field(data, 8, 4), field(data, 12, 4) - field(data, 8, 4) + 1
    # Numbers in and around the file's range, kept to those a list holds.
    near = [start + rng.randint(-3, max(min(count, 300), 0) + 3) for _ in range(rng.choice([1, 2, 3, 6]))]
    numbers = sorted({n for n in near if 0 <= n < 2**31} or {rng.randint(0, 600)})
    text = ",".join(str(n) for n in numbers)
    alone = True
    if rng.random() < 0.3 and len(numbers) > 1:
        numbers = list(range(numbers[0], numbers[-1] + 1))
        text = "%d-%d" % (numbers[0], numbers[-1])
        alone = False
    depth = rng.choice([1, 1, 2, 3, 5])
    if rng.random() < 0.05:
        depth = 256
    palette = PALETTE if rng.random() < 0.9 else PALETTE[:rng.choice([0, 767])]
    for name, content in (("t.art", data), ("pal.dat", palette)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)
    args = ["-d", str(depth), "-p", "pal.dat", text, "t.art"]
    r = harness.run(binary, args, d)
    if len(palette) < 768:
        lines, status, models = [kvx.SHORT_PALETTE], 1, {}
    else:
        lines, status, models = expect_tilekvx(data, numbers, alone, depth, d)
    problems = []
    if (r.lines, r.status) != (lines, status):
        problems.append("lines %r status %d, not %r status %d" % (r.lines[:6], r.status, lines[:6], status))
    written = sorted(n for n in os.listdir(d) if n.endswith(".kvx"))
    if written != sorted(models):
        problems.append("wrote %r, not %r" % (written[:6], sorted(models)[:6]))
    for name in written:
        # Every model written is decoded, which checks that each plane's
        # column offsets add up to its slab bytes.
        with open(os.path.join(d, name), "rb") as f:
            try:
                _, slabs, pal = kvx.decode(f.read())
            except AssertionError as e:
                problems.append("%s: %s" % (name, e))
                continue
        if name in models and (slabs != models[name] or pal != PALETTE):
            problems.append("%s: not the slabs of its tile" % name)
    if r.stderr:
        problems.append("error stream: " + r.stderr.decode("latin-1")[:2000])
    return args, problems


def run_case(tool, binary, seed, k):
    rng = random.Random("%s/%d/%d" % (tool, seed, k))
    d = tempfile.mkdtemp()
    try:
        case = {"artinfo": artinfo_case, "md2info": md2info_case, "tilekvx": tilekvx_case}[tool]
        args, problems = case(rng, binary, d)
    finally:
        shutil.rmtree(d)
    return k, args, problems


if __name__ == "__main__":
    sys.exit(fuzz.main(("artinfo", "md2info", "tilekvx"), run_case))
