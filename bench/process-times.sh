#!/usr/bin/env bash
# Whole runs of the viewer as a user starts them, beside djpeg in the same
# rounds (interleaved, medians):
#   - the reduced whole view of a 12-megapixel JPEG (ET4000 without high
#     colour, swap file on disk) against `djpeg -dct fast -nosmooth`;
#   - `torvis --version` and a headless view of a 1 KB file against `djpeg`
#     on that file.
#   bench/process-times.sh [BUILD_DIR] [ROUNDS]     (default: build, 15)
# Needs djpeg and cjpeg (libjpeg-turbo-progs) and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-15}
viewer=$build/torvis
[ -x "$viewer" ] || { echo "no $viewer: build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make-photos.py" "$work/photos" 1 >/dev/null
cp "$work"/photos/*.jpg "$work/BIG.JPG"
cp "$root/tests/corpus/jpeg/gen-17x9.jpg" "$work/SMALL.JPG"
cd "$work"
export TORVIS_SCREEN=none
unset TMP DISPLAY WAYLAND_DISPLAY

python3 - "$rounds" "$viewer" <<'PY'
import os, statistics, subprocess, sys, time
rounds, viewer = int(sys.argv[1]), sys.argv[2]
def env(**kw):
    e = dict(os.environ); e.update(kw); return e
cases = [
    ("view 12 MP, reduced (hicolor=no)", [viewer, "BIG.JPG", "/T0"], env(TORVIS_MACHINE="hicolor=no")),
    ("djpeg -dct fast -nosmooth 12 MP", ["djpeg", "-dct", "fast", "-nosmooth", "-outfile", os.devnull, "BIG.JPG"], env()),
    ("torvis --version", [viewer, "--version"], env()),
    ("view 1 KB file, headless", [viewer, "SMALL.JPG", "/T0"], env()),
    ("djpeg 1 KB file", ["djpeg", "-outfile", os.devnull, "SMALL.JPG"], env()),
]
times = {c[0]: [] for c in cases}
for _ in range(rounds):
    for name, argv, e in cases:
        t = time.perf_counter()
        subprocess.run(argv, env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append((time.perf_counter() - t) * 1000)
med = {k: statistics.median(v) for k, v in times.items()}
for k, v in med.items():
    print(f"  {k:36s} {v:8.2f} ms")
ratio = med["view 12 MP, reduced (hicolor=no)"] / med["djpeg -dct fast -nosmooth 12 MP"]
print(f"  whole view / djpeg: {ratio:.2f}x (goal at most 2.0x: {'met' if ratio <= 2.0 else 'MISSED'})")
for k in ("torvis --version", "view 1 KB file, headless"):
    print(f"  {k}: {med[k]:.2f} ms (goal at most 5 ms: {'met' if med[k] <= 5 else 'MISSED'})")
PY
echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg); times include starting each process from python"
