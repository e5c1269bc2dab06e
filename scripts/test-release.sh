#!/usr/bin/env bash
# Checks the release package, reusing the win32 build tree:
#   - scripts/package.sh writes dist/Pixolantra-<version>-win32.zip with
#     exactly the expected files under one folder Pixolantra-<version>/ (the
#     licence, a licence for every library linked in, named after it, the
#     guide in both forms and every picture of the HTML guide);
#   - README.ru.txt is the guide as plain text: UTF-8 with a byte-order mark,
#     CR LF, no line over 100 characters, no Markdown markup; SHA256SUMS
#     matches; the packaged DLL is stripped, imports and exports what it
#     should;
#   - the version resource of the DLL and of pixolantra-host.exe, read back
#     with a PE reader, carries the project's version and names, in English
#     and in Russian; under wine the host reads the Russian table back;
#   - unpacked into a folder whose name has a space and Cyrillic letters, the
#     packaged DLL registers with regsvr32 under wine, the packaged host opens
#     every picture of the HTML guide, runs the statements of the guide's
#     example module and of its other examples through COM, keeps the
#     guide's warning about a failed load, makes every picture again from
#     the packaged samples, reads a Windows-1251, a UTF-8-with-BOM and a
#     UTF-16 statement file, runs quietly beside the DLL it registered, speaks Russian in --help under code page 1251, and
#     gives a console its output code page back when it ends;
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
. scripts/wine-env.sh
px_wine_env "$build/wineprefix-release"
# Every run under wine goes through wine_marked.py, which fails a run whose
# wineserver went away (every wine process ending at once with status 0 and
# no output) instead of passing it.
wine=(python3 "$root/scripts/wine_marked.py")
finish() {
  WINEPREFIX=$build/wineprefix-release wineserver -k >/dev/null 2>&1 || true
  if [ "${PX_KEEP_WINEPREFIX:-0}" != 1 ]; then rm -rf "$tmp" "$WINEPREFIX"; fi
}
trap finish EXIT

# ---- the file list ----

guide_python=${PX_GUIDE_PYTHON:-/usr/bin/python3}
top=Pixolantra-$version
# Every static codec library the build links brings its licence.
deflate=
if [ -f "$build/deps/lib/libdeflate.a" ]; then deflate=LICENSES/libdeflate.txt; fi
# Sorted by their UTF-8 bytes, as the zip holds them.
expected=$({ printf '%s\n' LICENSE.txt LICENSES/ LICENSES/giflib.txt LICENSES/libjpeg-turbo.txt LICENSES/libpng.txt \
               LICENSES/mingw-w64-runtime.txt LICENSES/winpthreads.txt LICENSES/zlib.txt $deflate \
               Pixolantra.dll README.ru.txt SHA256SUMS images/ pixolantra-host.exe Руководство.html \
               Образцы/ Образцы/образец.bmp Образцы/знак.png Образцы/знак.bmp Образцы/фото.jpg
             "$guide_python" scripts/build-guide.py --pictures docs/ru/README.md | cut -f1; } |
           sed "s|^|$top/|" | { echo "$top/"; cat; } | LC_ALL=C sort)
# Names beyond ASCII are stored in code page 866, as Windows reads them.
listing=$(python3 -c '
import sys, zipfile
print("\n".join(zipfile.ZipFile(sys.argv[1], metadata_encoding="cp866").namelist()))' "$zip")
[ "$listing" = "$expected" ] || fail "zip entries:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"

# Unpacked where a Windows user might: a space and Cyrillic letters.
unpacked="$tmp/Пиксолантра $version"
mkdir -p "$unpacked"
python3 -c '
import sys, zipfile
zipfile.ZipFile(sys.argv[1], metadata_encoding="cp866").extractall(sys.argv[2])' "$zip" "$unpacked"
folder=$unpacked/$top
[ -d "$folder" ] || fail "the zip has no folder $top"

(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(cd "$folder" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" = \
  "$(cut -c67- "$folder/SHA256SUMS")" ] || fail "SHA256SUMS does not list every file"
for licence in "$folder"/LICENSES/*.txt; do
  grep -q 'Copyright' "$licence" || fail "$(basename "$licence") holds no copyright notice"
done

grep -q 'MIT License' "$folder/LICENSE.txt" && grep -q 'The Pixolantra project' "$folder/LICENSE.txt" ||
  fail "LICENSE.txt is not the project's MIT licence"
grep -q 'winpthreads' "$folder/LICENSES/winpthreads.txt" || fail "winpthreads.txt does not cover winpthreads"

# The guide in both forms, as the converter makes them from the source.
mkdir -p "$tmp/guide"
"$guide_python" scripts/build-guide.py docs/ru/README.md "$tmp/guide"
cmp -s "$tmp/guide/README.ru.txt" "$folder/README.ru.txt" || fail "README.ru.txt is not the guide built from its source"
cmp -s "$tmp/guide/Руководство.html" "$folder/Руководство.html" ||
  fail "Руководство.html is not the guide built from its source"
python3 - "$folder/README.ru.txt" <<'EOF' || fail "README.ru.txt is not plain text for Notepad"
import re, sys
packaged = open(sys.argv[1], "rb").read()
assert packaged.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
body = packaged[3:]
text = body.decode("utf-8")
assert body.count(b"\n") == body.count(b"\r\n") and body.count(b"\r") == body.count(b"\r\n"), "not CR LF"
lines = text.split("\r\n")
long = [l for l in lines if len(l) > 100]
assert not long, "lines over 100 characters: %r" % long[:3]
markup = [l for l in lines if "`" in l or "**" in l or re.match(r"\s*#{1,6} ", l) or re.match(r"\s*\|(\s*:?-+:?\s*\|)+\s*$", l)
          or re.search(r"!?\[[^\]]*\]\([^)]*\)", l)]
assert not markup, "Markdown markup left: %r" % markup[:3]
for heading in ("Сообщения", "ПолучитьИзображение (GetImage)", "Проверка из командной строки"):
    assert "\r\n" + heading + "\r\n" in text, heading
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
  printf '%s\n' "$out" | grep -q '^LegalCopyright: .*Pixolantra.*MIT License' ||
    fail "$2: LegalCopyright does not name the project and its licence"
  printf '%s\n' "$out" | grep -q '^FileDescription: .' || fail "$2: no FileDescription"
  # The Russian table, beside the English one.
  printf '%s\n' "$out" | grep -qx 'StringTable: 040904B0' || fail "$2: no English string table"
  printf '%s\n' "$out" | sed -n '/^StringTable: 041904B0$/,$p' | grep -q '^LegalCopyright: .*Лицензия MIT' ||
    fail "$2: no Russian string table naming the licence"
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
px_wine_start 30 "${ru[@]}"
host=$folder/pixolantra-host.exe
dll_win=$(winepath -w "$folder/Pixolantra.dll" 2>/dev/null)

out=$("${ru[@]}" "${wine[@]}" "$host" --version </dev/null 2>&1) || fail "pixolantra-host.exe --version"
case "$out" in *" $version"*) ;; *) fail "--version printed '$out'" ;; esac
# The Russian version table, read back by the system (GetFileVersionInfo).
for line in "pixolantra-host.exe, версия файла $version.0: Pixolantra: программа проверки компоненты" \
            "Pixolantra.dll, версия файла $version.0: Pixolantra: внешняя компонента для работы с изображениями"; do
  printf '%s\n' "$out" | tr -d '\r' | grep -q "^$line.*Лицензия MIT" || fail "--version under 1251 lacks '$line': $out"
done
echo "test-release: the Russian version tables, read under wine:"
printf '%s\n' "$out" | tr -d '\r' | sed -n '3,$s/^/    /p'
help=$("${ru[@]}" "${wine[@]}" "$host" --help </dev/null 2>&1 | tr -d '\r') || true
case "$help" in "вызов: pixolantra-host"*"Коды формата СохранитьИзображение"*) ;;
  *) fail "--help under code page 1251 is not Russian" ;; esac
help=$("${en[@]}" "${wine[@]}" "$host" --help </dev/null 2>&1 | tr -d '\r') || true
case "$help" in "usage: pixolantra-host"*) ;; *) fail "--help under code page 1252 is not English" ;; esac

# The host gives the console's output code page back when it ends: a probe
# that has a console (wine's, on a pseudo-terminal that script provides) sets
# the code page 866, runs the packaged host, and reads the code page back.
cat >"$tmp/console-probe.c" <<'EOF'
#include <stdio.h>
#include <windows.h>
int main(int argc, char** argv) {
    if (argc != 3 || !SetConsoleOutputCP(866)) return 2;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    char command[2048];
    snprintf(command, sizeof command, "\"%s\" --version", argv[1]);
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 3;
    WaitForSingleObject(pi.hProcess, INFINITE);
    FILE* out = fopen(argv[2], "w");
    if (!out) return 4;
    fprintf(out, "%u\n", GetConsoleOutputCP());
    fclose(out);
    return 0;
}
EOF
if i686-w64-mingw32-gcc -O1 -o "$tmp/console-probe.exe" "$tmp/console-probe.c"; then
  host_win=$(winepath -w "$host" 2>/dev/null)
  cp_file_win=$(winepath -w "$tmp/console-cp.txt" 2>/dev/null)
  script -qc "$(printf '%q ' env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 wine "$tmp/console-probe.exe" "$host_win" "$cp_file_win")" \
    /dev/null </dev/null >/dev/null 2>&1 || true
  [ "$(tr -d '\r\n' <"$tmp/console-cp.txt" 2>/dev/null)" = 866 ] ||
    fail "the console's output code page after the host: '$(cat "$tmp/console-cp.txt" 2>/dev/null)', not 866"
else
  fail "the console probe does not build"
fi

"${ru[@]}" "${wine[@]}" regsvr32 /s "$dll_win" </dev/null >/dev/null 2>&1 || fail "regsvr32 of the packaged DLL"
clsid='{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}'
server=$("${en[@]}" "${wine[@]}" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve 2>/dev/null </dev/null | tr -d '\r' |
         sed -n 's/^.*REG_SZ    //p' | head -n 1) || true
echo "test-release: InprocServer32 = $server"
[ -n "$server" ] && [ "$(winepath -u "$server" 2>/dev/null)" -ef "$folder/Pixolantra.dll" ] ||
  fail "InprocServer32 '$server' does not name the packaged DLL"
# The registration names the packaged DLL by its short 8.3 path (a space and
# Cyrillic letters in the folder): the host beside it sees the same file and
# says nothing of another library.
out=$("${ru[@]}" wine "$host" ImageSize </dev/null 2>"$tmp/err" | tr -d '\r') || fail "the host beside the registered DLL"
[ "$out" = 0x0 ] && [ ! -s "$tmp/err" ] || fail "the host beside the registered DLL printed '$out', stderr: $(cat "$tmp/err")"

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
  "${ru[@]}" "${wine[@]}" "$host" --no-register >/dev/null 2>"$tmp/err" || fail "making photo.jpg: $(cat "$tmp/err")"

# The component's statements of a code block of the guide: method calls of
# the object Пикс between each Попытка and its Исключение, property reads
# wherever a property is named; string expressions (literals and variables
# joined by +) are evaluated with the variables given as NAME=VALUE, and the
# guide's folder C:\Фото\ is the test's.
cat >"$tmp/statements.py" <<'EOF'
import re, sys
guide, section, folder = sys.argv[1:4]
variables = dict(a.split("=", 1) for a in sys.argv[4:])
text = open(guide, encoding="utf-8").read()
block = text.split("## " + section, 1)[1].split("```", 2)[1]
body = "\n".join(re.findall(r"Попытка\n(.*?)\n\s*Исключение", block, re.S))
def value(expression):
    parts = []
    for term in re.split(r"\s*\+\s*", expression.strip()):
        if term.startswith('"'):
            parts.append(term[1:-1].replace('""', '"'))
        elif term in variables:
            parts.append(variables[term])
        else:
            return expression.strip()  # a number, or what the host reads as it stands
    return '"%s"' % "".join(parts).replace('"', '""')
for line in body.splitlines():
    code = line.split("//", 1)[0].strip()
    call = re.match(r"^Пикс\.(\w+)\((.*)\);$", code)
    if call:
        arguments = re.findall(r'(?:"(?:[^"]|"")*"|[^,])+', call.group(2))
        statements = ["%s(%s)" % (call.group(1), ", ".join(value(a) for a in arguments))]
    else:
        statements = re.findall(r"Пикс\.(\w+)\b(?!\s*\()", code)
    for s in statements:
        print(s.replace("C:\\Фото\\", folder + "\\"))
EOF
python3 "$tmp/statements.py" docs/ru/README.md "Пример модуля" "$photos_win" >"$tmp/example.txt"
echo "test-release: the example's statements:"
sed 's/^/    /' "$tmp/example.txt"
status=0
"${ru[@]}" "${wine[@]}" "$host" --no-register <"$tmp/example.txt" >"$tmp/out" 2>"$tmp/err" || status=$?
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
         "${ru[@]}" "${wine[@]}" "$host" --no-register 2>/dev/null | tr -d '\r')
  [ "$size" = 800x1067 ] || fail "$f reads back as '$size'"
done
[ ! -e "$photos/photo.bmp" ] || fail "SaveImage with the delete flag left photo.bmp"

# The guide's other examples, where the host can run them: the showing
# example's statements (a BMP of width 400 in the temporary folder), and the
# loop's statements for one file.
python3 "$tmp/statements.py" docs/ru/README.md "Показ и печать результата" "$photos_win" \
  "ИмяФайла=$photos_win\photo-800.png" "Показ=$photos_win\pixolantra-показ.bmp" >"$tmp/show.txt"
python3 "$tmp/statements.py" docs/ru/README.md "Как узнать, что вызов не удался" "$photos_win" \
  "Папка=$photos_win\\" "Имя=photo-800.jpg" >"$tmp/loop.txt"
for example in show loop; do
  echo "test-release: the $example example's statements:"
  sed 's/^/    /' "$tmp/$example.txt"
  "${ru[@]}" wine "$host" --no-register <"$tmp/$example.txt" >"$tmp/out" 2>"$tmp/err" ||
    fail "the $example example: $(cat "$tmp/err")"
done
[ "$(head -c 2 "$photos/pixolantra-показ.bmp" 2>/dev/null)" = BM ] || fail "the showing example wrote no BMP"
size=$(printf 'GetImage("%s\\pixolantra-показ.bmp")\nWidth\n' "$photos_win" | "${ru[@]}" wine "$host" --no-register 2>/dev/null | tr -d '\r')
[ "$size" = 400 ] || fail "the showing example's BMP is '$size' wide, not 400"
[ "$(tr -d '\r' <"$tmp/out")" = 800x1067 ] || fail "the loop's size check read '$(cat "$tmp/out")'"
[ -s "$photos/800-photo-800.jpg" ] || fail "the loop example wrote no 800-photo-800.jpg"
# The phone recipe, on a camera's file name in capitals.
cp "$photos/photo.jpg" "$photos/IMG_0001.JPG"
python3 "$tmp/statements.py" docs/ru/README.md "Фотографии с телефона" "$photos_win" >"$tmp/phone.txt"
echo "test-release: the phone recipe's statements:"
sed 's/^/    /' "$tmp/phone.txt"
"${ru[@]}" wine "$host" --no-register <"$tmp/phone.txt" >"$tmp/out" 2>"$tmp/err" ||
  fail "the phone recipe: $(cat "$tmp/err")"
size=$(printf 'GetImage("%s\\IMG_0001-800.jpg")\nImageSize\n' "$photos_win" | "${ru[@]}" wine "$host" --no-register 2>/dev/null | tr -d '\r')
[ "$size" = 800x600 ] || fail "the phone recipe's IMG_0001-800.jpg reads back as '$size', not 800x600"

# The guide's warning, as it says: a failed load keeps the previous picture
# and its path, so an unchecked save with the delete flag deletes the previous
# file; Close() before the load makes that save fail and delete nothing.
cp "$photos/photo-800.png" "$photos/first.png"
printf 'GetImage("%s\\first.png")\nGetImage("%s\\нет.jpg")\nSaveImage("%s\\second.png", 2, 0, 1)\n' \
  "$photos_win" "$photos_win" "$photos_win" | "${ru[@]}" wine "$host" --no-register --keep-going >/dev/null 2>&1 || true
[ ! -e "$photos/first.png" ] && [ -s "$photos/second.png" ] ||
  fail "an unchecked save after a failed load did not do what the guide warns of"
cp "$photos/photo-800.png" "$photos/first.png"
printf 'GetImage("%s\\first.png")\nClose()\nGetImage("%s\\нет.jpg")\nImageSize\nSaveImage("%s\\third.png", 2, 0, 1)\n' \
  "$photos_win" "$photos_win" "$photos_win" | "${ru[@]}" wine "$host" --no-register --keep-going >"$tmp/out" 2>"$tmp/err" || true
[ "$(tr -d '\r' <"$tmp/out")" = 0x0 ] && [ -e "$photos/first.png" ] && [ ! -e "$photos/third.png" ] &&
  grep -q 'Нет изображения для сохранения' "$tmp/err" || fail "Close() before a load did not guard the save: $(cat "$tmp/err")"

# Every picture of the guide made again from the packaged samples by its
# caption, from the folder Образцы as the guide says, gives the same file.
samples_win=$(winepath -w "$folder/Образцы" 2>/dev/null)
"$guide_python" scripts/build-guide.py --pictures docs/ru/README.md >"$tmp/pictures.list"
python3 - "$tmp/pictures.list" >"$tmp/remake.txt" <<'EOF'
import sys
for n, line in enumerate(open(sys.argv[1], encoding="utf-8")):
    path, caption = line.rstrip("\n").split("\t")
    print('GetImage("образец.bmp")')
    for statement in caption.split("; "):
        print(statement)
    print('SaveImage("remade-%d.png", 2, 9, 0)' % n)
EOF
(cd "$folder/Образцы" && "${ru[@]}" wine ../pixolantra-host.exe --no-register <"$tmp/remake.txt" >/dev/null 2>"$tmp/err") ||
  fail "remaking the pictures from Образцы: $(cat "$tmp/err")"
n=0
while IFS=$'\t' read -r path caption; do
  cmp -s "$folder/Образцы/remade-$n.png" "$folder/$path" || fail "$caption, made again from Образцы, differs from $path"
  rm -f "$folder/Образцы/remade-$n.png"
  n=$((n + 1))
done <"$tmp/pictures.list"
echo "test-release: $n pictures made again from Образцы by their captions"

# Statement files as a Windows user saves them: Windows-1251 (Notepad's
# "ANSI") and UTF-8 with a byte-order mark, each with Russian names and a
# Cyrillic path.
for form in 1251 utf8-bom utf16-bom; do
  python3 - "$form" "$photos_win" "$tmp/statements-$form.txt" <<'EOF'
import sys
form, folder, target = sys.argv[1:]
text = 'ПолучитьИзображение("%s\\photo-800.png")\r\nРазмерИзображения\r\nЗакрыть()\r\nШирина\r\n' % folder
data = {"1251": text.encode("cp1251"), "utf8-bom": b"\xef\xbb\xbf" + text.encode("utf-8"),
        "utf16-bom": text.encode("utf-16")}[form]  # Python's utf-16 writes the little-endian BOM first
open(target, "wb").write(data)
EOF
  out=$("${ru[@]}" "${wine[@]}" "$host" --no-register <"$tmp/statements-$form.txt" 2>"$tmp/err" | tr -d '\r') ||
    fail "the $form statement file: $(cat "$tmp/err")"
  [ "$out" = "800x1067"$'\n'"0" ] || fail "the $form statement file printed '$out' ($(cat "$tmp/err"))"
done

# Every picture of the HTML guide is there and opens, at the size its PNG
# header gives.
python3 - "$folder/Руководство.html" "$folder" >"$tmp/pictures.txt" <<'EOF' || fail "the HTML guide's pictures"
import html.parser, os, struct, sys
class Pictures(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.found.append(dict(attrs)["src"])
p = Pictures()
p.feed(open(sys.argv[1], encoding="utf-8").read())
assert len(p.found) >= 20, p.found
for src in p.found:
    data = open(os.path.join(sys.argv[2], src), "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", src
    w, h = struct.unpack(">II", data[16:24])
    print("%s\t%dx%d" % (src, w, h))
EOF
folder_win=$(winepath -w "$folder" 2>/dev/null)
: >"$tmp/open-pictures.txt"
: >"$tmp/picture-sizes.txt"
while IFS=$'\t' read -r src size; do
  printf 'GetImage("%s\\%s")\nImageSize\n' "$folder_win" "${src//\//\\}" >>"$tmp/open-pictures.txt"
  printf '%s\n' "$size" >>"$tmp/picture-sizes.txt"
done <"$tmp/pictures.txt"
"${ru[@]}" "${wine[@]}" "$host" --no-register <"$tmp/open-pictures.txt" 2>"$tmp/err" | tr -d '\r' >"$tmp/opened.txt" ||
  fail "opening the guide's pictures: $(cat "$tmp/err")"
cmp -s "$tmp/opened.txt" "$tmp/picture-sizes.txt" ||
  fail "the guide's pictures open at other sizes: $(paste "$tmp/opened.txt" "$tmp/picture-sizes.txt" | head)"
echo "test-release: $(wc -l <"$tmp/opened.txt") pictures of the HTML guide opened under wine"

"${ru[@]}" "${wine[@]}" regsvr32 /u /s "$dll_win" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u of the packaged DLL"
# reg's status 1 is a key that is not there; another (125: the wineserver
# went away) proves nothing.
status=0
"${en[@]}" "${wine[@]}" reg query "HKCR\\AddIn.Pixolantra" /ve </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "AddIn.Pixolantra is still registered, or reg could not tell (status $status)"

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
