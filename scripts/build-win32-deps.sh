#!/usr/bin/env bash
# Cross-builds the codec libraries for 32-bit Windows as static libraries from
# Debian's source packages: libjpeg-turbo, libpng (over Debian's mingw zlib),
# giflib and libdeflate. Usage: build-win32-deps.sh PREFIX
# The licence texts go to PREFIX/share/licenses/<library>/, for packaging.
# The result is cached: a prefix that already holds the libraries is kept.
set -euo pipefail

prefix=${1:?usage: build-win32-deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
if [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libgif.a" ] &&
   [ -f "$prefix/lib/libdeflate.a" ]; then
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/../cmake/mingw-i686.cmake"
work="$prefix/src"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A source package's newest version may be missing from a mirror that still
# lists it: fall back to the other versions the index names, newest first.
fetch_source() {
  local package=$1 version
  apt-get source -qq "$package" >/dev/null 2>&1 && return 0
  for version in $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq); do
    rm -rf "${package}"[-_]*
    apt-get source -qq "$package=$version" >/dev/null 2>&1 && return 0
  done
  echo "apt-get source $package failed: run scripts/setup.sh first (it enables the deb-src entries)" >&2
  return 1
}
echo "win32 deps: fetching Debian source packages"
for package in libjpeg-turbo libpng1.6 giflib libdeflate; do fetch_source "$package"; done
jobs=$(nproc)

echo "win32 deps: libjpeg-turbo"
jpeg_src=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
cmake -S "$jpeg_src" -B build-jpeg -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DREQUIRE_SIMD=ON >/dev/null
cmake --build build-jpeg --target jpeg-static -j"$jobs" >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp build-jpeg/libjpeg.a "$prefix/lib/"
cp build-jpeg/jconfig.h "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$prefix/include/"

echo "win32 deps: libpng"
png_src=$(find . -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
cmake -S "$png_src" -B build-png -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY=/usr/i686-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/i686-w64-mingw32/include >/dev/null
cmake --build build-png -j"$jobs" >/dev/null
cmake --install build-png >/dev/null
[ -f "$prefix/lib/libpng16.a" ] || cp "$prefix"/lib/libpng16*.a "$prefix/lib/libpng16.a"

echo "win32 deps: giflib"
gif_src=$(find . -maxdepth 1 -type d -name 'giflib-*' | head -n 1)
make -C "$gif_src" libgif.a CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar -j"$jobs" >/dev/null
cp "$gif_src/libgif.a" "$prefix/lib/"
cp "$gif_src/gif_lib.h" "$prefix/include/"

echo "win32 deps: libdeflate"
deflate_src=$(find . -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
# Its Makefile names the static library libdeflatestatic.lib for MinGW.
make -C "$deflate_src" libdeflatestatic.lib CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar -j"$jobs" >/dev/null
cp "$deflate_src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$deflate_src/libdeflate.h" "$prefix/include/"

mkdir -p "$prefix/share/licenses"/{libjpeg-turbo,libpng,giflib,libdeflate}
cp "$jpeg_src/LICENSE.md" "$jpeg_src/README.ijg" "$prefix/share/licenses/libjpeg-turbo/"
cp "$png_src/LICENSE" "$prefix/share/licenses/libpng/"
cp "$gif_src/COPYING" "$prefix/share/licenses/giflib/"
cp "$deflate_src/COPYING" "$prefix/share/licenses/libdeflate/"

rm -rf "$work"
echo "win32 deps: done"
