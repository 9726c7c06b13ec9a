#!/usr/bin/env python3
"""Draws the sample pictures and writes them in the formats the viewer reads.

Every file is made here from drawn patterns, with byte-level writers, so the
samples are the project's own. JFIF files need cjpeg (libjpeg-turbo-progs).
Run from anywhere: the files go to samples/ beside this script's folder.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples")


def scene(w, h):
    """A small landscape: sky gradient, sun, hills, a checkered field. Rows top first, RGB tuples."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            fy, fx = y / h, x / w
            r, g, b = int(40 + 120 * fy), int(90 + 110 * fy), int(200 + 40 * fy)
            if (fx - 0.75) ** 2 + ((fy - 0.25) * h / w) ** 2 < 0.006:
                r, g, b = 255, 220, 60
            hill = 0.55 + 0.08 * math.sin(fx * 9.0) + 0.05 * math.sin(fx * 23.0 + 1.0)
            if fy > hill:
                shade = int(60 * (fy - hill) / (1 - hill + 1e-9))
                r, g, b = 30 + shade, 140 - shade // 2, 40
            if fy > 0.82:
                c = ((x * 8 // w) + (y * 16 // h)) & 1
                r, g, b = (200, 60, 50) if c else (240, 230, 200)
            row.append((min(r, 255), min(g, 255), min(b, 255)))
        rows.append(row)
    return rows


def rainbow_palette():
    pal = []
    for i in range(256):
        a = i / 256 * 2 * math.pi
        pal.append((int(127 + 127 * math.cos(a)), int(127 + 127 * math.cos(a - 2.094)), int(127 + 127 * math.cos(a + 2.094))))
    return pal


def quantise(rows, pal):
    """Nearest palette entry of every pixel (palette 3-3-2 so this is exact and fast)."""
    return [[(r >> 5) << 5 | (g >> 5) << 2 | (b >> 6) for (r, g, b) in row] for row in rows]


PAL332 = [((i >> 5) * 255 // 7, ((i >> 2) & 7) * 255 // 7, (i & 3) * 255 // 3) for i in range(256)]


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# ---- TGA -------------------------------------------------------------------

def tga_rle(pixels, bpp):
    """Run-length packets over a flat pixel list (packets may cross row ends)."""
    out = bytearray()
    i, n = 0, len(pixels)
    while i < n:
        j = i + 1
        while j < n and j - i < 128 and pixels[j] == pixels[i]:
            j += 1
        if j - i > 1:
            out.append(0x80 | (j - i - 1))
            out += pixels[i]
            i = j
            continue
        j = i + 1
        while j < n and j - i < 128 and (j + 1 >= n or pixels[j] != pixels[j + 1]):
            j += 1
        out.append(j - i - 1)
        for p in pixels[i:j]:
            out += p
        i = j
    return bytes(out)


def make_tga():
    rows = scene(320, 200)
    # Type 2, 24-bit, bottom-up rows (origin bit clear), BGR.
    hdr = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 320, 200, 24, 0)
    body = b"".join(bytes((b, g, r)) for row in reversed(rows) for (r, g, b) in row)
    write("landscape24.tga", hdr + body)
    # Type 10, 24-bit run-length, top-down (origin bit 5 set).
    big = scene(640, 480)
    hdr = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, 640, 480, 24, 0x20)
    px = [bytes((b, g, r)) for row in big for (r, g, b) in row]
    write("landscape-rle.tga", hdr + tga_rle(px, 24))
    # Type 1, colour-mapped 8-bit with a 256-entry map.
    idx = quantise(rows, PAL332)
    hdr = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 256, 24, 0, 0, 320, 200, 8, 0x20)
    cmap = b"".join(bytes((b, g, r)) for (r, g, b) in PAL332)
    write("landscape8.tga", hdr + cmap + bytes(v for row in idx for v in row))


# ---- BMP -------------------------------------------------------------------

def make_bmp():
    rows = scene(320, 200)
    w, h = 320, 200
    stride = (w * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for (r, g, b) in row)
        body += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    fh = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(body), 0, 0, 54)
    write("landscape24.bmp", fh + info + body)
    # 8-bit with a palette, 256 entries.
    idx = quantise(rows, PAL332)
    stride = (w + 3) & ~3
    body = bytearray()
    for row in reversed(idx):
        body += bytes(row) + b"\0" * (stride - w)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PAL332)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(body), 2835, 2835, 256, 0)
    off = 14 + 40 + len(pal)
    fh = struct.pack("<2sIHHI", b"BM", off + len(body), 0, 0, off)
    write("landscape8.bmp", fh + info + pal + body)


# ---- PCX -------------------------------------------------------------------

def pcx_rle(line):
    out = bytearray()
    i = 0
    while i < len(line):
        j = i + 1
        while j < len(line) and j - i < 63 and line[j] == line[i]:
            j += 1
        n = j - i
        if n > 1 or line[i] >= 0xC0:
            out += bytes((0xC0 | n, line[i]))
        else:
            out.append(line[i])
        i = j
    return bytes(out)


def make_pcx():
    w, h = 640, 480
    idx = quantise(scene(w, h), PAL332)
    hdr = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, w - 1, h - 1, 72, 72)
    hdr += b"\0" * 48 + bytes((0, 1)) + struct.pack("<HH", w, 1) + b"\0" * 58
    body = b"".join(pcx_rle(bytes(row)) for row in idx)
    pal = bytes((12,)) + b"".join(bytes(c) for c in PAL332)
    write("landscape.pcx", hdr + body + pal)


# ---- GIF -------------------------------------------------------------------

def lzw_gif(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {bytes((i,)): i for i in range(clear)}
    nxt, width = end + 1, min_size + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    cur = b""
    for v in indices:
        c = cur + bytes((v,))
        if c in table:
            cur = c
            continue
        emit(table[cur])
        if nxt < 4096:
            table[c] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear)
            table = {bytes((i,)): i for i in range(clear)}
            nxt, width = end + 1, min_size + 1
        cur = bytes((v,))
    if cur:
        emit(table[cur])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray((min_size,))
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes((len(chunk),)) + chunk
    return bytes(blocks + b"\0")


def make_gif():
    for name, w, h, interlace in (("landscape.gif", 320, 200, False), ("landscape-interlaced.gif", 640, 480, True)):
        idx = quantise(scene(w, h), PAL332)
        order = list(range(h))
        if interlace:
            order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
        data = [v for y in order for v in idx[y]]
        head = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + b"".join(bytes(c) for c in PAL332)
        comment = b"\x21\xfe" + bytes((len(b"TORVIS sample"),)) + b"TORVIS sample" + b"\0"
        desc = b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0x40 if interlace else 0)
        write(name, head + comment + desc + lzw_gif(data, 8) + b"\x3b")


# ---- TIFF ------------------------------------------------------------------

def packbits(line):
    out = bytearray()
    i = 0
    while i < len(line):
        j = i + 1
        while j < len(line) and j - i < 128 and line[j] == line[i]:
            j += 1
        if j - i > 1:
            out += bytes((257 - (j - i),)) + line[i:i + 1]
            i = j
            continue
        j = i + 1
        while j < len(line) and j - i < 128 and (j + 1 >= len(line) or line[j] != line[j + 1]):
            j += 1
        out += bytes((j - i - 1,)) + line[i:j]
        i = j
    return bytes(out)


def tiff(w, h, spp, compression, strips, photometric):
    """Little-endian TIFF, one strip per entry of `strips`, 8 bits per sample."""
    entries = []
    data_at = 8
    blob = b"".join(strips)
    ifd_at = data_at + len(blob) + (len(blob) & 1)
    offsets, o = [], data_at
    for s in strips:
        offsets.append(o)
        o += len(s)
    rows_per_strip = h // len(strips)
    extra = bytearray()
    n_entries = 11 if spp == 3 else 10
    extra_at = ifd_at + 2 + 12 * n_entries + 4

    def put_array(typ, values):
        nonlocal extra
        at = extra_at + len(extra)
        fmt = "<H" if typ == 3 else "<I"
        for v in values:
            extra += struct.pack(fmt, v)
        return at

    def entry(tag, typ, count, value):
        entries.append(struct.pack("<HHI", tag, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 and count == 1 else struct.pack("<I", value)))

    entry(256, 3, 1, w)
    entry(257, 3, 1, h)
    if spp == 3:
        entry(258, 3, 3, put_array(3, [8, 8, 8]))
    else:
        entry(258, 3, 1, 8)
    entry(259, 3, 1, compression)
    entry(262, 3, 1, photometric)
    entry(273, 4, len(strips), put_array(4, offsets) if len(strips) > 1 else offsets[0])
    entry(277, 3, 1, spp)
    entry(278, 3, 1, rows_per_strip)
    entry(279, 4, len(strips), put_array(4, [len(s) for s in strips]) if len(strips) > 1 else len(strips[0]))
    entry(284, 3, 1, 1)
    if spp == 3:
        entry(296, 3, 1, 2)
    assert len(entries) == n_entries
    ifd = struct.pack("<H", n_entries) + b"".join(entries) + struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_at) + blob + b"\0" * (len(blob) & 1) + ifd + bytes(extra)


def make_tiff():
    w, h = 320, 200
    rows = scene(w, h)
    rgb = [b"".join(bytes(p) for p in row) for row in rows]
    strips = [b"".join(rgb[y:y + 20]) for y in range(0, h, 20)]
    write("landscape-rgb.tif", tiff(w, h, 3, 1, strips, 2))
    grey = [bytes((r * 30 + g * 59 + b * 11) // 100 for (r, g, b) in row) for row in rows]
    strips = [b"".join(packbits(line) for line in grey[y:y + 50]) for y in range(0, h, 50)]
    write("landscape-grey-packbits.tif", tiff(w, h, 1, 32773, strips, 1))


def make_jfif():
    cjpeg = shutil.which("cjpeg")
    if not cjpeg:
        print("cjpeg not found: JFIF samples not made", file=sys.stderr)
        return
    w, h = 640, 480
    rows = scene(w, h)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "scene.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(b"".join(bytes(p) for row in rows for p in row))
        subprocess.run([cjpeg, "-quality", "85", "-outfile", os.path.join(OUT, "landscape.jpg"), ppm], check=True)
        subprocess.run([cjpeg, "-quality", "85", "-grayscale", "-outfile", os.path.join(OUT, "landscape-grey.jpg"), ppm],
                       check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    make_tga()
    make_bmp()
    make_pcx()
    make_gif()
    make_tiff()
    make_jfif()
    # A file that is no picture, to show how the viewer reports one.
    write("readme.txt", b"These pictures were drawn by scripts/make-samples.py.\n")


if __name__ == "__main__":
    main()
