#!/usr/bin/env bash
# Builds the Windows preset and writes the release package
#   dist/Pixolantra-<version>-win32.zip
# whose one folder Pixolantra-<version>/ holds the stripped Pixolantra.dll and
# pixolantra-host.exe, the Russian user guide in its two forms made from
# docs/ru/README.md by scripts/build-guide.py (Руководство.html with its
# pictures in images/, and README.ru.txt as plain text for Notepad), the
# project's LICENSE.txt, LICENSES/ (the licence of every library linked into
# the binaries, named after the library), Образцы/ (the sample pictures the
# guide's pictures are made from) and SHA256SUMS. Text files are UTF-8
# with a byte-order mark and CR LF, for Notepad.
#
# The guide's pictures are made here by the packaged host and DLL under wine,
# from small pictures drawn for the purpose (scripts/guide-samples.py), each
# by the statement that its caption gives: so they show what the Windows
# build itself does (its own blending and stretching paths), and the package
# fails when one cannot be made.
#
# The zip depends only on the sources: its entries are sorted and carry the
# time of the last commit.
# Usage: scripts/package.sh   (PX_SKIP_SETUP=1 skips scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${PX_SKIP_SETUP:-0}" != 1 ]; then bash scripts/setup.sh; fi
# Debian's Python, which has python3-markdown, whatever python3 is first on PATH.
guide_python=${PX_GUIDE_PYTHON:-/usr/bin/python3}
build=$root/build/win32
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j8 --target Pixolantra pixolantra-host
# Cached: collects the licence texts when an older build tree lacks them.
bash scripts/build-win32-deps.sh "$build/deps"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=Pixolantra-$version-win32
top=$build/package/$name
stage=$top/Pixolantra-$version
rm -rf "$top"
mkdir -p "$stage/LICENSES" "$stage/images" "$root/dist"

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

# ---- licences, named after the libraries ----

windows_text LICENSE.txt "$stage/LICENSE.txt"
licences=$build/deps/licenses
licence_name() {  # Debian source package -> the library's own name
  case $1 in
    libpng1.6) echo libpng ;;
    libz-mingw-w64) echo zlib ;;
    mingw-w64) echo mingw-w64-runtime ;;
    *) echo "$1" ;;
  esac
}
for licence in "$licences"/*.txt; do
  package=$(basename "$licence" .txt)
  windows_text "$licence" "$stage/LICENSES/$(licence_name "$package").txt"
done
# The part of the runtime that a user meets by name: winpthreads, its
# paragraphs of the runtime's copyright file and the licences they name.
python3 - "$licences/mingw-w64.txt" "$build/package/winpthreads.txt" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
paragraphs = re.split(r"\n\s*\n", text)
files = [p for p in paragraphs if re.match(r"Files:\s*mingw-w64-libraries/winpthreads/", p)
         and "tests_pthread" not in p]
assert files, "no winpthreads paragraphs in the runtime's copyright file"
named = {m.group(1) for p in files for m in re.finditer(r"^License:\s*(\S+)", p, re.M)}
texts = [p for p in paragraphs if re.match(r"License:\s*(\S+)\s*\n", p)
         and re.match(r"License:\s*(\S+)", p).group(1) in named]
head = ("winpthreads, the POSIX threads library of the mingw-w64 runtime, linked into\n"
        "Pixolantra.dll and pixolantra-host.exe. Its part of the runtime's Debian\n"
        "copyright file (the whole file is mingw-w64-runtime.txt).\n")
open(sys.argv[2], "w", encoding="utf-8").write(head + "\n" + "\n\n".join(files + texts) + "\n")
EOF
windows_text "$build/package/winpthreads.txt" "$stage/LICENSES/winpthreads.txt"

# ---- the guide ----

"$guide_python" scripts/build-guide.py docs/ru/README.md "$stage"

# Its pictures, made by the packaged host under wine (Russian code page, so
# the captions' Russian names are found).
samples=$build/package/samples
rm -rf "$samples"
"$guide_python" scripts/guide-samples.py "$samples"
. scripts/wine-env.sh
px_wine_env "$build/wineprefix-package"
ru=(env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8)
finish() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
mkdir -p "$WINEPREFIX"
px_wine_start 30 "${ru[@]}"
samples_win=$(winepath -w "$samples" 2>/dev/null)
stage_win=$(winepath -w "$stage" 2>/dev/null)
"$guide_python" scripts/build-guide.py --pictures docs/ru/README.md >"$build/package/pictures.txt"
python3 - "$build/package/pictures.txt" "$samples_win" "$stage_win" >"$build/package/pictures.statements" <<'EOF'
import sys
pictures, samples, stage = sys.argv[1:]
for line in open(pictures, encoding="utf-8"):
    path, caption = line.rstrip("\n").split("\t")
    print('GetImage("%s\\образец.bmp")' % samples)
    for statement in caption.split("; "):
        for sample in ("образец.bmp", "знак.png", "знак.bmp", "фото.jpg"):
            statement = statement.replace('"%s"' % sample, '"%s\\%s"' % (samples, sample))
        print(statement)
    print('SaveImage("%s\\%s", 2, 9, 0)' % (stage, path.replace("/", "\\")))
EOF
# Through wine_marked.py: a run whose wineserver went away fails.
"${ru[@]}" python3 scripts/wine_marked.py "$stage/pixolantra-host.exe" --no-register <"$build/package/pictures.statements" \
  >/dev/null 2>"$build/package/pictures.err" || {
  echo "package: the guide's pictures could not be made:" >&2
  cat "$build/package/pictures.err" >&2
  exit 1
}
while IFS=$'\t' read -r path caption; do
  [ -s "$stage/$path" ] || { echo "package: picture $path ($caption) was not made" >&2; exit 1; }
done <"$build/package/pictures.txt"
# The samples themselves, so that every picture can be made again by its caption.
mkdir -p "$stage/Образцы"
cp "$samples/образец.bmp" "$samples/знак.png" "$samples/знак.bmp" "$samples/фото.jpg" "$stage/Образцы/"

(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs -d '\n' sha256sum >SHA256SUMS)

zip=$root/dist/$name.zip
python3 scripts/zip_reproducible.py "$top" "$zip" "$stamp"
echo "package: dist/$name.zip ($(stat -c %s "$zip") bytes)"
(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r f; do
   printf '  %9d  %s\n' "$(stat -c %s "$f")" "$f"; done)
