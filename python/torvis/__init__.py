"""TORVIS from Python: identify and decode VORN, JFIF, JTIF, TGA, TIFF, PCX, GIF
and BMP files into numpy arrays, exactly as torvis-topng decodes them.

    import torvis
    rgb = torvis.decode("photo.vrn")        # numpy (height, width, 3) uint8
    info = torvis.identify("photo.vrn")     # Info(format=5, format_name='VORN', ...)
    torvis.register_pillow()                # PIL.Image.open("photo.vrn") works

Failures raise torvis.Error with .status (the negative status code that
torvis-info reports) and .reason (the words torvis-topng prints).
"""
import collections
import os

from ._torvis import Error, status_text, set_decode_threads, version
from . import _torvis

__all__ = ["decode", "identify", "Info", "Error", "status_text", "set_decode_threads", "register_pillow",
           "version"]

Info = collections.namedtuple("Info", "format format_name width height bits_per_pixel")
Info.__doc__ = "What identification found: the format number and name torvis-info prints, the size and depth."


def decode(source):
    """Decodes a picture: `source` is a path (str, bytes or os.PathLike) or the
    file's bytes (bytes, bytearray, memoryview). Returns a numpy array of shape
    (height, width, 3), dtype uint8, R, G, B, the top row first. The
    interpreter's lock is released while decoding."""
    return _torvis.decode(source)


def identify(source):
    """What a file is, from its contents alone: an Info record."""
    return Info(*_torvis.identify(source))


def register_pillow():
    """Registers VORN and JTIF with Pillow, so that PIL.Image.open reads them
    from paths and file objects (the other six formats stay Pillow's own)."""
    from . import _pillow
    _pillow.register()
