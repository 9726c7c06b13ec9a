#!/usr/bin/python3
"""What the Python call adds to the C call: torvis.decode(path) beside
torvis_decode_file + torvis_picture_free called straight through ctypes, on
the same 12-megapixel JPEG in one run, alternating; medians and their ratio.

usage: PYTHONPATH=build/python bench/python-overhead.py PHOTO.jpg [ROUNDS]
(bench/make-photos.py makes such a photo.)"""
import ctypes
import os
import statistics
import sys
import time

import torvis


class Picture(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("pixels", ctypes.c_void_p)]


def main():
    photo = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    # The library the extension loaded already (found by its soname).
    lib = ctypes.CDLL("libtorvis.so.1")
    lib.torvis_decode_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(Picture)]
    lib.torvis_picture_free.argtypes = [ctypes.POINTER(Picture)]
    path = os.fsencode(photo)

    def c_call():
        p = Picture()
        assert lib.torvis_decode_file(path, ctypes.byref(p)) == 0
        lib.torvis_picture_free(ctypes.byref(p))

    def py_call():
        rgb = torvis.decode(photo)
        del rgb

    c, py = [], []
    for _ in range(rounds):
        for call, times in ((c_call, c), (py_call, py)):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
    mc, mp = statistics.median(c), statistics.median(py)
    print("C call %.1f ms, Python call %.1f ms (medians of %d): the Python call adds %.1f%%"
          % (mc * 1e3, mp * 1e3, rounds, (mp / mc - 1) * 100))


if __name__ == "__main__":
    main()
