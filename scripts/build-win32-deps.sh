#!/usr/bin/env bash
# Cross-builds the codec libraries for 32-bit Windows as static libraries from
# Debian's source packages: libjpeg-turbo, libpng (over Debian's mingw zlib),
# giflib and libdeflate. Usage: build-win32-deps.sh PREFIX
# Beside the libraries, PREFIX/licenses/ receives the copyright file of every
# Debian source package whose code the DLL links statically, named after the
# source package: the licence texts that shipping the DLL requires.
# The result is cached: a prefix that already holds the libraries and the
# licences is kept.
set -euo pipefail

prefix=${1:?usage: build-win32-deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
# The source packages built here, each unpacked into a folder <package>-<version>.
packages=(libjpeg-turbo libpng1.6 giflib libdeflate)
# Linked from Debian's own mingw packages: zlib, and the mingw-w64 runtime
# (its start-up code and winpthreads, which the posix thread model of the C++
# runtime pulls in). An installed package's copyright file is its source
# package's debian/copyright.
installed_licences=(libz-mingw-w64:libz-mingw-w64-dev mingw-w64:mingw-w64-i686-dev)

licences_complete() {
  local p
  for p in "${packages[@]}" "${installed_licences[@]%%:*}"; do
    [ -s "$prefix/licenses/$p.txt" ] || return 1
  done
}
libraries_complete() {
  [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libgif.a" ] &&
    [ -f "$prefix/lib/libdeflate.a" ]
}
if libraries_complete && licences_complete; then
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/../cmake/mingw-i686.cmake"
work="$prefix/src"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

. "$here/deps-source.sh"
echo "win32 deps: fetching Debian source packages"
for package in "${packages[@]}"; do fetch_source "$package"; done

mkdir -p "$prefix/licenses"
for package in "${packages[@]}"; do
  copyright=$(find . -maxdepth 3 -path "./$package-*/debian/copyright" | head -n 1)
  [ -n "$copyright" ] || { echo "win32 deps: no debian/copyright in the $package sources" >&2; exit 1; }
  cp "$copyright" "$prefix/licenses/$package.txt"
done
for entry in "${installed_licences[@]}"; do
  cp "/usr/share/doc/${entry#*:}/copyright" "$prefix/licenses/${entry%%:*}.txt"
done
if libraries_complete; then
  rm -rf "$work"
  echo "win32 deps: licences collected"
  exit 0
fi
jobs=$(build_jobs)

echo "win32 deps: libjpeg-turbo"
jpeg_src=$(source_dir libjpeg-turbo)
cmake -S "$jpeg_src" -B build-jpeg -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DREQUIRE_SIMD=ON >/dev/null
cmake --build build-jpeg --target jpeg-static -j"$jobs" >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp build-jpeg/libjpeg.a "$prefix/lib/"
cp build-jpeg/jconfig.h "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$prefix/include/"

echo "win32 deps: libpng"
png_src=$(source_dir libpng1.6)
cmake -S "$png_src" -B build-png -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY=/usr/i686-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/i686-w64-mingw32/include >/dev/null
cmake --build build-png -j"$jobs" >/dev/null
cmake --install build-png >/dev/null
[ -f "$prefix/lib/libpng16.a" ] || cp "$prefix"/lib/libpng16*.a "$prefix/lib/libpng16.a"

echo "win32 deps: giflib"
gif_src=$(source_dir giflib)
make -C "$gif_src" libgif.a CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar -j"$jobs" >/dev/null
cp "$gif_src/libgif.a" "$prefix/lib/"
cp "$gif_src/gif_lib.h" "$prefix/include/"

echo "win32 deps: libdeflate"
deflate_src=$(find . -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
# Its Makefile names the static library libdeflatestatic.lib for MinGW.
make -C "$deflate_src" libdeflatestatic.lib CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar -j"$jobs" >/dev/null
cp "$deflate_src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$deflate_src/libdeflate.h" "$prefix/include/"

rm -rf "$work"
echo "win32 deps: done"
