#!/usr/bin/env bash
# Checks the release package, reusing the win32 build tree:
#   - scripts/package.sh writes dist/Pixolantra-<version>-win32.zip with
#     exactly the expected files (a licence for every library linked in);
#   - README.ru.txt is the guide as UTF-8 with a byte-order mark and CR LF;
#     SHA256SUMS matches; the packaged DLL is stripped, imports and exports
#     what it should;
#   - the version resource of the DLL and of pixolantra-host.exe, read back
#     with a PE reader, carries the project's version and names;
#   - unpacked into a folder whose name has a space and Cyrillic letters, the
#     packaged DLL registers with regsvr32 under wine, and the packaged host
#     runs the statements of the guide's example module through COM;
#   - relinking the binaries and packaging again gives the same zip, byte for
#     byte.
# Usage: scripts/test-release.sh (after cmake --build --preset win32, or it builds).
# PX_KEEP_WINEPREFIX=1 keeps the wine prefix and the unpacked folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/win32
started=$(date +%s)

failures=0
fail() {
  echo "test-release: FAILED: $*" >&2
  failures=$((failures + 1))
}

echo "test-release: packaging"
PX_SKIP_SETUP=1 bash scripts/package.sh >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$root/dist/Pixolantra-$version-win32.zip
[ -f "$zip" ] || { echo "test-release: $zip was not written" >&2; exit 1; }

tmp=$(mktemp -d)
export WINEPREFIX=$build/wineprefix-release WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
finish() {
  WINEPREFIX=$build/wineprefix-release wineserver -k >/dev/null 2>&1 || true
  if [ "${PX_KEEP_WINEPREFIX:-0}" != 1 ]; then rm -rf "$tmp" "$WINEPREFIX"; fi
}
trap finish EXIT

# ---- the file list ----

expected="LICENSES/
LICENSES/giflib.txt
LICENSES/libjpeg-turbo.txt
LICENSES/libpng1.6.txt
LICENSES/libz-mingw-w64.txt
LICENSES/mingw-w64.txt
Pixolantra.dll
README.ru.txt
SHA256SUMS
pixolantra-host.exe"
# Every static codec library the build links brings its licence.
if [ -f "$build/deps/lib/libdeflate.a" ]; then
  expected=$(printf '%s\nLICENSES/libdeflate.txt\n' "$expected" | LC_ALL=C sort)
fi
listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
[ "$listing" = "$expected" ] || fail "zip entries:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"
[ "$listing" = "$(printf '%s\n' "$listing" | LC_ALL=C sort)" ] || fail "zip entries are not sorted"

# Unpacked where a Windows user might: a space and Cyrillic letters.
folder="$tmp/Пиксолантра $version"
mkdir -p "$folder"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$folder"

(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(cd "$folder" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" = \
  "$(cut -c67- "$folder/SHA256SUMS")" ] || fail "SHA256SUMS does not list every file"
for licence in "$folder"/LICENSES/*.txt; do
  grep -q 'Copyright' "$licence" || fail "$(basename "$licence") holds no copyright notice"
done

python3 - "$folder/README.ru.txt" docs/ru/README.md <<'EOF' || fail "README.ru.txt is not the guide as UTF-8 with a BOM and CR LF"
import sys
packaged = open(sys.argv[1], "rb").read()
source = open(sys.argv[2], "rb").read()
assert packaged.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
body = packaged[3:]
body.decode("utf-8")
assert body.count(b"\n") == body.count(b"\r\n") and body.count(b"\r") == body.count(b"\r\n"), "not CR LF"
assert body.replace(b"\r\n", b"\n") == source, "not the guide's text"
EOF

objdump=i686-w64-mingw32-objdump
if "$objdump" -h "$folder/Pixolantra.dll" | grep -q '\.debug'; then fail "the packaged DLL is not stripped"; fi
bash scripts/check-dll.sh "$folder/Pixolantra.dll" "$folder/pixolantra-host.exe" >/dev/null ||
  fail "the packaged DLL's or host's imports or exports"

# ---- the version resource ----

echo "test-release: version resources"
check_version() {  # file, original file name, file type
  local out
  if ! out=$(python3 scripts/pe_version.py "$1"); then fail "$2 has no version resource"; return; fi
  local line
  for line in "FileVersion (fixed): $version.0" "ProductVersion (fixed): $version.0" "FileType: $3" \
              "FileVersion: $version" "ProductVersion: $version" "ProductName: Pixolantra" \
              "OriginalFilename: $2"; do
    printf '%s\n' "$out" | grep -qxF "$line" || fail "$2: no '$line' in its version resource"
  done
  printf '%s\n' "$out" | grep -q '^LegalCopyright: .*Pixolantra' || fail "$2: LegalCopyright does not name the project"
  printf '%s\n' "$out" | grep -q '^FileDescription: .' || fail "$2: no FileDescription"
}
check_version "$folder/Pixolantra.dll" Pixolantra.dll VFT_DLL
check_version "$folder/pixolantra-host.exe" pixolantra-host.exe VFT_APP

# ---- under wine, from the unpacked folder ----

echo "test-release: registering the packaged DLL and running the guide's example under wine"
ru=(env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8)
# reg writes in the console's code page: read keys under a UTF-8 one.
en=(env LANG=C.UTF-8 LC_ALL=C.UTF-8)
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p30 </dev/null >/dev/null 2>&1
"${ru[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1
host=$folder/pixolantra-host.exe
dll_win=$(winepath -w "$folder/Pixolantra.dll" 2>/dev/null)

out=$("${ru[@]}" wine "$host" --version </dev/null 2>&1) || fail "pixolantra-host.exe --version"
case "$out" in *" $version"*) ;; *) fail "--version printed '$out'" ;; esac

"${ru[@]}" wine regsvr32 /s "$dll_win" </dev/null >/dev/null 2>&1 || fail "regsvr32 of the packaged DLL"
clsid='{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}'
server=$("${en[@]}" wine reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve 2>/dev/null </dev/null | tr -d '\r' |
         sed -n 's/^.*REG_SZ    //p' | head -n 1) || true
echo "test-release: InprocServer32 = $server"
[ -n "$server" ] && [ "$(winepath -u "$server" 2>/dev/null)" -ef "$folder/Pixolantra.dll" ] ||
  fail "InprocServer32 '$server' does not name the packaged DLL"

# Pictures for the example: a 1200 x 900 photograph (made a JPEG by the
# component itself) and a 120 x 60 logo with an alpha channel.
photos="$folder/Фото"
mkdir -p "$photos"
python3 - "$photos" <<'EOF'
import struct, sys, zlib
folder = sys.argv[1]
w, h = 1200, 900
rows = []
for y in range(h):
    rows.append(bytes(v for x in range(w) for v in ((x * 255 // w), (y * 255 // h), ((x + y) % 256))))
pad = (4 - w * 3 % 4) % 4
pixels = b"".join(r + b"\0" * pad for r in reversed(rows))
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(folder + "/photo.bmp", "wb").write(header + info + pixels)
lw, lh = 120, 60
raw = b"".join(b"\0" + bytes(v for x in range(lw) for v in (255, 255, 255, 255 if (x // 10 + y // 10) % 2 else 64))
               for y in range(lh))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", lw, lh, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
open(folder + "/logo.png", "wb").write(png)
EOF
photos_win=$(winepath -w "$photos" 2>/dev/null)
printf 'GetImage("%s\\photo.bmp")\nSaveImage("%s\\photo.jpg", 1, 95, True)\n' "$photos_win" "$photos_win" |
  "${ru[@]}" wine "$host" --no-register >/dev/null 2>"$tmp/err" || fail "making photo.jpg: $(cat "$tmp/err")"

# The statements between Попытка and Исключение of the guide's example, with
# its folder C:\Фото\ in place of the test's: method calls as they stand,
# property reads wherever a property is named.
python3 - docs/ru/README.md "$photos_win" >"$tmp/example.txt" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
section = text.split("## Пример модуля", 1)[1]
block = section.split("```", 2)[1]
body = block.split("Попытка", 1)[1].split("Исключение", 1)[0]
for line in body.splitlines():
    code = line.split("//", 1)[0].strip()
    call = re.match(r"^Картинка\.(\w+\(.*\));$", code)
    if call:
        statements = [call.group(1)]
    else:
        statements = re.findall(r"Картинка\.(\w+)\b(?!\s*\()", code)
    for s in statements:
        print(s.replace("C:\\Фото\\", sys.argv[2] + "\\"))
EOF
echo "test-release: the example's statements:"
sed 's/^/    /' "$tmp/example.txt"
status=0
"${ru[@]}" wine "$host" --no-register <"$tmp/example.txt" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" = 0 ] && [ ! -s "$tmp/err" ] || fail "the example: status $status, stderr: $(cat "$tmp/err")"
tr -d '\r' <"$tmp/out" >"$tmp/out.lf"
echo "test-release: the example printed (status $status): $(head -n 1 "$tmp/out.lf"), $(sed -n '2,$p' "$tmp/out.lf" | head -n -2 | grep -c .) Base64 lines, $(tail -n 2 "$tmp/out.lf" | tr '\n' ' ')"
# Loaded 1200x900; cropped by 5 % left and right and 10 % at the bottom to
# 1080 x 810; turned to 810 x 1080; resized to the width 800 in proportion.
[ "$(head -n 1 "$tmp/out.lf")" = 1200x900 ] || fail "the example's first ImageSize: $(head -n 1 "$tmp/out.lf")"
[ "$(tail -n 2 "$tmp/out.lf" | tr '\n' ' ')" = "800 1067 " ] || fail "the example's final size: $(tail -n 2 "$tmp/out.lf")"
sed -n '2,$p' "$tmp/out" | head -n -2 | base64 -di >"$tmp/binary.jpg" 2>/dev/null || fail "BinaryData does not decode"
python3 - "$tmp/binary.jpg" <<'EOF' || fail "BinaryData is not an 800 x 1067 JPEG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:3] == b"\xff\xd8\xff", "no JPEG"
i = data.index(b"\xff\xc0")
h, w = struct.unpack(">HH", data[i + 5:i + 9])
assert (w, h) == (800, 1067), (w, h)
EOF
for saved in photo-800.jpg:ffd8ff photo-800.png:89504e47; do
  f=${saved%%:*} magic=${saved##*:}
  [ "$(head -c $((${#magic} / 2)) "$photos/$f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "$magic" ] ||
    fail "the example did not write $f"
  size=$(printf 'GetImage("%s\\%s")\nImageSize\n' "$photos_win" "$f" |
         "${ru[@]}" wine "$host" --no-register 2>/dev/null | tr -d '\r')
  [ "$size" = 800x1067 ] || fail "$f reads back as '$size'"
done
[ ! -e "$photos/photo.bmp" ] || fail "SaveImage with the delete flag left photo.bmp"

"${ru[@]}" wine regsvr32 /u /s "$dll_win" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u of the packaged DLL"
if "${en[@]}" wine reg query "HKCR\\AddIn.Pixolantra" /ve </dev/null >/dev/null 2>&1; then
  fail "AddIn.Pixolantra is still registered"
fi

# ---- reproducible ----

echo "test-release: relinking and packaging again"
first=$(sha256sum "$zip" | cut -d' ' -f1)
cp "$zip" "$tmp/first.zip"
rm -f "$build/Pixolantra.dll" "$build/pixolantra-host.exe" "$zip"
PX_SKIP_SETUP=1 bash scripts/package.sh >/dev/null
cmp -s "$tmp/first.zip" "$zip" || fail "two builds of the package differ ($first, $(sha256sum "$zip" | cut -d' ' -f1))"

echo "test-release: dist/$(basename "$zip"), sha256 $first, $(( $(date +%s) - started )) s"
if [ "$failures" -ne 0 ]; then
  echo "test-release: $failures check(s) failed" >&2
  exit 1
fi
echo "test-release: all passed"
