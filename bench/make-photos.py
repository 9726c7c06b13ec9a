#!/usr/bin/env python3
"""Writes COUNT 12-megapixel JPEG photos (4000 x 3000) into DIR by tiling a
corpus photograph, every other tile mirrored so the seams stay smooth and each
photo shifted differently. Needs djpeg and cjpeg (libjpeg-turbo-progs).

usage: make-photos.py DIR [COUNT] [SOURCE.jpg]"""
import os
import subprocess
import sys

WIDTH, HEIGHT = 4000, 3000


def read_ppm(data):
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255"
    return int(fields[1]), int(fields[2]), data[at + 1:]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    source = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "..", "tests", "corpus", "jpeg", "gen-641x479.jpg")
    w, h, rgb = read_ppm(subprocess.run(["djpeg", "-ppm", source], check=True, capture_output=True).stdout)
    rows = [rgb[y * w * 3:(y + 1) * w * 3] for y in range(h)]
    mirrored = [b"".join(r[x * 3:x * 3 + 3] for x in range(w - 1, -1, -1)) for r in rows]
    os.makedirs(out_dir, exist_ok=True)
    for k in range(count):
        dx, dy = (k * 173) % w, (k * 97) % h
        # One tile period (photo, then its mirror) wide enough for any start.
        periods = (WIDTH + dx) // (2 * w) + 1
        lines = []
        for y in range(HEIGHT):
            yy = (y + dy) % (2 * h)
            src = yy if yy < h else 2 * h - 1 - yy  # mirrored vertically on odd tile rows
            line = (rows[src] + mirrored[src]) * periods
            lines.append(line[dx * 3:(dx + WIDTH) * 3])
        ppm = b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + b"".join(lines)
        path = os.path.join(out_dir, "photo%d.jpg" % (k + 1))
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", path], input=ppm, check=True)
        print(path)


if __name__ == "__main__":
    main()
