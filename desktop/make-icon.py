#!/usr/bin/env python3
"""Draws the TORVIS icon: a period monitor showing a banded landscape in the
colours of a 256-colour VGA palette. Writes OUT/NxN/apps/torvis.png for each
size asked for (a hicolor icon theme tree). Standard library only."""
import math
import os
import struct
import sys
import zlib

SUPER = 4  # samples per pixel side


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The icon as a function of the unit square; None is transparent."""
    # Stand and foot.
    if 0.42 <= x <= 0.58 and 0.80 <= y <= 0.88:
        return (70, 70, 82)
    if inside_round_rect(x, y, 0.26, 0.86, 0.74, 0.93, 0.03):
        return (52, 52, 62)
    # Cabinet.
    if not inside_round_rect(x, y, 0.04, 0.08, 0.96, 0.82, 0.08):
        return None
    sx0, sy0, sx1, sy1 = 0.12, 0.15, 0.88, 0.72
    if not inside_round_rect(x, y, sx0, sy0, sx1, sy1, 0.04):
        # A lighter rim at the top edge, the cabinet below it.
        if y < 0.11:
            return (128, 128, 144)
        if 0.76 <= y <= 0.79 and 0.74 <= x <= 0.86:
            return (80, 220, 90)  # the power lamp
        return (88, 88, 104)
    u = (x - sx0) / (sx1 - sx0)
    v = (y - sy0) / (sy1 - sy0)
    # Sun.
    if (u - 0.72) ** 2 + (v - 0.30) ** 2 <= 0.13 ** 2:
        return (252, 236, 84)
    # Hills: two sine ridges.
    ridge1 = 0.62 - 0.12 * math.sin(u * 5.0 + 0.6)
    ridge2 = 0.74 - 0.07 * math.sin(u * 9.0 + 2.0)
    if v >= ridge2:
        return (24, 120, 44)
    if v >= ridge1:
        return (60, 168, 72)
    # Sky in palette bands, as a 256-colour card shows a gradient.
    bands = [(0, 0, 168), (0, 40, 188), (0, 84, 208), (20, 128, 224), (84, 172, 240), (168, 216, 252)]
    return bands[min(int(v / 0.62 * len(bands)), len(bands) - 1)]


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    c = colour_at((px + (sx + 0.5) / SUPER) / size, (py + (sy + 0.5) / SUPER) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes((acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SUPER * SUPER)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make-icon.py OUT SIZE...")
    out = sys.argv[1]
    for size in map(int, sys.argv[2:]):
        folder = os.path.join(out, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "torvis.png"), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
