#!/usr/bin/env bash
# The Windows build's tests under wine, headless, in a throwaway wine prefix
# under the build tree:
#   - the unit and ABI tests (ctest) under the Russian locale (ANSI code page
#     1251, decimal comma), the ABI tests again under an English one; every
#     test again with the functions newer than XP hidden from the library;
#     the ABI tests with the shared GCC runtime loaded first;
#   - every kind of file the DLL writes, through the host, read back by
#     independent strict readers (scripts/check-output.py);
#     photos loaded by LoadPhoto against Pillow with the EXIF orientation applied
#     (scripts/check-photo.py);
#   - the DLL's imports and exports (a ctest test);
#   - registration with regsvr32 from a path with a space, twice, read back
#     with reg, then unregistration, twice;
#   - the host program, Russian names under 1251 and English-only under 1252,
#     creating the object through COM from what the registry names.
# Usage: scripts/test-win32.sh (after cmake --build --preset win32).
# PX_KEEP_WINEPREFIX=1 keeps the prefix afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/win32
dll=$build/Pixolantra.dll
host=$build/pixolantra-host.exe
for f in "$dll" "$host" "$build/tests/pixolantra_tests.exe"; do
  [ -f "$f" ] || { echo "test-win32: $f is missing: cmake --build --preset win32 first" >&2; exit 1; }
done

. scripts/wine-env.sh
px_wine_env "$build/wineprefix"
# Every run under wine goes through wine_marked.py, which fails a run whose
# wineserver went away (every wine process ending at once with status 0 and
# no output) instead of passing it; ctest's runs go through it too
# (scripts/wine-run.sh), and a test list that comes back empty is an error.
wine=(python3 "$PWD/scripts/wine_marked.py")
ru=(env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8)
en=(env LANG=C.UTF-8 LC_ALL=C.UTF-8)
started=$(date +%s)

rm -rf "$WINEPREFIX" "$build/wine test"
mkdir -p "$WINEPREFIX"
finish() {
  wineserver -k >/dev/null 2>&1 || true
  if [ "${PX_KEEP_WINEPREFIX:-0}" != 1 ]; then rm -rf "$WINEPREFIX" "$build/wine test"; fi
}
trap finish EXIT

# Wine's helper processes inherit the output of whatever starts them first;
# started here with their output elsewhere, they do not hold ctest's pipes
# (which would make every test wait for them).
echo "test-win32: creating the wine prefix"
px_wine_start 60 "${ru[@]}"

failures=0
fail() {
  echo "test-win32: FAILED: $*" >&2
  failures=$((failures + 1))
}

echo "test-win32: unit and ABI tests (ru_RU, code page 1251)"
# Registration tests share the prefix's registry: they run one at a time.
# Under a heavily loaded machine wine now and then crashes a process while it
# starts, before any test code runs; such a test gets up to two more runs.
# A fault of ours fails every run (and the native sanitizer build sees it).
retry=(--repeat until-pass:3 --timeout 300 --no-tests=error)
# The registry and the system clipboard are shared by every process of the
# prefix: their tests run one at a time.
shared='^(Registry|ClipboardLoadTest)\.'
(cd "$build" && "${ru[@]}" ctest -j8 "${retry[@]}" --output-on-failure -E "$shared") || fail "ctest under ru_RU"
(cd "$build" && "${ru[@]}" ctest -j1 "${retry[@]}" --output-on-failure -R "$shared") || fail "registry and clipboard tests"
echo "test-win32: ABI tests (C.UTF-8, code page 1252)"
(cd "$build" && "${en[@]}" ctest -j8 "${retry[@]}" --output-on-failure -R '^(Abi|HostPrecision)\.') || fail "ctest under C.UTF-8"

# XP and Server 2003 lack what came with Vista; wine has it all, whatever
# Windows it reports. The library looks those functions up at run time, and
# PIXOLANTRA_TEST_HIDE_VISTA=1 makes every such lookup fail: the whole suite
# again so, with the prefix reporting Windows XP; then the ABI tests with
# the prefix reporting each Windows that wine can name (hidden again for XP
# and Server 2003), and the prefix's own setting put back.
hide=(env PIXOLANTRA_TEST_HIDE_VISTA=1)
windows_version() { "${en[@]}" "${wine[@]}" cmd /c ver </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^Microsoft Windows //p'; }
set_windows() {  # winecfg name, the version that ver must then give (none: not checked)
  "${en[@]}" "${wine[@]}" winecfg -v "$1" </dev/null >/dev/null 2>&1 || { fail "winecfg -v $1"; return 1; }
  [ -n "$2" ] || return 0
  case "$(windows_version)" in
    "$2".*) ;;
    *) fail "winecfg -v $1: the prefix reports $(windows_version), not $2"; return 1 ;;
  esac
}
case "$(windows_version)" in
  6.1.*) own_windows=win7 ;;
  10.0.*) own_windows=win10 ;;
  *) own_windows=win7 ;;
esac
echo "test-win32: every test again with the Vista functions hidden (wine reporting Windows XP)"
if set_windows winxp 5.1; then
  (cd "$build" && "${hide[@]}" "${ru[@]}" ctest -j8 "${retry[@]}" --output-on-failure -E "$shared") ||
    fail "ctest with the Vista functions hidden"
  (cd "$build" && "${hide[@]}" "${ru[@]}" ctest -j1 "${retry[@]}" --output-on-failure -R "$shared") ||
    fail "registry and clipboard tests with the Vista functions hidden"
fi
for version in win2003:5.2:hide vista:6.0 win7:6.1 win81:6.3 win10:10.0; do
  IFS=: read -r name number hidden <<<"$version"
  set_windows "$name" "$number" || continue
  echo "test-win32: ABI tests, wine reporting Windows $number${hidden:+, the Vista functions hidden}"
  runner=("${ru[@]}")
  [ -n "$hidden" ] && runner=("${hide[@]}" "${ru[@]}")
  (cd "$build" && "${runner[@]}" ctest -j8 "${retry[@]}" -R '^(Abi|RunTimeLinking)\.' >/dev/null) ||
    fail "ABI tests under Windows $number${hidden:+ with the Vista functions hidden}"
done
set_windows "$own_windows" ""

# Another add-in built with MinGW may have loaded the shared GCC runtime
# before ours: the ABI tests with Debian's (where the cross compiler has it)
# loaded first. ctest runs the same once as
# SharedGccRuntime.AbiTestsWithTheRuntimeLoadedFirst.
gcc_runtime=$(i686-w64-mingw32-g++-posix -print-file-name=libgcc_s_dw2-1.dll)
threads_runtime=$(i686-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)
if [ -f "$gcc_runtime" ] && [ -f "$threads_runtime" ]; then
  echo "test-win32: ABI tests with the shared GCC runtime loaded first"
  preload="$(winepath -w "$threads_runtime" 2>/dev/null);$(winepath -w "$gcc_runtime" 2>/dev/null)"
  (cd "$build" && PIXOLANTRA_TEST_PRELOAD=$preload "${ru[@]}" ctest -j8 "${retry[@]}" --output-on-failure \
     -R '^(Abi|HostPrecision|SharedGccRuntime)\.') || fail "ctest with the shared GCC runtime"
else
  fail "the cross compiler has no shared GCC runtime ($gcc_runtime, $threads_runtime)"
fi

echo "test-win32: the DLL's files read back by independent strict readers"
# With a native build beside it, the DLL's PNG files of a large picture must be its bytes.
same_as=()
if [ -x build/release/pixolantra-host ]; then same_as=(--same-as build/release/pixolantra-host); fi
"${ru[@]}" /usr/bin/python3 scripts/check-output.py --wine "${same_as[@]}" "$host" || fail "the output readers"
echo "test-win32: photos loaded by the DLL against an independent reader with the EXIF orientation applied"
"${ru[@]}" /usr/bin/python3 scripts/check-photo.py --wine "$host" || fail "the photos"

# ---- registration with the system's tools ----

clsid='{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}'
# The default value of a key under HKEY_CLASSES_ROOT; fails when it is absent
# (reg's status 1) or when reg could not tell (the wineserver went away: 125).
reg_default() {
  local out
  out=$("${en[@]}" "${wine[@]}" reg query "HKCR\\$1" /ve 2>/dev/null </dev/null) || return $?
  out=$(printf '%s' "$out" | tr -d '\r')
  printf '%s\n' "$out" | sed -n 's/^.*REG_SZ    //p' | head -n 1
}
expect_key() {
  local value
  if ! value=$(reg_default "$1"); then fail "key $1 is missing"; return; fi
  [ "$value" = "$2" ] || fail "key $1 holds '$value', expected '$2'"
}

echo "test-win32: regsvr32 from a path with a space"
spaced="$build/wine test"
mkdir -p "$spaced"
cp "$dll" "$spaced/Pixolantra.dll"
spaced_win=$(winepath -w "$spaced/Pixolantra.dll" 2>/dev/null)
for round in 1 2; do
  "${en[@]}" "${wine[@]}" regsvr32 /s "$spaced_win" </dev/null >/dev/null 2>&1 || fail "regsvr32, round $round"
  expect_key "CLSID\\$clsid" "V7 AddIn 2.0"
  expect_key "AddIn.Pixolantra" "V7 AddIn 2.0"
  expect_key "AddIn.Pixolantra\\Clsid" "$clsid"
  expect_key "CLSID\\$clsid\\ProgID" "AddIn.Pixolantra"
  if server=$(reg_default "CLSID\\$clsid\\InprocServer32"); then
    case "$server" in
      *" "*) fail "InprocServer32 '$server' is not the short form" ;;
    esac
    [ "$(winepath -u "$server" 2>/dev/null)" -ef "$spaced/Pixolantra.dll" ] ||
      fail "InprocServer32 '$server' does not name $spaced_win"
  else
    fail "InprocServer32 is missing"
  fi
  absent=0
  "${en[@]}" "${wine[@]}" reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /v ThreadingModel </dev/null >/dev/null 2>&1 ||
    absent=$?
  [ "$absent" = 1 ] || fail "a ThreadingModel value was written, or reg could not tell (status $absent)"
done
echo "test-win32: InprocServer32 = $server"

# ---- the host program ----

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; finish' EXIT
# run_host LOCALE-ARRAY-NAME INPUT ARGS...: sets status, out and err.
run_host() {
  local -n locale=$1
  local input=$2
  shift 2
  status=0
  printf '%s' "$input" | "${locale[@]}" "${wine[@]}" "$host" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  out=$(cat "$tmp/out"; echo .)
  out=${out%.}
  err=$(cat "$tmp/err"; echo .)
  err=${err%.}
}
expect_run() {  # what, status, out, [err]
  [ "$status" = "$2" ] || fail "$1: status $status, expected $2 (stderr: $err)"
  [ "$out" = "$3" ] || fail "$1: output '$out', expected '$3'"
  if [ $# -ge 4 ]; then [ "$err" = "$4" ] || fail "$1: stderr '$err', expected '$4'"; fi
}
expect_err() {  # what, text that stderr must contain
  case "$err" in
    *"$2"*) ;;
    *) fail "$1: stderr '$err' lacks '$2'" ;;
  esac
}

echo "test-win32: host program"
# Created by CoCreateInstance from the spaced copy that regsvr32 registered.
run_host ru "" --no-register ImageSize Width Высота unknown 'Close()'
expect_run "Russian names under 1251, from the registered short path" 0 $'0x0\n0\n0\n\n' ""

# The class is registered to the spaced copy, which exists: the host leaves
# that alone and uses the library beside it through its class factory.
run_host ru $'// from standard input\nРазмерИзображения;\nШирина = 5\nШирина\nЗакрыть()\n'
expect_run "Russian statements from standard input" 0 $'0x0\n0\n'
expect_err "registered elsewhere, in Russian under 1251" "AddIn.Pixolantra зарегистрирована на $server; регистрация оставлена как есть"
expect_key "CLSID\\$clsid\\InprocServer32" "$server"
# --register moves it here, then creates the object through COM.
run_host ru "" --register ImageSize
expect_run "--register" 0 $'0x0\n' ""
expect_key "CLSID\\$clsid\\InprocServer32" "$(winepath -w "$dll" 2>/dev/null)"
# Registered here: the host registers again as ever, quietly.
run_host ru "" ImageSize
expect_run "registered to the library beside it" 0 $'0x0\n' ""

run_host en "" Width Height ImageSize
expect_run "English names under 1252" 0 $'0\n0\n0x0\n' ""
run_host en $'ImageSize\r\nWidth\r\nClose()\r\n'
expect_run "a statement file with CR LF line ends" 0 $'0x0\n0\n' ""
run_host en "" Width Ширина Height
expect_run "a Russian name under 1252" 2 $'0\n'
expect_err "a Russian name under 1252" "unknown property: Ширина"  # UTF-8 through wmain and back

run_host en "" --code-page 1251 --decimal-separator , Width
expect_run "portable-only options" 0 $'0\n'
expect_err "portable-only options" "--code-page has no effect on Windows"
expect_err "portable-only options" "--decimal-separator has no effect on Windows"

run_host en "" 'Close('
expect_run "a statement that cannot be read" 2 ""

# A reported failure stops the run at its statement; --keep-going goes on.
run_host en "" Width 'SaveImage("x.bmp", 0, 0, False)' Height
expect_run "a failure stops the run under 1252" 1 $'0\n'
expect_err "a failure stops the run under 1252" $'\npixolantra-host: statement 2: SaveImage("x.bmp", 0, 0, False)\n'
run_host ru "" 'SaveImage("x.bmp", 0, 0, False)' Width
expect_run "a failure stops the run" 1 "" $'Pixolantra: Нет изображения для сохранения\npixolantra-host: оператор 1: SaveImage("x.bmp", 0, 0, False)\n'
run_host ru $'// a script\nWidth\nSaveImage("x.bmp", 0, 0, False)\nHeight\n' --keep-going
expect_run "--keep-going runs every statement and names the failing one" 1 $'0\n0\n' $'Pixolantra: Нет изображения для сохранения\npixolantra-host: строка 3: SaveImage("x.bmp", 0, 0, False)\n'

# Links made on the Unix side are links to wine's programs too: a save
# through one replaces what it names, keeps it, and never deletes the source
# it leads to; a device is written into.
echo "test-win32: saving through links and into a device"
links=$tmp/links
mkdir -p "$links/sub"
one_pixel_bmp() {  # a 1 x 1 24-bit BMP
  printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04'
  head -c 19 /dev/zero
  printf '\x10\x20\x30\0'
}
one_pixel_bmp >"$links/source.bmp"
ln -s source.bmp "$links/link.bmp"
ln -s ../source.bmp "$links/sub/up.bmp"
links_win=$(winepath -w "$links" 2>/dev/null)
run_host en "" "GetImage(\"$links_win\\source.bmp\")" "SaveImage(\"$links_win\\link.bmp\", 2, 0, True)" \
  "SaveImage(\"$links_win\\sub\\up.bmp\", 2, 0, True)" 'SaveImage("NUL", 0, 0, False)' ImageSize
expect_run "saves through links and into NUL" 0 $'1x1\n' ""
[ -L "$links/link.bmp" ] && [ -L "$links/sub/up.bmp" ] || fail "a link was replaced by a file"
[ "$(head -c 4 "$links/source.bmp" 2>/dev/null | od -An -c | tr -d ' ')" = '211PNG' ] ||
  fail "the source does not hold the saved PNG: $(ls -la "$links")"
[ "$(ls -A "$links" | wc -l)" = 3 ] || fail "left beside the source: $(ls -A "$links")"

# A NUL inside a quoted name of a statement file reaches the component inside
# the name, which refuses it: nothing is written into victim.txt.
echo "test-win32: a name with a NUL"
printf 'keep' >"$links/victim.txt"
one_pixel_bmp >"$links/picture.bmp"
printf 'GetImage("%s\\picture.bmp")\nSaveImage("%s\\victim.txt\0.png", 2, 0, 0)\nImageSize\n' "$links_win" "$links_win" \
  >"$tmp/nul.txt"
status=0
"${ru[@]}" "${wine[@]}" "$host" <"$tmp/nul.txt" >"$tmp/out" 2>"$tmp/err" || status=$?
out=$(cat "$tmp/out") err=$(cat "$tmp/err")
expect_run "a name with a NUL" 1 ""
expect_err "a name with a NUL" "victim.txt?.png содержит символ с кодом 0 (на его месте ?)"
[ "$(cat "$links/victim.txt")" = keep ] || fail "a name with a NUL: victim.txt holds '$(cat "$links/victim.txt")'"
rm -f "$links/victim.txt" "$links/picture.bmp"

# The host and the library with the Vista functions hidden: a save of more
# than 8 MB (the step at which the background flush would begin) and BinaryData,
# without the thread pool.
echo "test-win32: the host program with the Vista functions hidden"
en_hidden=(env PIXOLANTRA_TEST_HIDE_VISTA=1 "${en[@]:1}")
one_pixel_bmp >"$tmp/small.bmp"
run_host en_hidden "" "GetImage(\"$(winepath -w "$tmp/small.bmp" 2>/dev/null)\")" 'ResizeImage(2000, 1500, 0, False)' \
  "SaveImage(\"$links_win\\large.bmp\", 0, 0, False)" "GetImage(\"$links_win\\large.bmp\")" ImageSize
expect_run "a large save with the Vista functions hidden" 0 $'2000x1500\n'
[ "$(stat -c %s "$links/large.bmp" 2>/dev/null || echo 0)" -gt $((8 << 20)) ] ||
  fail "large.bmp: $(ls -l "$links/large.bmp" 2>&1)"
run_host en_hidden "" "GetImage(\"$links_win\\large.bmp\")" BinaryData
[ "$status" = 0 ] && [ "${#out}" -gt 1000 ] || fail "BinaryData with the Vista functions hidden: status $status ($err)"
rm -f "$links/large.bmp"

corpus=$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus
if [ -d "$corpus" ]; then
  echo "test-win32: the system's clipboard and metafile player"
  run_host en "" --clipboard "$(winepath -w "$corpus/bmp/pillow-hopper.bmp" 2>/dev/null)" 'GetImage("")' ImageSize
  expect_run "a bitmap on the system clipboard" 0 $'128x128\n' ""
  run_host en "" --clipboard "$(winepath -w "$corpus/emf/gen-gnuplot-lines.emf" 2>/dev/null)" 'GetImage("")' ImageSize
  expect_run "an enhanced metafile on the system clipboard" 0 $'800x609\n' ""
  # Each placeable WMF of the corpus in a process of its own: wine's player
  # damages its own heap over many files in one process.
  played=0
  for f in "$corpus"/wmf/*.wmf; do
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = d7cdc69a ] || continue
    run_host en "" "GetImage(\"$(winepath -w "$f" 2>/dev/null)\")" ImageSize
    [ "$status" = 0 ] && [ -n "${out%$'\n'}" ] && [ "$out" != $'0x0\n' ] || fail "$(basename "$f"): status $status, '$out' ($err)"
    played=$((played + 1))
  done
  echo "test-win32: $played Windows metafiles played by the system"
fi

echo "test-win32: unregistration, twice"
for round in 1 2; do
  "${en[@]}" "${wine[@]}" regsvr32 /u /s "$spaced_win" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u, round $round"
  for key in "CLSID\\$clsid\\ProgID" "AddIn.Pixolantra\\Clsid" "AddIn.Pixolantra" "CLSID\\$clsid\\InprocServer32" \
             "CLSID\\$clsid"; do
    absent=0
    reg_default "$key" >/dev/null || absent=$?
    [ "$absent" = 1 ] || fail "key $key is still there after unregistration, or reg could not tell (status $absent)"
  done
done

run_host en "" --no-register ImageSize
expect_run "not registered: the library's own factory" 0 $'0x0\n'
expect_err "not registered: the library's own factory" "AddIn.Pixolantra is not registered"

echo "test-win32: $(( $(date +%s) - started )) s"
if [ "$failures" -ne 0 ]; then
  echo "test-win32: $failures check(s) failed" >&2
  exit 1
fi
echo "test-win32: all passed"
