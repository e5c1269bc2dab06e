#!/usr/bin/env bash
# The Windows DLL against the native build, operation by operation, in one
# run: builds both presets' pixolantra-speed, writes the benchmarks' photo
# once, times every operation in-process natively and under wine, the two
# taking turns at each operation (the DLL created through the system's COM
# runtime in a throwaway wine prefix), and
# prints the table: operation, native ms, Windows DLL ms, ratio, from the
# medians of each build's runs, and the ratio of the minima beside it (noise
# only adds time, so on a busy machine that one is the steadier). It is a
# benchmark: the machine should be otherwise idle.
# Usage: scripts/bench-win32.sh [pixolantra-speed options, e.g. --budget 1000 --only Resize]
# (--budget is the time per operation and build over all rounds; PX_ROUNDS
# sets the number of rounds)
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

# The two builds take turns operation by operation, PX_ROUNDS times
# (default 3), each turn with a share of the budget, so that a machine that
# gets busier or quieter during the run moves both columns alike. Per build
# and operation, the table takes the median of the turns' medians and the
# least of their minima.
rounds=${PX_ROUNDS:-3}
budget=3000
only=()
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --budget) budget=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
share=$(( budget / rounds ))
[ "$share" -ge 300 ] || share=300

native() {
  PIXOLANTRA_REGISTRY=$work/classes build/release/pixolantra-speed ${args[@]+"${args[@]}"} "$@" "$photo" "$work"
}
windows() {
  wine build/win32/pixolantra-speed.exe ${args[@]+"${args[@]}"} "$@" \
    "$(winepath -w "$photo" 2>/dev/null)" "$(winepath -w "$work" 2>/dev/null)" </dev/null | tr -d '\r'
}
operations=()
while IFS= read -r op; do
  keep=${#only[@]}
  for text in ${only[@]+"${only[@]}"}; do case $op in *"$text"*) keep=0 ;; esac; done
  [ "$keep" = 0 ] && operations+=("$op")
done < <(native --list)

wineserver -p60 </dev/null >/dev/null 2>&1 || true  # stays up between the turns
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
for round in $(seq "$rounds"); do
  echo "bench-win32: round $round of $rounds" >&2
  for op in "${operations[@]}"; do
    native --budget "$share" --only "$op" >>"$work/native.tsv"
    windows --budget "$share" --only "$op" >>"$work/win32.txt"
  done
done

echo
echo "| operation | native ms | Windows DLL ms | ratio | ratio of minima |"
echo "|---|---:|---:|---:|---:|"
awk -F'\t' 'function median(list,   n, v, i, j, t) {
               n = split(list, v, " ")
               for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
               return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
             }
             function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
             NR == FNR { win[$1] = win[$1] " " $2; if (!($1 in winMin) || $3 < winMin[$1]) winMin[$1] = $3; next }
             { if (!($1 in nat)) order[++count] = $1
               nat[$1] = nat[$1] " " $2; if (!($1 in natMin) || $3 < natMin[$1]) natMin[$1] = $3 }
             END { for (i = 1; i <= count; i++) { op = order[i]; if (!(op in win)) continue
                     n = median(nat[op]); w = median(win[op])
                     printf "| %s | %.1f | %.1f | %s | %s |\n", op, n, w, ratio(w, n), ratio(winMin[op], natMin[op]) } }' \
  "$work/win32.txt" "$work/native.tsv"
