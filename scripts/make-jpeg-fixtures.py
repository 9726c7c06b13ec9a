#!/usr/bin/env python3
"""Writes the small JPEG fixtures of tests/jpeg/fixtures/: one-component
(greyscale) files whose frame gives the component sampling factors above 1x1,
made by cjpeg from the drawn landscape of make-samples.py, each with its
reference decode by `djpeg -dct fast -nosmooth` as a PGM beside it.

A scan of one component codes one 8x8 block per MCU in raster order whatever
those factors say, so every file must decode like its 1x1 twin. The picture is
84 x 60: 10.5 blocks across and 7.5 down, so a reading in 16-pixel MCUs puts
blocks in the wrong places at once.

Run from anywhere (needs cjpeg and djpeg from libjpeg-turbo-progs); the tests
read the committed files and need neither tool.
"""
import os
import runpy
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "jpeg", "fixtures")
SAMPLES = runpy.run_path(os.path.join(HERE, "make-samples.py"))

W, H = 84, 60

# name, cjpeg options
FIXTURES = [
    ("grey-1x1", ["-sample", "1x1"]),
    ("grey-2x1", ["-sample", "2x1"]),
    ("grey-1x2", ["-sample", "1x2"]),
    ("grey-2x2", ["-sample", "2x2"]),
    ("grey-4x1", ["-sample", "4x1"]),
    ("grey-4x2", ["-sample", "4x2"]),
    # A restart interval counts MCUs, here single blocks: 7 is no multiple of a row.
    ("grey-2x2-restart7", ["-sample", "2x2", "-restart", "7B"]),
]


def main():
    cjpeg, djpeg = shutil.which("cjpeg"), shutil.which("djpeg")
    if not cjpeg or not djpeg:
        sys.exit("cjpeg and djpeg are needed (libjpeg-turbo-progs)")
    os.makedirs(OUT, exist_ok=True)
    rows = SAMPLES["scene"](W, H)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "scene.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (W, H))
            f.write(b"".join(bytes(p) for row in rows for p in row))
        for name, options in FIXTURES:
            jpg = os.path.join(OUT, name + ".jpg")
            subprocess.run([cjpeg, "-grayscale", "-quality", "90", *options, "-outfile", jpg, ppm], check=True)
            subprocess.run([djpeg, "-dct", "fast", "-nosmooth", "-pnm", "-outfile",
                            os.path.join(OUT, name + ".pgm"), jpg], check=True)


if __name__ == "__main__":
    main()
