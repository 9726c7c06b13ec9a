#!/usr/bin/env python3
"""Byte-level TIFF writers for layouts no standard tool writes: subsampled
YCbCr without compression, and LZW in the pre-5.0 code packing.

  tiff_writer.py ycbcr SOURCE.tif OUT.tif H V   (SOURCE: 8-bit RGB, one strip or more, uncompressed)
  tiff_writer.py oldlzw SOURCE.tif OUT.tif      (SOURCE: 8-bit grey or RGB, uncompressed)
  tiff_writer.py twoinks SOURCE.tif OUT.tif     (separated, two inks, from the first two samples)
"""
import struct
import sys


def read_tiff(path):
    """Width, height, samples and the pixel bytes of an uncompressed little-endian TIFF."""
    b = open(path, 'rb').read()
    assert b[:4] == b'II*\0'
    (ifd,) = struct.unpack_from('<I', b, 4)
    (n,) = struct.unpack_from('<H', b, ifd)
    tags = {}
    for i in range(n):
        tag, typ, count, value = struct.unpack_from('<HHII', b, ifd + 2 + 12 * i)
        size = {3: 2, 4: 4}.get(typ, 1)
        if count * size <= 4:
            raw = b[ifd + 2 + 12 * i + 8: ifd + 2 + 12 * i + 8 + count * size]
        else:
            raw = b[value: value + count * size]
        fmt = '<' + ('H' if typ == 3 else 'I' if typ == 4 else 'B') * count
        tags[tag] = struct.unpack(fmt, raw[:count * size]) if typ in (3, 4) else raw
    w, h = tags[256][0], tags[257][0]
    spp = tags.get(277, (1,))[0]
    assert tags.get(259, (1,))[0] == 1
    data = b''.join(b[o:o + c] for o, c in zip(tags[273], tags[279]))
    return w, h, spp, data[:w * h * spp]


def write_tiff(path, w, h, spp, photometric, strips, rows_per_strip, compression=1, extra=()):
    """One directory; `extra` are (tag, type, values) entries."""
    out = bytearray(b'II*\0\0\0\0\0')
    offsets, counts = [], []
    for s in strips:
        offsets.append(len(out))
        counts.append(len(s))
        out += s
        if len(out) % 2:
            out += b'\0'
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [8] * spp), (259, 3, [compression]),
               (262, 3, [photometric]), (273, 4, offsets), (277, 3, [spp]), (278, 4, [rows_per_strip]),
               (279, 4, counts)] + list(extra)
    entries.sort()
    blobs = {}
    for tag, typ, values in entries:
        size = {3: 2, 4: 4, 5: 8}[typ]
        if size * len(values) > 4:
            blobs[tag] = len(out)
            for v in values:
                out += struct.pack('<H', v) if typ == 3 else struct.pack('<I', v) if typ == 4 else struct.pack('<II', *v)
    ifd = len(out)
    out += struct.pack('<H', len(entries))
    for tag, typ, values in entries:
        out += struct.pack('<HHI', tag, typ, len(values))
        if tag in blobs:
            out += struct.pack('<I', blobs[tag])
        else:
            field = b''.join(struct.pack('<H', v) if typ == 3 else struct.pack('<I', v) for v in values)
            out += field.ljust(4, b'\0')
    out += b'\0\0\0\0'
    struct.pack_into('<I', out, 4, ifd)
    open(path, 'wb').write(out)


def clamp(v):
    return max(0, min(255, int(round(v))))


def ycbcr(source, target, sh, sv):
    w, h, spp, data = read_tiff(source)
    assert spp == 3
    px = lambda x, y: data[3 * (y * w + min(x, w - 1)): 3 * (y * w + min(x, w - 1)) + 3]
    rows_per_strip = 16 if 16 % sv == 0 else sv * 4
    strips = []
    for y0 in range(0, h, rows_per_strip):
        s = bytearray()
        for by in range(y0, min(y0 + rows_per_strip, h), sv):
            for bx in range(0, w, sh):
                ys, cbs, crs = [], [], []
                for j in range(sv):
                    for i in range(sh):
                        r, g, b = px(bx + i, min(by + j, h - 1))
                        y = 0.299 * r + 0.587 * g + 0.114 * b
                        ys.append(clamp(y))
                        cbs.append((b - y) / 1.772 + 128)
                        crs.append((r - y) / 1.402 + 128)
                s += bytes(ys) + bytes([clamp(sum(cbs) / len(cbs)), clamp(sum(crs) / len(crs))])
        strips.append(bytes(s))
    write_tiff(target, w, h, 3, 6, strips, rows_per_strip,
               extra=[(530, 3, [sh, sv]), (532, 5, [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)])])


def lzw_old(data):
    """LZW with the pre-5.0 packing: codes least significant bit first, the
    width growing one code after the next free entry reaches 512, 1024 and
    2048 (as the writers of the time did)."""
    out, acc, nbits = bytearray(), 0, 0
    width, table, nxt = 9, {}, 258

    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    put(256)
    prefix = b''
    for c in data:
        s = prefix + bytes([c])
        if len(s) == 1 or s in table:
            prefix = s
            continue
        put(table[prefix] if len(prefix) > 1 else prefix[0])
        table[s] = nxt
        nxt += 1
        if nxt in (513, 1025, 2049):
            width += 1
        if nxt >= 4093:
            put(256)
            table, nxt, width = {}, 258, 9
        prefix = bytes([c])
    if prefix:
        put(table[prefix] if len(prefix) > 1 else prefix[0])
    put(257)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def oldlzw(source, target):
    w, h, spp, data = read_tiff(source)
    rows = 40
    strips = [lzw_old(data[y * w * spp:(y + rows) * w * spp]) for y in range(0, h, rows)]
    write_tiff(target, w, h, spp, 2 if spp == 3 else 1, strips, rows, compression=5)


def twoinks(source, target):
    w, h, spp, data = read_tiff(source)
    two = bytes(b for i, b in enumerate(data) if i % spp < 2)
    write_tiff(target, w, h, 2, 5, [two], h, extra=[(332, 3, [1]), (334, 3, [2])])


if __name__ == '__main__':
    if sys.argv[1] == 'twoinks':
        twoinks(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'ycbcr':
        ycbcr(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        oldlzw(sys.argv[2], sys.argv[3])
