"""Builders for the files the tools read, and a model of what FRAMENUDGE does
to an MD2 file, for the tests to compare the binaries against."""

import math
import struct


def le32(v):
    return struct.pack("<i", v)


def art(tiles, start=0, end=None, version=1, stored=0, tail=b"", words=None):
    """An art file: tiles is a list of (width, height, pixels); each tile's
    word is 0x01020304 plus its position, unless words gives them."""
    if end is None:
        end = start + len(tiles) - 1
    head = le32(version) + le32(stored) + le32(start) + le32(end)
    xs = b"".join(struct.pack("<h", w) for w, _, _ in tiles)
    ys = b"".join(struct.pack("<h", h) for _, h, _ in tiles)
    if words is None:
        words = [0x01020304 + i for i in range(len(tiles))]
    table = b"".join(struct.pack("<I", w) for w in words)
    return head + xs + ys + table + b"".join(p for _, _, p in tiles) + tail


def huge_art(path):
    """An art file whose last tile lies past 3 GiB: three tiles of 32767 x
    32767, mostly a hole in the file, then a 2 x 2 tile of b"wxyz"."""
    head = art([(32767, 32767, b"")] * 3 + [(2, 2, b"")])
    with open(path, "wb") as f:
        f.write(head)
        f.seek(len(head) + 3 * 32767 * 32767)
        f.write(b"wxyz")


ANIMATIONS = ("none", "oscillating", "forward", "backward")


def word_columns(word):
    """A tile's word as artinfo lists it: in hexadecimal, then its frame
    count, animation type, x and y centre offsets and speed."""
    signed = lambda b: b - 256 if b > 127 else b
    return "%08x %d %s %d %d %d" % (word, word & 0x3f, ANIMATIONS[(word >> 6) & 3], signed((word >> 8) & 0xff),
                                    signed((word >> 16) & 0xff), (word >> 24) & 0xf)


def vox(depth, w, h, tile, palette):
    """A VOX model: depth slices of a w x h tile, then the palette."""
    return le32(depth) + le32(w) + le32(h) + tile * max(depth, 0) + palette


def bmp(w, h, tile, palette):
    """The 8-bit BMP of a w x h tile stored column by column, with a 6-bit
    palette scaled to 8 bits."""
    row = (w + 3) // 4 * 4
    head = b"BM" + struct.pack("<IHHI", 1078 + row * h, 0, 0, 1078)
    head += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, row * h, 2835, 2835, 256, 0)
    scale = [255 if v > 63 else (v * 510 + 63) // 126 for v in range(256)]
    head += b"".join(bytes([scale[palette[3 * c + 2]], scale[palette[3 * c + 1]], scale[palette[3 * c]], 0])
                     for c in range(256))
    rows = (tile[y::h][:w].ljust(row, b"\0") for y in reversed(range(h)))
    return head + b"".join(rows)


MD2_HEADER = 68  # the whole MD2 header; the tool reads fields up to byte 60


def md2(frames, framesize=None, count=None, offset=MD2_HEADER, ident=b"IDP2", version=8, tail=b"GLCMDS"):
    """An MD2 file whose frame records hold the given (scale, offs) float
    vectors, each record padded to framesize with a name and vertex bytes.
    A frame size outside 24 to 4096 goes into the header only; the records
    are then 52 bytes apart. Likewise a frame offset outside 68 to 65536: the
    records then follow the header."""
    if framesize is None:
        framesize = 40 + 4 * 3
    recsize = framesize if 24 <= framesize <= 4096 else 52
    if count is None:
        count = len(frames)
    header = bytearray(MD2_HEADER)
    header[0:4] = ident
    struct.pack_into("<i", header, 4, version)
    struct.pack_into("<i", header, 16, framesize)
    struct.pack_into("<i", header, 24, 3)
    struct.pack_into("<i", header, 40, count)
    struct.pack_into("<i", header, 56, offset)
    body = bytearray()
    for i, (scale, offs) in enumerate(frames):
        rec = struct.pack("<6f", *scale, *offs) + (b"frame%02d\0\x7fV" % i).ljust(16, b"\xaa")
        rec += bytes((i * 13 + k) % 256 for k in range(max(recsize - len(rec), 0)))
        body += rec[:recsize]
    gap = offset - MD2_HEADER if MD2_HEADER <= offset <= 65536 else 0
    data = bytes(header) + bytes(gap) + bytes(body) + tail
    end = len(data)
    struct.pack_into("<i", header, 64, end)
    return bytes(header) + data[MD2_HEADER:]


def f32(x):
    """x rounded to single precision, as the tool's float arithmetic does."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


# Whether the C library writes a NaN's sign (glibc's "-nan"); MinGW's does not.
SIGNED_NAN = True


def fmt(x):
    """printf's "%f" of a float widened to double, as the C library writes it."""
    if math.isnan(x):
        return "-nan" if SIGNED_NAN and math.copysign(1.0, x) < 0 else "nan"
    return "%f" % x


def nudge(data, offset):
    """What FRAMENUDGE prints and writes for a valid MD2 file: (lines, bytes)."""
    buf = bytearray(data)
    size, count, start = (struct.unpack_from("<i", buf, o)[0] for o in (16, 40, 56))
    lines = []
    for i in range(count):
        rec = start + i * size
        v = struct.unpack_from("<6f", buf, rec)
        lines.append("frame %2d scale:%s,%s,%s offs:%s,%s,%s" % ((i,) + tuple(fmt(x) for x in v)))
        # A NaN's payload bits are the processor's; compare those bytes with isnan.
        struct.pack_into("<f", buf, rec + 20, f32(v[5] + offset))
    return lines, bytes(buf)
