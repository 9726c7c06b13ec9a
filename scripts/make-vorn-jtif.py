#!/usr/bin/env python3
"""Writes the VORN and JTIF samples: baseline scans made by cjpeg
(libjpeg-turbo-progs) from the drawn landscape of make-samples.py, taken out of
their JFIF files and wrapped in the system's own containers.

VORN: the 24-byte header, an optional 768-byte palette, then the scan with
every byte stored plus B3h (mod 256). The scan must be coded with the standard
Huffman tables and the standard quantisation tables scaled by the header's
quality (entry = quality x standard / 50, kept within 2..255): cjpeg is handed
exactly those tables.

JTIF: a little-endian TIFF with its directory at 8 listing the fixed tag
sequence the decoder expects, the tables as separate blocks per component, and
the image coded tile by tile, each tile its own scan.

Run from anywhere: the files go to samples/ beside this script's folder.
"""
import os
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "samples")

SAMPLES = runpy.run_path(os.path.join(HERE, "make-samples.py"))

# The standard quantisation tables (JPEG Annex K.1, K.2), natural order.
STD_LUMINANCE = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
STD_CHROMINANCE = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32

VORN_BYTE_OFFSET = 0xB3


def vorn_quant(base, quality):
    return [min(255, max(2, quality * b // 50)) for b in base]


def write_ppm(path, rows, grey=False):
    h, w = len(rows), len(rows[0])
    with open(path, "wb") as f:
        if grey:
            f.write(b"P5\n%d %d\n255\n" % (w, h))
            f.write(bytes((r * 299 + g * 587 + b * 114 + 500) // 1000 for row in rows for (r, g, b) in row))
        else:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(b"".join(bytes(p) for row in rows for p in row))


def cjpeg(tmp, rows, args, grey=False):
    src = os.path.join(tmp, "in.pgm" if grey else "in.ppm")
    out = os.path.join(tmp, "out.jpg")
    write_ppm(src, rows, grey)
    subprocess.run(["cjpeg", "-baseline", *args, "-outfile", out, src], check=True)
    with open(out, "rb") as f:
        return f.read()


def parse_jpeg(data):
    """The tables, frame and scan of a baseline JPEG without restart markers."""
    assert data[:2] == b"\xff\xd8"
    quant, huff, frame, pos = {}, {}, None, 2
    while True:
        assert data[pos] == 0xFF
        code = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        body = data[pos + 4:pos + 2 + length]
        if code == 0xDB:
            for i in range(0, len(body), 65):
                quant[body[i] & 15] = body[i + 1:i + 65]
        elif code == 0xC4:
            i = 0
            while i < len(body):
                n = sum(body[i + 1:i + 17])
                huff[body[i]] = body[i + 1:i + 17 + n]
                i += 17 + n
        elif code == 0xC0:
            frame = body
        elif code == 0xDA:
            scan = data[pos + 2 + length:]
            assert scan[-2:] == b"\xff\xd9"
            return quant, huff, frame, scan[:-2]
        pos += 2 + length


def vorn(name, rows, flags, quality, descriptor=0x20, palette=None, origin=(0, 0), eoi=False):
    """flags: 80h line doubling (rows are every other line), 40h grey, 20h 1x1, 10h 2x2; else 2x1."""
    grey = bool(flags & 0x40)
    if grey:
        sampling = []
    elif flags & 0x10:
        sampling = ["-sample", "2x2,1x1,1x1"]
    elif flags & 0x20:
        sampling = ["-sample", "1x1,1x1,1x1"]
    else:
        sampling = ["-sample", "2x1,1x1,1x1"]
    coded = rows[::2] if flags & 0x80 else rows
    if not descriptor & 0x20:
        coded = coded[::-1]  # stored bottom row first
    with tempfile.TemporaryDirectory() as tmp:
        qfile = os.path.join(tmp, "q.txt")
        with open(qfile, "w") as f:
            for table in (vorn_quant(STD_LUMINANCE, quality), vorn_quant(STD_CHROMINANCE, quality)):
                for r in range(8):
                    f.write(" ".join(str(v) for v in table[8 * r:8 * r + 8]) + "\n")
        args = ["-quality", "50", "-qtables", qfile, "-qslots", "0" if grey else "0,1,1", *sampling]
        if grey:
            args.append("-grayscale")
        _, _, _, scan = parse_jpeg(cjpeg(tmp, coded, args, grey))
    w, h = len(rows[0]), len(coded)
    head = b"VORN" + bytes([0, 1 if palette else 0, flags]) + struct.pack("<HHB", 0, 256 if palette else 0, 24 if palette else 0)
    head += struct.pack("<HHHH", origin[0], origin[1], w, h) + bytes([8 if grey else 24, descriptor]) + struct.pack("<H", quality)
    body = bytes(b for p in palette for b in p) if palette else b""
    body += bytes((b + VORN_BYTE_OFFSET) & 255 for b in scan)
    if eoi:
        body += b"\xff\xd9"  # raw: the reader drops it
    SAMPLES["write"](name, head + body)


def jtif(name, rows, tile_w, tile_h, sampling, quality):
    """A colour JTIF coded in tiles of tile_w x tile_h, Orientation 1 (rows stored bottom row first)."""
    h0, v0 = sampling
    w, h = len(rows[0]), len(rows)
    coded = rows[::-1]
    across, down = -(-w // tile_w), -(-h // tile_h)
    tiles, tables = [], None
    with tempfile.TemporaryDirectory() as tmp:
        for ty in range(down):
            for tx in range(across):
                # Edge tiles are padded by repeating the last column and row.
                tile = []
                for y in range(tile_h):
                    src = coded[min(ty * tile_h + y, h - 1)]
                    tile.append([src[min(tx * tile_w + x, w - 1)] for x in range(tile_w)])
                data = cjpeg(tmp, tile, ["-quality", str(quality), "-sample", "%dx%d,1x1,1x1" % sampling])
                quant, huff, _, scan = parse_jpeg(data)
                tables = tables or (quant, huff)
                tiles.append(scan)
    quant, huff = tables
    spp = 3

    entries, blocks = [], []  # blocks: (entry index or None, bytes) laid out after the directory

    def entry(tag, typ, count, value=None, block=None):
        entries.append([tag, typ, count, value, block])

    entry(254, 4, 1, 0)
    entry(256, 4, 1, w)
    entry(257, 4, 1, h)
    entry(258, 3, spp, block=struct.pack("<3H", 8, 8, 8))
    entry(259, 4, 1, 6)
    entry(262, 3, 1, 6)
    entry(277, 3, 1, spp)
    entry(282, 5, 1, block=struct.pack("<II", 72, 1))
    entry(283, 5, 1, block=struct.pack("<II", 72, 1))
    entry(284, 3, 1, 1)
    entry(296, 3, 1, 2)
    entry(322, 3, 1, tile_w)
    entry(323, 3, 1, tile_h)
    entry(324, 4, len(tiles), block="offsets")
    entry(325, 4, len(tiles), block=struct.pack("<%dI" % len(tiles), *[len(t) for t in tiles]))
    entry(512, 3, 1, 0)
    entry(515, 3, 1, 0)
    entry(519, 4, spp, block="quant")
    entry(520, 4, spp, block="dc")
    entry(521, 4, spp, block="ac")
    entry(274, 3, 1, 1)
    entry(530, 3, 2, h0 | v0 << 16)

    # Layout: header, directory, the entries' blocks, the table blocks, the tiles.
    pos = 8 + 2 + 12 * len(entries) + 4
    out_blocks = []

    def place(data):
        nonlocal pos
        at = pos
        out_blocks.append(data)
        pos += len(data) + (len(data) & 1)
        if len(data) & 1:
            out_blocks.append(b"\0")
        return at

    table_blocks = {
        "quant": [quant[0], quant[1], quant[1]],
        "dc": [huff[0x00], huff[0x01], huff[0x01]],
        "ac": [huff[0x10], huff[0x11], huff[0x11]],
    }
    pending = []
    for e in entries:
        if isinstance(e[4], bytes):
            e[3] = place(e[4])
        elif e[4] in table_blocks:
            e[3] = place(b"\0" * 4 * spp)
            pending.append((len(out_blocks) - 1, e[4]))
        elif e[4] == "offsets":
            e[3] = place(b"\0" * 4 * len(tiles))
            offsets_block = len(out_blocks) - 1
    for index, kind in pending:
        out_blocks[index] = struct.pack("<3I", *[place(t) for t in table_blocks[kind]])
    out_blocks[offsets_block] = struct.pack("<%dI" % len(tiles), *[place(t) for t in tiles])

    data = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, typ, count, value, _ in entries:
        data += struct.pack("<HHII", tag, typ, count, value)
    data += struct.pack("<I", 0) + b"".join(out_blocks)
    SAMPLES["write"](name, data)


def main():
    if not shutil.which("cjpeg"):
        print("cjpeg not found: VORN and JTIF samples not made", file=sys.stderr)
        return 1
    os.makedirs(OUT, exist_ok=True)
    rows = SAMPLES["scene"](640, 480)
    vorn("landscape.vrn", rows, 0x00, 30)
    vorn("landscape-grey.vrn", rows, 0x60, 30, eoi=True)
    vorn("landscape-double.vrn", rows, 0x80, 30, descriptor=0x00)
    vorn("landscape-palette.vrn", rows, 0x10, 30, palette=SAMPLES["PAL332"])
    jtif("landscape-tiles.tif", rows, 128, 96, (2, 2), 85)
    return 0


if __name__ == "__main__":
    sys.exit(main())
