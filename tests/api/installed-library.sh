#!/usr/bin/env bash
# Installs the build into an empty prefix and uses it as a user would: a C
# program built with `pkg-config --cflags --libs torvis` (and one linked
# statically) checks the corpus, and the installed Python package opens a
# VORN file through Pillow. TORVIS_TEST_CFLAGS: extra compiler flags (the
# sanitizers). TORVIS_TEST_PYTHON=0 skips the Python part.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
multiarch=$(gcc -print-multiarch)
export PKG_CONFIG_PATH=$prefix/lib/$multiarch/pkgconfig
extra=(${TORVIS_TEST_CFLAGS:-})

cc "${extra[@]}" -std=c99 -Wall -Werror "$src/tests/api/corpus_check.c" -o "$prefix/check" \
  $(pkg-config --cflags --libs torvis) $(pkg-config --cflags --libs libpng) -lm
LD_LIBRARY_PATH=$prefix/lib/$multiarch "$prefix/check" "$src/tests/corpus"

# Static: libtorvis.a and what its pkg-config file says it needs.
cc "${extra[@]}" -std=c99 "$src/tests/api/corpus_check.c" -o "$prefix/check-static" $(pkg-config --cflags torvis) \
  "$prefix/lib/$multiarch/libtorvis.a" $(pkg-config --static --libs-only-l --libs-only-other torvis | sed 's/-ltorvis//') \
  $(pkg-config --cflags --libs libpng) -lm
if ldd "$prefix/check-static" | grep libtorvis >/dev/null; then echo "the static program loads libtorvis.so"; exit 1; fi
"$prefix/check-static" "$src/tests/corpus" >/dev/null

if [ "${TORVIS_TEST_PYTHON:-1}" != 0 ]; then
  got=$(cd "$src" && PYTHONPATH=$prefix/lib/python3/dist-packages /usr/bin/python3 -c \
    "import torvis; torvis.register_pillow(); from PIL import Image; print(Image.open('samples/landscape.vrn').size)")
  [ "$got" = "(640, 480)" ] || { echo "the installed package gave: $got"; exit 1; }
fi
