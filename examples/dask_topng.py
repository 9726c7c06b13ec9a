#!/usr/bin/python3
"""Converts a directory tree of pictures to PNG files on a Dask cluster: each
file is one task, decoded by the torvis package on whichever worker runs it
and written as DST/<its path below SRC>.png (photo.vrn as photo.vrn.png, so
pictures that differ only in their extension never share an output). A file
that is not a picture, or is damaged, is refused and named in the summary
(exit 1).

    dask_topng.py SRC DST                      # a local cluster of this machine's cores
    dask_topng.py SRC DST --scheduler HOST:8786  # an existing cluster

Every worker needs the torvis package (and Pillow, for writing PNG files).
"""
import argparse
import os
import sys


def convert_one(src, dst):
    """Decodes `src` and writes it as the PNG `dst`. Returns None, or the
    reason it was refused as (status, words)."""
    import torvis
    from PIL import Image
    torvis.set_decode_threads(1)  # the cluster already runs a task per core
    try:
        rgb = torvis.decode(src)
    except torvis.Error as e:
        return e.status, e.reason
    os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
    part = dst + ".part"
    Image.fromarray(rgb, "RGB").save(part, format="PNG")
    os.replace(part, dst)  # never a half-written PNG under the final name
    return None


def plan(src_root, dst_root):
    """(source, output) for every file below src_root, in a repeatable order."""
    pairs = []
    for folder, dirs, files in os.walk(src_root):
        dirs.sort()
        for name in sorted(files):
            src = os.path.join(folder, name)
            below = os.path.relpath(src, src_root)
            pairs.append((src, os.path.join(dst_root, below + ".png")))
    return pairs


def convert_tree(client, src_root, dst_root):
    """Converts the tree on the cluster `client` talks to. Returns the refusals
    as {source: (status, words)}."""
    pairs = plan(src_root, dst_root)
    futures = client.map(convert_one, [s for s, _ in pairs], [d for _, d in pairs], pure=False)
    results = client.gather(futures)
    return {src: why for (src, _), why in zip(pairs, results) if why is not None}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    args = parser.parse_args()
    from dask.distributed import Client, LocalCluster
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(processes=True, threads_per_worker=1))
    total = len(plan(args.src, args.dst))
    with client:
        refused = convert_tree(client, args.src, args.dst)
    print("%d converted, %d refused" % (total - len(refused), len(refused)), file=sys.stderr)
    for src, (status, words) in sorted(refused.items()):
        print("%s: %s (%d)" % (src, words, status), file=sys.stderr)
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
