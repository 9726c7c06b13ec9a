#!/usr/bin/env bash
# torvis-topng beside libvips and ImageMagick on the same pictures, in the
# same rounds (interleaved; medians of the wall times):
#   - one 12-megapixel picture of each format to PNG, default threads, against
#     `vips pngsave --compression 1` and `convert`; PNG sizes against vips'
#     default (`vips pngsave`);
#   - 64 twelve-megapixel photos on every core (vips and convert one process
#     per file through xargs -P);
#   - a 100-megapixel JPEG: time and peak memory against vips;
#   - a folder of 1,280-byte BMP files claiming 16000 x 16000, -j on every core:
#     peak memory.
#   bench/topng-peers.sh [BUILD_DIR] [ROUNDS]     (default: build, 5)
# Needs libvips-tools, imagemagick, libjpeg-turbo-progs, python3
# (scripts/install-deps.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
topng=$build/torvis-topng
[ -x "$topng" ] || { echo "no $topng: build first" >&2; exit 2; }
# /usr/local may hold a stand-in for convert that only turns PNG into PPM.
convert=""
for c in /usr/bin/convert-im6.q16 /usr/bin/magick /usr/bin/convert; do
  if [ -x "$c" ] && "$c" -version 2>/dev/null | grep -q ImageMagick; then convert=$c; break; fi
done
for tool in vips "$convert" djpeg /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 2; }
done
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$here/make-photos.py" photos 64 >/dev/null
photo=$(ls photos/*.jpg | head -n 1)
mkdir -p one
cp "$photo" one/p.jpg
"$convert" one/p.jpg -colors 256 one/p.gif
"$convert" one/p.jpg -compress lzw one/p-lzw.tif
vips tiffsave one/p.jpg one/p-packbits.tif --compression packbits --strip
"$convert" one/p.jpg BMP3:one/p.bmp
"$convert" one/p.jpg one/p.tga
"$convert" one/p.jpg one/p.pcx
vips resize "$photo" big.v 2.88675
vips crop big.v big2.v 0 0 11547 8660
vips jpegsave big2.v p100.jpg --Q 90
rm -f big.v big2.v
mkdir -p claims
python3 - <<'PY'
import struct
runs = bytes([255, 7] * 100) + bytes([0, 1])
off = 14 + 40 + 1024
head = b"BM" + struct.pack("<IHHI", off + len(runs), 0, 0, off)
info = struct.pack("<IiiHHIIiiII", 40, 16000, 16000, 1, 8, 1, len(runs), 0, 0, 256, 0)
data = head + info + bytes(v for i in range(256) for v in (i, i, i, 0)) + runs
for k in range(60):
    open(f"claims/c{k}.bmp", "wb").write(data)
PY

python3 - "$rounds" "$topng" "$convert" "$cores" <<'PY'
import os, statistics, subprocess, sys, time
rounds, topng, convert, cores = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
def run(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t
def size(p):
    return os.path.getsize(p) if os.path.exists(p) else 0
formats = [("JPEG", "p.jpg"), ("GIF", "p.gif"), ("LZW TIFF", "p-lzw.tif"), ("PackBits TIFF", "p-packbits.tif"),
           ("BMP", "p.bmp"), ("TGA", "p.tga"), ("PCX", "p.pcx")]
print(f"one 12-megapixel picture to PNG, medians of {rounds} interleaved rounds:")
print(f"  {'format':14s} {'ours':>8s} {'vips -c1':>9s} {'convert':>8s} {'ours/vips':>10s}   {'PNG ours':>10s} {'vips dflt':>10s}")
met = True
for name, f in formats:
    t = {"ours": [], "vips": [], "im": []}
    for _ in range(rounds):
        t["ours"].append(run(f"{topng} one/{f} ours.png"))
        t["vips"].append(run(f"vips pngsave one/{f} vips.png --compression 1"))
        t["im"].append(run(f"{convert} one/{f} im.png"))
    run(f"vips pngsave one/{f} vipsdefault.png")
    m = {k: statistics.median(v) for k, v in t.items()}
    ratio = m["ours"] / m["vips"]
    goal = 0.3 if name == "JPEG" else 1.0
    ok = ratio <= goal and size("ours.png") <= size("vipsdefault.png")
    met &= ok
    print(f"  {name:14s} {m['ours']:7.3f}s {m['vips']:8.3f}s {m['im']:7.3f}s {ratio:9.2f}x   "
          f"{size('ours.png')/1e6:8.2f}MB {size('vipsdefault.png')/1e6:8.2f}MB  goal {goal}x: {'met' if ok else 'MISSED'}")

print(f"64 twelve-megapixel photos on {cores} cores, medians of {max(1, rounds // 2)} rounds:")
t = {"ours": [], "vips": [], "im": []}
for _ in range(max(1, rounds // 2)):
    subprocess.run("rm -rf o v i && mkdir -p v i", shell=True)
    t["ours"].append(run(f"{topng} -j {cores} -o o photos"))
    t["vips"].append(run(f"ls photos/*.jpg | xargs -P {cores} -I{{}} sh -c 'vips pngsave \"$1\" v/$(basename \"$1\" .jpg).png --compression 1' _ {{}}"))
    t["im"].append(run(f"ls photos/*.jpg | xargs -P {cores} -I{{}} sh -c '{convert} \"$1\" i/$(basename \"$1\" .jpg).png' _ {{}}"))
m = {k: statistics.median(v) for k, v in t.items()}
print(f"  ours {m['ours']:.2f} s, vips {m['vips']:.2f} s, convert {m['im']:.2f} s: "
      f"{m['vips']/m['ours']:.2f}x faster than vips, {m['im']/m['ours']:.2f}x than convert "
      f"(goal at least 2.5x vips: {'met' if m['vips']/m['ours'] >= 2.5 else 'MISSED'})")

def timed(cmd):
    r = subprocess.run(f"/usr/bin/time -f '%e %M' -o tm {cmd}", shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e, kb = open("tm").read().split()[-2:]
    return float(e), int(kb) / 1024
print("100-megapixel JPEG (11547 x 8660):")
a, b = [], []
for _ in range(max(1, rounds // 2)):
    a.append(timed(f"{topng} p100.jpg ours100.png"))
    b.append(timed("vips pngsave p100.jpg vips100.png --compression 1"))
ma = (statistics.median(x[0] for x in a), max(x[1] for x in a))
mb = (statistics.median(x[0] for x in b), max(x[1] for x in b))
print(f"  ours {ma[0]:.2f} s peak {ma[1]:.0f} MB; vips {mb[0]:.2f} s peak {mb[1]:.0f} MB: time {ma[0]/mb[0]:.2f}x "
      f"(goal at most 1.2x: {'met' if ma[0]/mb[0] <= 1.2 else 'MISSED'})")
e, mbytes = timed(f"{topng} -j {cores} -o claimed claims")
print(f"60 BMP files of 1,280 bytes claiming 16000 x 16000, -j {cores}: {e:.2f} s, peak {mbytes:.0f} MB")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
