#!/usr/bin/python3
"""find-patch.py SCREENSHOT PICTURE: exit 0 when a textured 48 x 48 patch of
PICTURE appears in SCREENSHOT (each channel within 2), 1 otherwise."""
import sys

import numpy as np
from PIL import Image

shot = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(np.int16)
pic = np.asarray(Image.open(sys.argv[2]).convert("RGB")).astype(np.int16)
N = 48
# The patch with the most detail in the left half (viewers may cover the right).
best, where = -1.0, (0, 0)
for y in range(0, pic.shape[0] - N, 8):
    for x in range(0, pic.shape[1] // 2 - N, 8):
        score = float(pic[y:y + N, x:x + N].std())
        if score > best:
            best, where = score, (y, x)
py, px = where
patch = pic[py:py + N, px:px + N]
corner = patch[0, 0]
ys, xs = np.nonzero(np.all(np.abs(shot - corner) <= 2, axis=2))
for y, x in zip(ys, xs):
    if y + N <= shot.shape[0] and x + N <= shot.shape[1]:
        if np.all(np.abs(shot[y:y + N, x:x + N] - patch) <= 2):
            print("found the picture's patch at %d,%d of the screen" % (x - px, y - py))
            sys.exit(0)
print("the picture is not on the screen")
sys.exit(1)
