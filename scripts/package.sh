#!/usr/bin/env bash
# Builds the Windows preset and writes the release package
#   dist/Pixolantra-<version>-win32.zip
# holding the stripped Pixolantra.dll, pixolantra-host.exe, the Russian user
# guide as README.ru.txt (UTF-8 with a byte-order mark, CR LF, for Notepad),
# LICENSES/ (the Debian copyright file of every library linked into the
# binaries) and SHA256SUMS. The zip depends only on the sources: its entries
# are sorted and carry the time of the last commit.
# Usage: scripts/package.sh   (PX_SKIP_SETUP=1 skips scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${PX_SKIP_SETUP:-0}" != 1 ]; then bash scripts/setup.sh; fi
build=$root/build/win32
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j8 --target Pixolantra pixolantra-host
# Cached: collects the licence texts when an older build tree lacks them.
bash scripts/build-win32-deps.sh "$build/deps"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=Pixolantra-$version-win32
stage=$build/package/$name
rm -rf "$stage"
mkdir -p "$stage/LICENSES" "$root/dist"

# One time for everything time-stamped: the last commit's.
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
# strip writes a new PE header, with SOURCE_DATE_EPOCH as its time stamp
# (else the time of the strip).
strip=i686-w64-mingw32-strip
SOURCE_DATE_EPOCH=$stamp "$strip" --strip-all -o "$stage/Pixolantra.dll" "$build/Pixolantra.dll"
SOURCE_DATE_EPOCH=$stamp "$strip" --strip-all -o "$stage/pixolantra-host.exe" "$build/pixolantra-host.exe"

# Text for Notepad: UTF-8 with a byte-order mark, CR LF line ends.
windows_text() {  # source target
  { printf '\357\273\277'; sed 's/\r$//; s/$/\r/' "$1"; } >"$2"
}
windows_text docs/ru/README.md "$stage/README.ru.txt"
for licence in "$build"/deps/licenses/*.txt; do
  windows_text "$licence" "$stage/LICENSES/$(basename "$licence")"
done

(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs -d '\n' sha256sum >SHA256SUMS)

zip=$root/dist/$name.zip
python3 scripts/zip_reproducible.py "$stage" "$zip" "$stamp"
echo "package: dist/$name.zip ($(stat -c %s "$zip") bytes)"
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r f; do
   printf '  %9d  %s\n' "$(stat -c %s "$f")" "$f"; done)
