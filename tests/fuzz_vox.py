"""Seeded, repeatable fuzz test of voxkvx.

    python3 fuzz_vox.py voxkvx BINARY [--cases N] [--seed S] [--case K]

Each case builds a model as a .vox scene (several models, turned and moved,
with or without a palette), a KVX or a classic VOX, and most cases then
mutate it: a field set to a limit, bytes changed, the file cut or padded.
voxkvx converts it to KVX and to .vox and lists it. Whatever the bytes: a
status of 0 or 1, nothing on the error stream, one line naming the file
(the listing: lines that each name it), an output only from a run that
succeeded, and every output one that this suite's readers decode. An input
left whole converts to exactly the voxels its scene places."""

import os
import random
import shutil
import struct
import sys
import tempfile

import fuzz
import harness
from voxfiles import (classic_vox, decode_kvx, encode_kvx, group, model, place, read_vox, rgba, shape,
                      to_kvx_axes, transform, voxfile)

GAME = bytes((i * 11 + k * 17) % 64 for i in range(256) for k in range(3))
ROTATIONS = [c0 | c1 << 2 | s << 4 for c0 in range(3) for c1 in range(3) if c0 != c1 for s in range(8)]


def random_model(rng):
    size = tuple(rng.choice([1, 2, 3, 5, 8]) for _ in range(3))
    cells = [(x, y, z) for x in range(size[0]) for y in range(size[1]) for z in range(size[2])]
    chosen = rng.sample(cells, rng.randint(1, len(cells)))
    return size, [(x, y, z, rng.randint(1, 255)) for x, y, z in chosen]


def vox_input(rng):
    """A .vox and the scene it shows ({(x, y, z): index}, z up)."""
    models = [random_model(rng) for _ in range(rng.choice([1, 1, 2, 3]))]
    body = b"".join(model(s, v) for s, v in models)
    scene = {}
    if rng.random() < 0.3:
        for s, v in models:
            scene.update(place(s, v, []))
    else:
        kids, nodes, ident = [], b"", 2
        root = (rng.choice(ROTATIONS), tuple(rng.randint(-9, 9) for _ in range(3)))
        for m, (s, v) in enumerate(models):
            r, t = rng.choice(ROTATIONS), tuple(rng.randint(-6, 6) for _ in range(3))
            nodes += transform(ident, ident + 1, rotation=r, translation=t) + shape(ident + 1, m)
            kids.append(ident)
            ident += 2
            scene.update(place(s, v, [root, (r, t)]))
        body += transform(0, 1, rotation=root[0], translation=root[1]) + group(1, kids) + nodes
    if rng.random() < 0.7:
        body += rgba([tuple(rng.getrandbits(8) for _ in range(3)) for _ in range(256)])
    return voxfile(body, version=rng.choice([150, 200])), {k: c - 1 for k, c in scene.items()}


def grid_input(rng):
    """A KVX or classic VOX and its grid in KVX axes ({(x, y, z): index})."""
    size, voxels = random_model(rng)
    grid = {(x, y, z): c - 1 for x, y, z, c in voxels}
    palette = GAME if rng.random() < 0.5 else bytes(rng.randrange(64) for _ in range(768))
    if rng.random() < 0.5:
        return classic_vox(size, grid, palette), grid
    pivot = tuple(rng.randint(-3000, 3000) for _ in range(3))
    return encode_kvx(size, grid, pivot, palette), grid


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.choice([1, 1, 2, 4])):
        kind = rng.random()
        at = rng.randrange(len(data))
        if kind < 0.4:
            at -= at % 4
            value = rng.choice([0, 1, -1, 255, 256, 2**31 - 1, -2**31, len(data), rng.getrandbits(32) - 2**31])
            data[at:at + 4] = struct.pack("<i", value)[:len(data) - at]
        elif kind < 0.7:
            data[at] = rng.getrandbits(8)
        elif kind < 0.85:
            del data[rng.randrange(len(data)):]
        else:
            data[at:at] = bytes(rng.getrandbits(8) for _ in range(rng.choice([1, 4, 12])))
        if not data:
            break
    return bytes(data)


def low(voxels):
    lo = [min(k[i] for k in voxels) for i in range(3)]
    return {(x - lo[0], y - lo[1], z - lo[2]) for x, y, z in voxels}


def check_kvx(path, problems):
    with open(path, "rb") as f:
        try:
            return decode_kvx(f.read())
        except (AssertionError, struct.error) as e:
            problems.append("m.kvx does not decode: %r" % e)
    return None


def voxkvx_case(rng, binary, d):
    isvox = rng.random() < 0.6
    data, want = vox_input(rng) if isvox else grid_input(rng)
    whole = rng.random() < 0.2
    if not whole:
        data = mutate(rng, data)
    for name, content in (("in", data), ("game.dat", GAME)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)
    problems = []
    kvx = harness.run(binary, ["-p", "game.dat", "in", "m.kvx"], d)
    vox = harness.run(binary, ["in", "m.vox"], d)
    listing = harness.run(binary, ["-l", "in"], d)
    for what, r, out in (("kvx", kvx, "m.kvx"), ("vox", vox, "m.vox")):
        made = os.path.exists(os.path.join(d, out))
        if r.status not in (0, 1) or len(r.lines) != 1 or r.stderr:
            problems.append("%s: status %d, lines %r, error stream %r" % (what, r.status, r.lines[:3], r.stderr[:500]))
        elif (r.status == 0) != made or not r.lines[0].startswith((out if made else "in") + ": "):
            problems.append("%s: status %d, %r, output %s" % (what, r.status, r.lines, made))
    if listing.status not in (0, 1) or listing.stderr or not listing.lines or \
            any(not line.startswith("in: ") for line in listing.lines):
        problems.append("-l: status %d, %r" % (listing.status, listing.lines[:3]))
    got = None
    if kvx.status == 0 and os.path.exists(os.path.join(d, "m.kvx")):
        got = check_kvx(os.path.join(d, "m.kvx"), problems)
    if vox.status == 0 and os.path.exists(os.path.join(d, "m.vox")):
        try:
            with open(os.path.join(d, "m.vox"), "rb") as f:
                read_vox(f.read())
        except (AssertionError, struct.error) as e:
            problems.append("m.vox does not read back: %r" % e)
    if whole:
        if kvx.status != 0 or vox.status != 0 or listing.status != 0:
            problems.append("a whole input refused: %r %r %r" % (kvx.lines, vox.lines, listing.lines))
        elif got is not None:
            # The KVX's box is the models' boxes: the voxels counted from
            # their lowest corner.
            places = low(to_kvx_axes({k: 0 for k in want})[1] if isvox else want)
            if low(got[3]) != places:
                problems.append("m.kvx holds %d voxels, not the %d the input places" % (len(got[3]), len(places)))
    return ["in", len(data), "whole" if whole else "mutated"], problems


def run_case(tool, binary, seed, k):
    rng = random.Random("%s/%d/%d" % (tool, seed, k))
    d = tempfile.mkdtemp()
    try:
        args, problems = voxkvx_case(rng, binary, d)
    finally:
        shutil.rmtree(d)
    return k, args, problems


if __name__ == "__main__":
    sys.exit(fuzz.main(("voxkvx",), run_case))
