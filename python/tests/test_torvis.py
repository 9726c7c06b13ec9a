"""The torvis package: decode and identify, its errors, the Pillow plugin,
and the Dask example, each against what torvis-topng writes."""
import csv
import io
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

import numpy
import pytest
from PIL import Image, ImageFile

import torvis

SOURCE = pathlib.Path(os.environ.get("TORVIS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CORPUS = SOURCE / "tests" / "corpus"
SAMPLES = SOURCE / "samples"
TOPNG = os.environ.get("TORVIS_TOPNG", str(SOURCE / "build" / "torvis-topng"))


def manifest_rows():
    rows = []
    for name in ("MANIFEST.tsv", "MANIFEST.vorn_jtif.tsv"):
        with open(CORPUS / name, newline="") as f:
            rows += list(csv.DictReader(f, delimiter="\t"))
    return rows


def topng(src, out):
    """torvis-topng's pixels for `src`, or None when it refuses the file."""
    done = subprocess.run([TOPNG, str(src), str(out)], capture_output=True)
    if done.returncode != 0:
        return None
    with Image.open(out) as im:
        return numpy.asarray(im.convert("RGB"))


def pictures(folder, fmt):
    return [CORPUS / r["file"] for r in manifest_rows() if r["file"].startswith(folder) and r["format"] == fmt]


VORN = pictures("vorn/", "5")
JTIF = pictures("jtif/", "11")


def test_decode_is_topngs_from_every_kind_of_source(tmp_path):
    files = [SAMPLES / "landscape.vrn", SAMPLES / "landscape.jpg", SAMPLES / "landscape8.bmp"] + VORN[:4] + JTIF[:4]
    for path in files:
        want = topng(path, tmp_path / "out.png")
        assert want is not None, path
        data = path.read_bytes()
        for source in (str(path), path, data, bytearray(data), memoryview(data)):
            got = torvis.decode(source)
            assert got.dtype == numpy.uint8 and got.shape == want.shape, (path, type(source))
            assert numpy.array_equal(got, want), (path, type(source))


def test_identify_gives_torvis_infos_fields():
    info = torvis.identify(SAMPLES / "landscape.vrn")
    assert info == torvis.Info(5, "VORN", 640, 480, 24)
    assert info.format_name == "VORN" and info.bits_per_pixel == 24
    assert torvis.identify(JTIF[0].read_bytes()).format_name == "JTIF"
    assert torvis.identify(SAMPLES / "landscape.gif").format == 2


@pytest.mark.parametrize("source, status, words", [
    (b"", -7, "the file is empty"),
    (b"not a picture at all", -9, "not one of the eight formats"),
    ("/no/such/file.vrn", -10, "no such file"),
    (SOURCE, -10, "not a regular file: a directory"),
])
def test_failures_raise_error_with_status_and_reason(source, status, words):
    for call in (torvis.decode, torvis.identify):
        with pytest.raises(torvis.Error) as caught:
            call(source)
        assert caught.value.status == status
        assert caught.value.reason == words
        assert str(caught.value) == "%s (%d)" % (words, status)
        assert torvis.status_text(status)


def test_damaged_file_raises_its_code():
    cut = (SAMPLES / "landscape.vrn").read_bytes()[:24]
    with pytest.raises(torvis.Error) as caught:
        torvis.decode(cut)
    assert caught.value.status == -62


def test_cut_file_raises_unless_partial_pictures_are_taken(tmp_path):
    data = (SAMPLES / "landscape.jpg").read_bytes()
    cut = tmp_path / "cut.jpg"
    cut.write_bytes(data[:len(data) // 2])
    with pytest.raises(torvis.Error) as caught:
        torvis.decode(cut)
    assert caught.value.status == -62 and caught.value.reason.startswith("truncated: ")
    got = torvis.decode(cut.read_bytes(), partial=True)
    done = subprocess.run([TOPNG, "--partial", str(cut), str(tmp_path / "cut.png")], capture_output=True)
    assert done.returncode == 0
    with Image.open(tmp_path / "cut.png") as im:
        assert numpy.array_equal(got, numpy.asarray(im))
    torvis.register_pillow()
    cut.write_bytes((SAMPLES / "landscape.vrn").read_bytes()[:7000])
    with pytest.raises(OSError):
        Image.open(cut).load()
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        assert Image.open(cut).load() is not None
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False


def test_wrong_argument_type_is_a_type_error():
    with pytest.raises(TypeError):
        torvis.decode(12)


def test_array_outlives_everything_but_itself():
    rgb = torvis.decode(SAMPLES / "landscape.vrn")
    view = rgb[10:20, 5:8]
    del rgb
    assert view.shape == (10, 3, 3) and view.base is not None
    assert int(view.sum()) > 0


def test_decoding_releases_the_interpreter_lock():
    # With a long switch interval the main thread can only run while the
    # decoding thread has let go of the lock of its own accord.
    data = (SAMPLES / "landscape.vrn").read_bytes()
    state = {"done": False, "ran": 0}

    def work():
        for _ in range(20):
            torvis.decode(data)
        state["done"] = True

    old = sys.getswitchinterval()
    sys.setswitchinterval(100)
    try:
        t = threading.Thread(target=work)
        t.start()
        while not state["done"]:
            state["ran"] += 1
            time.sleep(0)
        t.join()
    finally:
        sys.setswitchinterval(old)
    assert state["ran"] > 0


def test_threads_decoding_at_once_get_what_one_gets():
    from concurrent.futures import ThreadPoolExecutor
    files = [SAMPLES / n for n in ("landscape.vrn", "landscape.jpg", "landscape-grey.vrn", "landscape.gif",
                                   "landscape-rgb.tif", "landscape24.tga")] + VORN[:5] + JTIF[:5]
    alone = [torvis.decode(f) for f in files]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(torvis.decode, files * 2))
    for a, b in zip(alone * 2, together):
        assert numpy.array_equal(a, b)


def test_render_screen_is_the_screen_a_card_shows():
    vga = torvis.render_screen(SAMPLES / "landscape.vrn", machine="card=vga")
    assert vga.shape == (200, 320, 3)
    board = torvis.render_screen((SAMPLES / "landscape.vrn").read_bytes(), machine="targa=32", options="/TA",
                                 environment={"TARGASET": "T32"})
    assert board.shape == (480, 512, 3) and int(board.sum()) > 0
    with pytest.raises(torvis.Error) as caught:
        torvis.render_screen(b"junk")
    assert caught.value.status == -9


def test_pillow_opens_vorn_and_jtif_from_paths_and_file_objects():
    torvis.register_pillow()
    for path, fmt in [(SAMPLES / "landscape.vrn", "VORN")] + [(p, "JTIF") for p in JTIF[:3]]:
        want = torvis.decode(path)
        with open(path, "rb") as f:
            opened = [Image.open(path), Image.open(str(path)), Image.open(f),
                      Image.open(io.BytesIO(path.read_bytes()))]
            for im in opened:
                assert im.format == fmt and im.mode == "RGB", path
                assert im.size == (want.shape[1], want.shape[0])
                assert numpy.array_equal(numpy.asarray(im), want), path
    with pytest.raises(OSError):
        Image.open(io.BytesIO((SAMPLES / "landscape.vrn").read_bytes()[:24])).load()


def test_pillow_keeps_the_other_formats():
    torvis.register_pillow()
    torvis.register_pillow()  # twice changes nothing
    for name, fmt in [("landscape-rgb.tif", "TIFF"), ("landscape.jpg", "JPEG"), ("landscape.gif", "GIF"),
                      ("landscape24.bmp", "BMP"), ("landscape.pcx", "PCX"), ("landscape24.tga", "TGA")]:
        with Image.open(SAMPLES / name) as im:
            assert im.format == fmt, name


def test_dask_example_on_a_local_cluster_writes_topngs_pictures(tmp_path):
    from dask.distributed import Client, LocalCluster
    sys.path.insert(0, str(SOURCE / "examples"))
    import dask_topng

    src = tmp_path / "in"
    for i, path in enumerate(sorted(SAMPLES.iterdir())):
        folder = src / ("a" if i % 2 else "b/c")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, folder / path.name)
    (src / "b" / "broken.vrn").write_bytes(b"VORN" + bytes(20))
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        refused = dask_topng.convert_tree(client, str(src), str(tmp_path / "out"))
    checked = 0
    for source, out in dask_topng.plan(str(src), str(tmp_path / "out")):
        want = topng(source, tmp_path / "topng.png")
        if want is None:
            assert source in refused and not os.path.exists(out), source
            continue
        assert source not in refused, (source, refused.get(source))
        with Image.open(out) as im:
            assert numpy.array_equal(numpy.asarray(im), want), source
        checked += 1
    assert checked >= 15 and str(src / "b" / "broken.vrn") in refused
