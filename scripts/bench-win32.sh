#!/usr/bin/env bash
# The Windows DLL against the native build, operation by operation, in one
# run: builds both presets' pixolantra-speed, writes the benchmarks' photo
# once, times every operation in-process natively and under wine (the DLL
# created through the system's COM runtime in a throwaway wine prefix), and
# prints the table: operation, native ms, Windows DLL ms, ratio, from the
# medians of each build's runs, and the ratio of the minima beside it (noise
# only adds time, so on a busy machine that one is the steadier). It is a
# benchmark: the machine should be otherwise idle.
# Usage: scripts/bench-win32.sh [pixolantra-speed options, e.g. --budget 1000 --only Resize]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${PX_JOBS:-8}

echo "bench-win32: building the release and win32 presets" >&2
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
[ -f build/win32/CMakeCache.txt ] || cmake --preset win32 >/dev/null
cmake --build --preset release -j"$jobs" --target pixolantra-speed >/dev/null
cmake --build --preset win32 -j"$jobs" --target pixolantra-speed >/dev/null

work=$(mktemp -d)
export WINEPREFIX=$root/build/win32/wineprefix-bench WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
finish() {
  wineserver -k >/dev/null 2>&1 || true
  [ "${PX_KEEP_BENCH:-0}" = 1 ] || rm -rf "$work" "$WINEPREFIX"
}
trap finish EXIT
mkdir -p "$WINEPREFIX"

photo=$work/photo.jpg
build/release/pixolantra-speed --make-photo "$photo"

echo "bench-win32: native" >&2
PIXOLANTRA_REGISTRY=$work/classes build/release/pixolantra-speed "$@" "$photo" "$work" >"$work/native.tsv"

echo "bench-win32: the Windows DLL under wine" >&2
wineserver -p60 </dev/null >/dev/null 2>&1 || true  # already running for this prefix
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wine build/win32/pixolantra-speed.exe "$@" "$(winepath -w "$photo" 2>/dev/null)" "$(winepath -w "$work" 2>/dev/null)" \
  </dev/null >"$work/win32.tsv"
tr -d '\r' <"$work/win32.tsv" >"$work/win32.txt"

echo
echo "| operation | native ms | Windows DLL ms | ratio | ratio of minima |"
echo "|---|---:|---:|---:|---:|"
awk -F'\t' 'function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
            NR == FNR { win[$1] = $2; winMin[$1] = $3; next }
            ($1 in win) { printf "| %s | %.1f | %.1f | %s | %s |\n", $1, $2, win[$1], ratio(win[$1], $2), ratio(winMin[$1], $3) }' \
  "$work/win32.txt" "$work/native.tsv"
