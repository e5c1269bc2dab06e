#!/usr/bin/env bash
# Builds the codec libraries of the fuzz build as static libraries from
# Debian's source packages, with clang, AddressSanitizer and libFuzzer's
# coverage instrumentation, so that the fuzzer sees and steers by the edges
# inside the decoders and not only those of our wrappers: zlib,
# libjpeg-turbo (without its assembly, which the compiler cannot
# instrument), libpng and giflib. Usage: build-fuzz-deps.sh PREFIX
# The result is cached: a prefix that already holds the libraries is kept.
set -euo pipefail

prefix=${1:?usage: build-fuzz-deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
if [ -f "$prefix/lib/libz.a" ] && [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libpng16.a" ] \
   && [ -f "$prefix/lib/libgif.a" ]; then
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
work="$prefix/src"
rm -rf "$work"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
cd "$work"

. "$here/deps-source.sh"
echo "fuzz deps: fetching Debian source packages"
for package in zlib libjpeg-turbo libpng1.6 giflib; do fetch_source "$package"; done
jobs=$(build_jobs)

export CC=clang
cflags="-O1 -g -fno-omit-frame-pointer -fPIC -fsanitize=fuzzer-no-link,address"

echo "fuzz deps: zlib"
zlib_src=$(source_dir zlib)
(cd "$zlib_src" && CFLAGS="$cflags" ./configure --static --prefix="$prefix" >/dev/null && make -j"$jobs" libz.a >/dev/null)
cp "$zlib_src/libz.a" "$prefix/lib/"
cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$prefix/include/"

echo "fuzz deps: libjpeg-turbo"
jpeg_src=$(source_dir libjpeg-turbo)
cmake -S "$jpeg_src" -B build-jpeg -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
cmake --build build-jpeg --target jpeg-static -j"$jobs" >/dev/null
cp build-jpeg/libjpeg.a "$prefix/lib/"
cp build-jpeg/jconfig.h "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$prefix/include/"

echo "fuzz deps: libpng"
png_src=$(source_dir libpng1.6)
cmake -S "$png_src" -B build-png -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" >/dev/null
cmake --build build-png -j"$jobs" >/dev/null
cmake --install build-png >/dev/null
[ -f "$prefix/lib/libpng16.a" ] || cp "$prefix"/lib/libpng16*.a "$prefix/lib/libpng16.a"

echo "fuzz deps: giflib"
gif_src=$(source_dir giflib)
make -C "$gif_src" libgif.a CC=clang CFLAGS="-std=gnu99 -Wall $cflags" -j"$jobs" >/dev/null
cp "$gif_src/libgif.a" "$prefix/lib/"
cp "$gif_src/gif_lib.h" "$prefix/include/"

rm -rf "$work"
echo "fuzz deps: done"
