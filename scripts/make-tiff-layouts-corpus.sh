#!/bin/bash
# Makes the TIFF files of tests/corpus/tiff named lay-* (tiles, separate
# planes, orientations, Deflate, CCITT T.4 and T.6, JPEG, old-style LZW,
# YCbCr, CMYK, float samples) and their references, and prints their
# manifest rows. References: libtiff's tiff2rgba, or ImageMagick's decode
# where libtiff has none (float samples, the transposed orientations) or
# where the note says so. Uses libtiff's tiffcp, tiffset and tiff2rgba,
# ImageMagick and scripts/tiff_writer.py. Run from the project's top folder;
# the files are committed, so this is needed only to remake them.
set -eu
corpus=tests/corpus
out=$corpus/tiff
ref=$corpus/reference/tiff
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
im=${IM:-convert}
writer="python3 scripts/tiff_writer.py"
rows=$tmp/rows.tsv
: > "$rows"

cp $out/gen-rgb24-ii.tif "$tmp/rgb.tif"
cp $out/gen-grey8-biz.tif "$tmp/grey.tif"
cp $out/gen-grey8-wiz.tif "$tmp/greyw.tif"
cp $out/gen-bilevel-wiz.tif "$tmp/bw.tif"
cp $out/gen-pal8.tif "$tmp/pal.tif"

reference() {  # reference FILE KIND: tiff2rgba, im (ImageMagick) or orient (ImageMagick, auto-orient)
  case $2 in
    tiff2rgba) tiff2rgba -n "$1" "$tmp/ref.tif"; $im "$tmp/ref.tif" -alpha off -depth 8 "PNG24:$tmp/ref.png" ;;
    im) $im "$1[0]" -alpha off -depth 8 "PNG24:$tmp/ref.png" 2>/dev/null || test -s "$tmp/ref.png" ;;
    orient) $im "$1[0]" -auto-orient -alpha off -depth 8 "PNG24:$tmp/ref.png" ;;
  esac
}

row() {  # row NAME FORMAT BPP COMPARE REFKIND SOURCE NOTE: the manifest row of a made file
  local name=$1 format=$2 bpp=$3 compare=$4 kind=$5 source=$6 note=$7 w=0 h=0 r=-
  if [ "$kind" != - ]; then
    rm -f "$tmp/ref.png"
    reference "$out/$name" "$kind"
    cp "$tmp/ref.png" "$ref/$name.png"
    r=reference/tiff/$name.png
    w=$(identify -format '%w' "$tmp/ref.png")
    h=$(identify -format '%h' "$tmp/ref.png")
  fi
  if [ "$format" = 3 ] && [ "$w" = 0 ]; then
    w=$(tiffinfo "$out/$name" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1/p' | head -1)
    h=$(tiffinfo "$out/$name" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\2/p' | head -1)
  fi
  printf 'tiff/%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\tbeyond: %s\n' "$name" "$format" "$w" "$h" "$bpp" "$r" "$compare" \
    "$source" "$note" >> "$rows"
}

cp_() {  # cp_ NAME SOURCE TIFFCP-OPTIONS...
  local name=$1 source=$2
  shift 2
  tiffcp "$@" "$tmp/$source" "$out/$name"
}

# Tiles of 64 x 48 on 227 x 149: edge tiles on both sides.
for c in none lzw:2 zip packbits; do
  n=lay-tiles-rgb-${c/:/-}.tif
  cp_ $n rgb.tif -c $c -t -w 64 -l 48
  row $n 3 24 exact tiff2rgba "generated:tiffcp -c $c -t -w 64 -l 48" "RGB in 64 x 48 tiles ($c), edge tiles right and below"
done
cp_ lay-tiles-grey-zip-2.tif grey.tif -c zip:2 -t -w 32 -l 32
row lay-tiles-grey-zip-2.tif 3 8 exact tiff2rgba "generated:tiffcp -c zip:2 -t -w 32 -l 32" "8-bit grey tiles, Deflate with the predictor"
cp_ lay-tiles-pal-lzw.tif pal.tif -c lzw -t -w 48 -l 16
row lay-tiles-pal-lzw.tif 3 8 exact tiff2rgba "generated:tiffcp -c lzw -t -w 48 -l 16" "8-bit palette tiles, LZW"
cp_ lay-tiles-bilevel-none.tif bw.tif -c none -t -w 64 -l 64
row lay-tiles-bilevel-none.tif 3 1 exact tiff2rgba "generated:tiffcp -c none -t -w 64 -l 64" "bilevel tiles, uncompressed"
cp_ lay-tiles-bilevel-g4.tif bw.tif -c g4 -t -w 64 -l 64
row lay-tiles-bilevel-g4.tif 3 1 exact tiff2rgba "generated:tiffcp -c g4 -t -w 64 -l 64" "bilevel tiles, CCITT Group 4"

# Separate planes.
cp_ lay-planar-rgb-zip-2.tif rgb.tif -p separate -c zip:2 -r 40
row lay-planar-rgb-zip-2.tif 3 24 exact tiff2rgba "generated:tiffcp -p separate -c zip:2 -r 40" "RGB in separate planes, strips, Deflate with the predictor"
cp_ lay-planar-rgb-tiles-lzw.tif rgb.tif -p separate -c lzw -t -w 32 -l 32
row lay-planar-rgb-tiles-lzw.tif 3 24 exact tiff2rgba "generated:tiffcp -p separate -c lzw -t -w 32 -l 32" "RGB in separate planes of 32 x 32 tiles, LZW"
tiffcp -p separate -c packbits $out/samples-rgba8-none.tif "$out/lay-planar-rgba-packbits.tif"
cp $ref/samples-rgba8-none.tif.png $ref/lay-planar-rgba-packbits.tif.png
printf 'tiff/%s\t3\t61\t47\t32\treference/tiff/%s.png\texact\t%s\tbeyond: %s\n' lay-planar-rgba-packbits.tif \
  lay-planar-rgba-packbits.tif "generated:tiffcp -p separate -c packbits (samples-rgba8-none.tif)" \
  "RGBA in four planes, PackBits: the alpha plane is not used" >> "$rows"

# Deflate strips: 8 and 32946, 8 and 16 bits, with and without the predictor.
cp_ lay-deflate-rgb.tif rgb.tif -c zip -r 24
row lay-deflate-rgb.tif 3 24 exact tiff2rgba "generated:tiffcp -c zip -r 24" "Deflate (8) RGB strips"
cp_ lay-deflate-grey-2.tif grey.tif -c zip:2 -r 24
row lay-deflate-grey-2.tif 3 8 exact tiff2rgba "generated:tiffcp -c zip:2 -r 24" "Deflate 8-bit grey with the predictor"
cp_ lay-deflate32946-rgb-2.tif rgb.tif -c zip:2 -r 24
tiffset -s 259 32946 $out/lay-deflate32946-rgb-2.tif
row lay-deflate32946-rgb-2.tif 3 24 exact tiff2rgba "generated:tiffcp -c zip:2, compression set to 32946" "old Deflate code 32946, RGB with the predictor"
$im "$tmp/rgb.tif" -depth 16 "$tmp/rgb16.tif"
cp_ lay-deflate-rgb16-2.tif rgb16.tif -c zip:2 -r 16
cp $ref/gen-rgb24-ii.tif.png $ref/lay-deflate-rgb16-2.tif.png
printf 'tiff/%s\t3\t227\t149\t24\treference/tiff/%s.png\texact\t%s\tbeyond: %s\n' lay-deflate-rgb16-2.tif lay-deflate-rgb16-2.tif \
  "generated:ImageMagick -depth 16, tiffcp -c zip:2 -r 16" "16-bit RGB (257 x the 8-bit picture), Deflate with the predictor summing 16-bit samples: high bytes" >> "$rows"
cp_ lay-deflate-greyw.tif greyw.tif -c zip
row lay-deflate-greyw.tif 3 8 exact tiff2rgba "generated:tiffcp -c zip" "8-bit MinIsWhite, Deflate"

# CCITT: T.4 one- and two-dimensional, with and without fill bits, T.6; FillOrder 2.
for c in g3 g3:2d g3:fill g3:2d:fill g4; do
  n=lay-fax-${c//:/-}.tif
  cp_ $n bw.tif -c $c -r 50
  row $n 3 1 exact tiff2rgba "generated:tiffcp -c $c -r 50" "CCITT ${c} bilevel, strips of 50 rows"
done
cp_ lay-fax-g4-lsb2msb.tif bw.tif -c g4 -f lsb2msb
row lay-fax-g4-lsb2msb.tif 3 1 exact tiff2rgba "generated:tiffcp -c g4 -f lsb2msb" "CCITT Group 4 with FillOrder 2"
cp_ lay-fax-g3-2d-lsb2msb.tif bw.tif -c g3:2d -f lsb2msb
row lay-fax-g3-2d-lsb2msb.tif 3 1 exact tiff2rgba "generated:tiffcp -c g3:2d -f lsb2msb" "CCITT Group 3 2D with FillOrder 2"

# JPEG (7): strips, tiles with edge tiles, grey.
cp_ lay-jpeg-ycbcr-strips.tif rgb.tif -c jpeg:90 -r 16
row lay-jpeg-ycbcr-strips.tif 3 24 psnr tiff2rgba "generated:tiffcp -c jpeg:90 -r 16" "JPEG (7) YCbCr 2x2 strips with JPEGTables"
cp_ lay-jpeg-ycbcr-tiles.tif rgb.tif -c jpeg:90 -t -w 64 -l 64
row lay-jpeg-ycbcr-tiles.tif 3 24 psnr tiff2rgba "generated:tiffcp -c jpeg:90 -t -w 64 -l 64" "JPEG (7) YCbCr tiles, edge tiles"
cp_ lay-jpeg-grey.tif grey.tif -c jpeg:90 -r 16
row lay-jpeg-grey.tif 3 8 psnr tiff2rgba "generated:tiffcp -c jpeg:90 -r 16" "JPEG (7) grey strips"
cp_ lay-jpeg-rgb.tif rgb.tif -c jpeg:r -r 16
row lay-jpeg-rgb.tif 3 24 psnr tiff2rgba "generated:tiffcp -c jpeg:r -r 16" "JPEG (7) coded in RGB (PhotometricInterpretation 2, no Adobe marker): decoded as RGB, told so by the container"
cp_ lay-jpeg-planar.tif rgb.tif -c jpeg -p separate -r 16
row lay-jpeg-planar.tif 3 24 none - "generated:tiffcp -c jpeg -p separate -r 16" "JPEG YCbCr in separate planes (subsampled chroma planes, which neither tiff2rgba nor ImageMagick reads): refused (-9), TIFF: JPEG-compressed YCbCr in separate planes is not read"
cp_ lay-jpeg-planar-rgb.tif rgb.tif -c jpeg:r -p separate -r 16
row lay-jpeg-planar-rgb.tif 3 24 psnr tiff2rgba "generated:tiffcp -c jpeg:r -p separate -r 16" "JPEG (7) RGB in separate planes: a grey stream per plane and strip"
cp_ lay-jpeg-planar-rgb-tiles.tif rgb.tif -c jpeg:r -p separate -t -w 64 -l 64
row lay-jpeg-planar-rgb-tiles.tif 3 24 psnr tiff2rgba "generated:tiffcp -c jpeg:r -p separate -t -w 64 -l 64" "JPEG (7) RGB in separate planes of 64 x 64 tiles, edge tiles"
# CMYK: four-component streams without an Adobe marker, inks as TIFF stores
# them (0 is no ink); tiff2rgba and ImageMagick agree on the picture.
$im "$tmp/rgb.tif" -colorspace CMYK -compress jpeg -quality 90 "$out/lay-jpeg-cmyk.tif" 2>/dev/null
row lay-jpeg-cmyk.tif 3 32 psnr tiff2rgba "generated:ImageMagick -colorspace CMYK -compress jpeg -quality 90" "JPEG (7) CMYK (InkSet 1) in one strip, four components, no Adobe marker"
$im "$tmp/rgb.tif" -colorspace CMYK -compress jpeg -quality 90 -define tiff:rows-per-strip=16 "$out/lay-jpeg-cmyk-strips.tif" 2>/dev/null
row lay-jpeg-cmyk-strips.tif 3 32 psnr tiff2rgba "generated:ImageMagick -colorspace CMYK -compress jpeg -quality 90 -define tiff:rows-per-strip=16" "JPEG (7) CMYK in strips of 16 rows with JPEGTables"

# Old-style LZW, YCbCr without compression.
$writer oldlzw "$tmp/grey.tif" "$out/lay-oldlzw-grey.tif"
row lay-oldlzw-grey.tif 3 8 exact tiff2rgba "generated:scripts/tiff_writer.py oldlzw" "LZW with pre-5.0 codes (least significant bit first), 8-bit grey"
$writer oldlzw "$tmp/rgb.tif" "$out/lay-oldlzw-rgb.tif"
row lay-oldlzw-rgb.tif 3 24 exact tiff2rgba "generated:scripts/tiff_writer.py oldlzw" "LZW with pre-5.0 codes, RGB"
for hv in "2 2" "2 1" "1 1" "4 2"; do
  set -- $hv
  n=lay-ycbcr-$1x$2.tif
  $writer ycbcr "$tmp/rgb.tif" "$out/$n" $1 $2
  row $n 3 24 exact tiff2rgba "generated:scripts/tiff_writer.py ycbcr $1 $2" "YCbCr $1 x $2 without compression, blocks cut at the right and bottom edges"
done

# CMYK and float samples.
$im "$tmp/rgb.tif" -colorspace CMYK -compress none "$out/lay-cmyk.tif"
row lay-cmyk.tif 3 32 exact tiff2rgba "generated:ImageMagick -colorspace CMYK -compress none" "CMYK (InkSet 1) to RGB"
$im "$tmp/rgb.tif" -colorspace CMYK -compress zip "$out/lay-cmyk-zip.tif"
row lay-cmyk-zip.tif 3 32 exact tiff2rgba "generated:ImageMagick -colorspace CMYK -compress zip" "CMYK, Deflate"
$writer twoinks "$tmp/rgb.tif" "$out/lay-cmyk-2inks.tif"
row lay-cmyk-2inks.tif 3 16 none - "generated:scripts/tiff_writer.py twoinks" "refused (-9): TIFF: CMYK with 2 inks is not read"
# (ImageMagick warns about the source's Predictor tag and still writes the file.)
$im "$tmp/grey.tif" -define quantum:format=floating-point -depth 32 -compress none "$out/lay-float-grey.tif" 2>/dev/null ||
  test -s "$out/lay-float-grey.tif"
row lay-float-grey.tif 3 8 exact im "generated:ImageMagick -define quantum:format=floating-point -depth 32" "32-bit float grey, 0.0 to 1.0 onto 0 to 255 (ImageMagick reference)"
$im "$tmp/rgb.tif" -define quantum:format=floating-point -depth 32 -compress zip "$out/lay-float-rgb-zip.tif"
row lay-float-rgb-zip.tif 3 24 exact im "generated:ImageMagick floating-point -depth 32 -compress zip" "32-bit float RGB, Deflate with the floating-point predictor (ImageMagick reference)"

# 2-bit samples (read as 8-bit grey values or palette indexes).
$im "$tmp/grey.tif" -depth 2 -compress none "$out/lay-grey2.tif" 2>/dev/null || test -s "$out/lay-grey2.tif"
row lay-grey2.tif 3 8 exact tiff2rgba "generated:ImageMagick -depth 2" "2-bit grey"
$im "$tmp/pal.tif" -colors 4 -depth 2 -type palette -compress none "$out/lay-pal2.tif" 2>/dev/null ||
  test -s "$out/lay-pal2.tif"
row lay-pal2.tif 3 8 exact tiff2rgba "generated:ImageMagick -colors 4 -depth 2 -type palette" "2-bit palette"

# Orientation 2 to 8.
for o in 2 3 4 5 6 7 8; do
  kind=tiff2rgba
  [ $o -ge 5 ] && kind=orient
  n=lay-orient$o-rgb.tif
  cp "$tmp/rgb.tif" "$out/$n"
  tiffset -s 274 $o "$out/$n"
  row $n 3 24 exact $kind "generated:gen-rgb24-ii.tif, tiffset Orientation $o" "Orientation $o, RGB strips"
done
cp "$tmp/bw.tif" "$out/lay-orient6-bilevel.tif"; tiffset -s 274 6 "$out/lay-orient6-bilevel.tif"
row lay-orient6-bilevel.tif 3 1 exact orient "generated:gen-bilevel-wiz.tif, tiffset Orientation 6" "Orientation 6 on 1-bit rows: 149 x 227"
cp "$tmp/pal.tif" "$out/lay-orient7-pal.tif"; tiffset -s 274 7 "$out/lay-orient7-pal.tif"
row lay-orient7-pal.tif 3 8 exact orient "generated:gen-pal8.tif, tiffset Orientation 7" "Orientation 7, 8-bit palette"
cp_ lay-orient5-tiles-g4.tif bw.tif -c g4 -t -w 32 -l 32
tiffset -s 274 5 "$out/lay-orient5-tiles-g4.tif"
row lay-orient5-tiles-g4.tif 3 1 exact orient "generated:tiffcp -c g4 -t -w 32 -l 32, tiffset Orientation 5" "Orientation 5 on CCITT Group 4 tiles"

# Multi-page: the first page is read.
tiffcp -c zip -t -w 64 -l 64 "$tmp/rgb.tif" "$tmp/grey.tif" "$out/lay-multipage-tiles.tif"
tiffsplit "$out/lay-multipage-tiles.tif" "$tmp/page"
tiff2rgba -n "$tmp/pageaaa.tif" "$tmp/ref.tif"; $im "$tmp/ref.tif" -alpha off -depth 8 "PNG24:$ref/lay-multipage-tiles.tif.png"
printf 'tiff/%s\t3\t227\t149\t24\treference/tiff/%s.png\texact\t%s\tbeyond: %s\n' lay-multipage-tiles.tif lay-multipage-tiles.tif \
  "generated:tiffcp -c zip -t -w 64 -l 64 (two pages)" "two pages, the first (RGB tiles) is read" >> "$rows"

# Cut and damaged variants: each ends with a code. (Identification reports
# 8 bits a sample for sizes it does not list: 16-bit RGB is 24, float grey 8.)
cut_() {  # cut_ NAME SOURCE BYTES NOTE: identification loses the directory (-9)
  head -c $3 "$out/$2" > "$out/$1"
  printf 'tiff/%s\t-9\t0\t0\t0\t-\tnone\tgenerated:%s cut at %s bytes\tbeyond: %s\n' "$1" "$2" "$3" "$4" >> "$rows"
}
damage_() {  # damage_ NAME SOURCE OFFSET NOTE: 64 bytes of 0x5A from OFFSET
  cp "$out/$2" "$out/$1"
  printf 'ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ' | dd of="$out/$1" bs=1 seek=$3 conv=notrunc status=none
  printf 'tiff/%s\t3\t%s\t%s\t%s\t-\tnone\tgenerated:%s, 64 bytes overwritten at %s\tbeyond: %s\n' "$1" \
    "$(grep -P "^tiff/$2\t" "$rows" | cut -f3)" "$(grep -P "^tiff/$2\t" "$rows" | cut -f4)" \
    "$(grep -P "^tiff/$2\t" "$rows" | cut -f5)" "$2" "$3" "$4" >> "$rows"
}
# These writers put the directory after the data: a cut file loses it and is
# not identified. The JPEG tiles' directory comes first, but its values are
# cut: the TIFF test fails and the JPEG test finds the first tile's stream.
head -c 9000 "$out/lay-jpeg-ycbcr-tiles.tif" > "$out/lay-cut-jpeg-tiles.tif"
printf 'tiff/%s\t10\t64\t64\t24\t-\tnone\t%s\tbeyond: %s\n' lay-cut-jpeg-tiles.tif \
  "generated:lay-jpeg-ycbcr-tiles.tif cut at 9000 bytes" \
  "JPEG tiles cut: the directory's values are gone, so the JPEG test finds the first tile (JFIF 64 x 64), which the decoder refuses (-9)" >> "$rows"
cut_ lay-cut-fax-g4.tif lay-fax-g4.tif 6000 "Group 4 strips cut with the directory"
cut_ lay-cut-deflate-tiles.tif lay-tiles-rgb-zip.tif 60000 "Deflate tiles cut with the directory"
cut_ lay-cut-oldlzw.tif lay-oldlzw-rgb.tif 50000 "old-style LZW strips cut with the directory"
damage_ lay-damaged-deflate.tif lay-deflate-rgb.tif 2000 "Deflate data overwritten: damaged stream (-9)"
damage_ lay-damaged-jpeg.tif lay-jpeg-ycbcr-strips.tif 3000 "JPEG strip data overwritten: the decoder's code"
# These lose the directory at the end: the JPEG test finds the first strip.
jpegcut_() {  # jpegcut_ NAME SOURCE BYTES NOTE
  head -c $3 "$out/$2" > "$out/$1"
  printf 'tiff/%s\t10\t227\t16\t24\t-\tnone\tgenerated:%s cut at %s bytes\tbeyond: %s\n' "$1" "$2" "$3" "$4" >> "$rows"
}
jpegcut_ lay-cut-jpeg-planar.tif lay-jpeg-planar-rgb.tif 12000 \
  "JPEG RGB planes cut with the directory: the JPEG test finds the first strip (JFIF 227 x 16, its tables elsewhere), which the decoder refuses (-9)"
jpegcut_ lay-cut-jpeg-cmyk.tif lay-jpeg-cmyk-strips.tif 9000 \
  "JPEG CMYK strips cut with the directory: the JPEG test finds the first strip (JFIF 227 x 16, its tables elsewhere), which the decoder refuses (-9)"
damage_ lay-damaged-jpeg-planar.tif lay-jpeg-planar-rgb.tif 6000 "JPEG plane data overwritten: the decoder's code"
damage_ lay-damaged-jpeg-cmyk.tif lay-jpeg-cmyk.tif 5000 "JPEG CMYK data overwritten: the decoder's code"

cat "$rows"
