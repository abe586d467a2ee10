"""The voxel files voxkvx reads and writes, built and read back here on
their own terms: MagicaVoxel .vox chunks and scenes, KVX decoded with its
inside filled, the classic VOX, and where a scene puts each voxel."""

import struct


# ------------------------------------------------------------------ .vox

def chunk(ident, content=b"", children=b""):
    return ident + struct.pack("<ii", len(content), len(children)) + content + children


def string(s):
    b = s.encode() if isinstance(s, str) else s
    return struct.pack("<i", len(b)) + b


def dictionary(pairs):
    return struct.pack("<i", len(pairs)) + b"".join(string(k) + string(v) for k, v in pairs.items())


def model(size, voxels):
    """SIZE and XYZI: voxels a list of (x, y, z, colour index 1-255)."""
    return (chunk(b"SIZE", struct.pack("<3i", *size)) +
            chunk(b"XYZI", struct.pack("<i", len(voxels)) + b"".join(bytes(v) for v in voxels)))


def rgba(colours):
    """256 records; colours a list of (r, g, b), record k index k + 1."""
    colours = list(colours) + [(0, 0, 0)] * (256 - len(colours))
    return chunk(b"RGBA", b"".join(bytes(c) + b"\xff" for c in colours[:256]))


def transform(ident, child, rotation=None, translation=None, name=None, hidden=False, layer=-1):
    attrs = {}
    if name is not None:
        attrs["_name"] = name
    if hidden:
        attrs["_hidden"] = "1"
    frame = {}
    if rotation is not None:
        frame["_r"] = str(rotation)
    if translation is not None:
        frame["_t"] = translation if isinstance(translation, str) else "%d %d %d" % tuple(translation)
    return chunk(b"nTRN", struct.pack("<i", ident) + dictionary(attrs) + struct.pack("<iiii", child, -1, layer, 1) +
                 dictionary(frame))


def group(ident, children):
    return chunk(b"nGRP", struct.pack("<i", ident) + dictionary({}) + struct.pack("<i", len(children)) +
                 b"".join(struct.pack("<i", c) for c in children))


def shape(ident, model_id):
    return chunk(b"nSHP", struct.pack("<i", ident) + dictionary({}) + struct.pack("<ii", 1, model_id) +
                 dictionary({}))


def layer(ident, hidden):
    return chunk(b"LAYR", struct.pack("<i", ident) + dictionary({"_hidden": "1"} if hidden else {}) +
                 struct.pack("<i", -1))


def voxfile(children, version=150):
    return b"VOX " + struct.pack("<i", version) + chunk(b"MAIN", b"", children)


def read_vox(data):
    """A single-model .vox as written by voxkvx: (size, {(x, y, z): index},
    [(r, g, b)] * 256), its chunks checked."""
    assert data[:4] == b"VOX " and struct.unpack_from("<i", data, 4)[0] == 150
    assert data[8:12] == b"MAIN" and struct.unpack_from("<ii", data, 12) == (0, len(data) - 20)
    at, chunks = 20, []
    while at < len(data):
        ident, n, m = data[at:at + 4], *struct.unpack_from("<ii", data, at + 4)
        assert m == 0 and at + 12 + n <= len(data)
        chunks.append((ident, data[at + 12:at + 12 + n]))
        at += 12 + n
    assert [c[0] for c in chunks] == [b"SIZE", b"XYZI", b"RGBA"], [c[0] for c in chunks]
    size = struct.unpack("<3i", chunks[0][1])
    body = chunks[1][1]
    count = struct.unpack_from("<i", body)[0]
    assert len(body) == 4 + 4 * count
    voxels = {}
    for k in range(count):
        x, y, z, c = body[4 + 4 * k:8 + 4 * k]
        assert x < size[0] and y < size[1] and z < size[2] and c != 0 and (x, y, z) not in voxels
        voxels[(x, y, z)] = c
    pal = chunks[2][1]
    assert len(pal) == 1024
    return size, voxels, [tuple(pal[4 * k:4 * k + 3]) for k in range(256)]


# --------------------------------------------------------------- the scene

def rotation_matrix(r):
    c0, c1 = r & 3, (r >> 2) & 3
    cols = [c0, c1, 3 - c0 - c1]
    m = [[0] * 3 for _ in range(3)]
    for row in range(3):
        m[row][cols[row]] = -1 if (r >> (4 + row)) & 1 else 1
    return m


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def matvec(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def place(size, voxels, chain):
    """Scene coordinates of a model's voxels under the transforms from the
    root down, each (rotation byte, translation): a voxel counted from the
    model's centre (size // 2), turned, then moved, outermost last."""
    out = {}
    for x, y, z, c in voxels:
        p = [x - size[0] // 2, y - size[1] // 2, z - size[2] // 2]
        for r, t in reversed(chain):
            p = [a + b for a, b in zip(matvec(rotation_matrix(r), p), t)]
        out[tuple(p)] = c
    return out


def to_kvx_axes(scene):
    """Scene voxels (z up) as a KVX grid: x as it is, y and z reversed, the
    box's low corner at 0; (sizes, {(x, y, z): value})."""
    lo = [min(k[i] for k in scene) for i in range(3)]
    hi = [max(k[i] for k in scene) for i in range(3)]
    grid = {(x - lo[0], hi[1] - y, hi[2] - z): c for (x, y, z), c in scene.items()}
    return tuple(hi[i] - lo[i] + 1 for i in range(3)), grid


# ------------------------------------------------------------------- KVX

def decode_kvx(data):
    """A KVX as (sizes, pivot, stored, filled, palette): stored the voxels
    of its slabs, filled those and the inside (below a slab whose bottom
    face is hidden, down to the next slab, in the colour above). Raises
    AssertionError where the file breaks its own structure."""
    def i32(at):
        return struct.unpack_from("<i", data, at)[0]
    numbytes = i32(0)
    assert numbytes + 4 + 768 == len(data), "numbytes %d in a file of %d bytes" % (numbytes, len(data))
    xs, ys, zs = i32(4), i32(8), i32(12)
    assert 1 <= xs <= 256 and 1 <= ys <= 256 and 1 <= zs <= 255
    xoff = [i32(28 + 4 * x) for x in range(xs + 1)]
    table = 28 + 4 * (xs + 1)
    assert xoff[0] == (xs + 1) * 4 + xs * (ys + 1) * 2 and 28 + xoff[xs] == 4 + numbytes
    stored, filled = {}, {}
    for x in range(xs):
        xy = struct.unpack_from("<%dH" % (ys + 1), data, table + 2 * (ys + 1) * x)
        assert xy[0] == 0 and xy[ys] == xoff[x + 1] - xoff[x]
        for y in range(ys):
            at, end = 28 + xoff[x] + xy[y], 28 + xoff[x] + xy[y + 1]
            fill_from, fill = None, None
            while at < end:
                ztop, zleng, faces = data[at:at + 3]
                assert zleng >= 1 and ztop + zleng <= zs and at + 3 + zleng <= end
                if fill_from is not None:
                    for z in range(fill_from, ztop):
                        filled[(x, y, z)] = fill
                for k in range(zleng):
                    stored[(x, y, ztop + k)] = filled[(x, y, ztop + k)] = data[at + 3 + k]
                fill_from = None if faces & 32 else ztop + zleng
                fill = data[at + 3 + zleng - 1]
                at += 3 + zleng
            if fill_from is not None:
                for z in range(fill_from, zs):
                    filled[(x, y, z)] = fill
    return (xs, ys, zs), tuple(i32(16 + 4 * k) for k in range(3)), stored, filled, data[-768:]


def surface(grid, sizes):
    """The voxels of a grid that a KVX stores: those with a neighbour empty
    or outside."""
    out = {}
    for (x, y, z), c in grid.items():
        for d in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)):
            if (x + d[0], y + d[1], z + d[2]) not in grid:
                out[(x, y, z)] = c
                break
    return out


def classic_vox(sizes, grid, palette):
    """The classic VOX of a grid in KVX axes ({(x, y, z): index})."""
    xs, ys, zs = sizes
    body = bytearray([255]) * (xs * ys * zs)
    for (x, y, z), c in grid.items():
        body[(x * ys + y) * zs + z] = c
    return struct.pack("<3i", xs, ys, zs) + bytes(body) + palette


def eight(v):
    """A 6-bit palette value at 8 bits, as the game's palette is shown."""
    return min(255, (v * 255 + 31) // 63)


def nearest(rgb, palette):
    """The index of the nearest colour of a 6-bit palette (not 255), the
    lower on a tie, and its squared distance."""
    best = None
    for j in range(255):
        d = sum((rgb[c] - eight(palette[3 * j + c])) ** 2 for c in range(3))
        if best is None or d < best[1]:
            best = (j, d)
    return best


def encode_kvx(sizes, grid, pivot, palette):
    """A KVX of a grid ({(x, y, z): index}, z down) by the rules tilekvx
    follows: surface voxels in slabs, each with the faces its voxels show."""
    xs, ys, zs = sizes
    bits = ((1, (-1, 0, 0)), (2, (1, 0, 0)), (4, (0, -1, 0)), (8, (0, 1, 0)), (16, (0, 0, -1)), (32, (0, 0, 1)))

    def faces(x, y, z):
        if (x, y, z) not in grid:
            return 0
        return sum(b for b, d in bits if (x + d[0], y + d[1], z + d[2]) not in grid)
    planes, columns = [], []
    for x in range(xs):
        plane, offsets = bytearray(), []
        for y in range(ys):
            offsets.append(len(plane))
            z = 0
            while z < zs:
                if not faces(x, y, z):
                    z += 1
                    continue
                top, colours, f = z, bytearray(), 0
                while z < zs and faces(x, y, z):
                    f |= faces(x, y, z)
                    colours.append(grid[(x, y, z)])
                    z += 1
                plane += bytes([top, len(colours), f]) + colours
        offsets.append(len(plane))
        planes.append(bytes(plane))
        columns.append(offsets)
    tables = 4 * (xs + 1) + 2 * xs * (ys + 1)
    xoff, at = [], tables
    for p in planes:
        xoff.append(at)
        at += len(p)
    xoff.append(at)
    body = struct.pack("<%di" % (xs + 1), *xoff) + b"".join(struct.pack("<%dH" % (ys + 1), *c) for c in columns)
    body += b"".join(planes)
    return struct.pack("<7i", 24 + len(body), xs, ys, zs, *pivot) + body + palette
