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

__all__ = ["decode", "identify", "render_screen", "Info", "Error", "status_text", "set_decode_threads", "register_pillow",
           "version"]

Info = collections.namedtuple("Info", "format format_name width height bits_per_pixel")
Info.__doc__ = "What identification found: the format number and name torvis-info prints, the size and depth."


def decode(source, partial=False):
    """Decodes a picture: `source` is a path (str or os.PathLike) or the
    file's bytes (bytes, bytearray, memoryview). Returns a numpy array of shape
    (height, width, 3), dtype uint8, R, G, B, the top row first. The
    interpreter's lock is released while decoding.

    A file whose data ends before its picture does raises Error ("truncated:
    212 of 480 rows"); with partial=True it gives what arrived, the rest as
    the viewer fills it."""
    return _torvis.decode(source, partial=partial)


def render_screen(source, machine="", options="", environment=None):
    """The picture as the viewer itself shows it: the file (a path or its
    bytes) viewed on the PC `machine` describes, in TORVIS_MACHINE's form
    ("card=vga", "card=et4000,hicolor=no", "targa=32"), with the viewer's
    `options` ("/TA", "/V640", "/X20 /Y20") and `environment` (a dict: TARGA,
    TARGASET). Returns the screen the card shows when the viewer's wait
    begins (for /TA the board's frame), as a numpy array like decode's."""
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            source = f.read()
    lines = "\n".join("%s=%s" % item for item in (environment or {}).items())
    return _torvis.render_screen(source, machine, options, lines)


def identify(source):
    """What a file is, from its contents alone: an Info record."""
    return Info(*_torvis.identify(source))


def register_pillow():
    """Registers VORN and JTIF with Pillow, so that PIL.Image.open reads them
    from paths and file objects (the other six formats stay Pillow's own)."""
    from . import _pillow
    _pillow.register()
