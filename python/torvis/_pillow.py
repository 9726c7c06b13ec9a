"""VORN and JTIF for Pillow. Both are decoded whole by the library; the plugin
hands Pillow the RGB rows."""
import io
import os

from PIL import Image, ImageFile

from . import _torvis

_FORMATS = {5: "VORN", 11: "JTIF"}


def _accept(prefix):
    # JTIF is a TIFF file whose compression is 6: only identification can
    # tell it from any other TIFF, so every TIFF header is looked at further.
    return prefix[:4] in (b"VORN", b"II*\0", b"MM\0*")


def _source(fp):
    """What the library reads for an open file: the file itself where it has
    a descriptor (so a large TIFF is not read whole only to be declined),
    else its bytes."""
    try:
        path = "/proc/self/fd/%d" % fp.fileno()
        if os.path.isfile(path):
            return path
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        pass
    fp.seek(0)
    return fp.read()


class _TorvisDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        try:
            # Pillow's own switch for files that end early.
            rgb = _torvis.decode(_source(self.fd), partial=bool(ImageFile.LOAD_TRUNCATED_IMAGES))
        except _torvis.Error as e:
            # Pillow's callers expect OSError from a file that cannot be read.
            raise OSError("%s (%d)" % (e.reason, e.status)) from e
        self.set_as_raw(rgb.tobytes())
        return -1, 0


class _TorvisImageFile(ImageFile.ImageFile):
    format_description = "TORVIS VORN or JTIF"

    def _open(self):
        try:
            fmt, _, width, height, _ = _torvis.identify(_source(self.fp))
        except _torvis.Error as e:
            raise SyntaxError(e.reason) from None
        if fmt not in _FORMATS:
            raise SyntaxError("not a VORN or JTIF file")
        self.format = _FORMATS[fmt]
        self.format_description = self.format + " (TORVIS)"
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "RGB"  # Pillow 10 and later
        else:
            self.mode = "RGB"
        self._size = (width, height)
        self.fp.seek(0)
        self.tile = [("torvis", (0, 0) + self.size, 0, None)]


class _Vorn(_TorvisImageFile):
    format = "VORN"


class _Jtif(_TorvisImageFile):
    format = "JTIF"


def register():
    Image.register_decoder("torvis", _TorvisDecoder)
    for cls in (_Vorn, _Jtif):
        Image.register_open(cls.format, cls, _accept)
        # Ahead of Pillow's own TIFF plugin, which would claim JTIF files;
        # ours declines every other TIFF, which then reaches Pillow's.
        Image.ID.remove(cls.format)
        Image.ID.insert(0, cls.format)
    Image.register_extensions("VORN", [".vrn"])
    Image.register_mime("VORN", "image/x-vorn")
    Image.register_mime("JTIF", "image/x-jtif")
