#!/usr/bin/env bash
# The Windows DLL against the native build, operation by operation, in one
# run: builds both presets' pixolantra-speed, writes the benchmarks' photo
# once, times every operation in-process natively and under wine, the two
# builds taking turns trial by trial (the DLL created through the system's
# COM runtime in a throwaway wine prefix), and prints the table: operation,
# native ms, Windows DLL ms, ratio, from the medians of each build's trials,
# and the ratio of the minima beside it. It is a benchmark: the machine
# should be otherwise idle.
# Usage: scripts/bench-win32.sh [--budget MS] [--only TEXT]... [pixolantra-speed options]
# (--budget is the time per operation and build, 3000 by default)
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
. scripts/wine-env.sh
px_wine_env "$root/build/win32/wineprefix-bench"
finish() {
  wineserver -k >/dev/null 2>&1 || true
  [ "${PX_KEEP_BENCH:-0}" = 1 ] || rm -rf "$work" "$WINEPREFIX"
}
trap finish EXIT
mkdir -p "$WINEPREFIX"

photo=$work/photo.jpg
build/release/pixolantra-speed --make-photo "$photo"

# Both programs stay up, each serving trials (pixolantra-speed --serve: one
# GetImage alone and one GetImage + operation a trial), and the two builds
# take turns trial by trial, the one to go first alternating. This machine's
# speed can change by half for seconds at a time; trials that close together
# see the same machine, so its changes move both columns alike.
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

operations=()
while IFS= read -r op; do
  keep=${#only[@]}
  for text in ${only[@]+"${only[@]}"}; do case $op in *"$text"*) keep=0 ;; esac; done
  [ "$keep" = 0 ] && operations+=("$op")
done < <(build/release/pixolantra-speed --list "$photo" "$work")

px_wine_start 60  # stays up for the whole run
export PIXOLANTRA_REGISTRY=$work/classes PX_PHOTO=$photo PX_WORK=$work
PX_WIN_PHOTO=$(winepath -w "$photo" 2>/dev/null) PX_WIN_WORK=$(winepath -w "$work" 2>/dev/null)
export PX_WIN_PHOTO PX_WIN_WORK
python3 - "$budget" "${#args[@]}" ${args[@]+"${args[@]}"} "${operations[@]}" <<'PY'
import os, statistics, subprocess, sys

budget = float(sys.argv[1])
extra = sys.argv[3:3 + int(sys.argv[2])]
operations = sys.argv[3 + int(sys.argv[2]):]
env = os.environ
native = subprocess.Popen(["build/release/pixolantra-speed", *extra, "--serve", env["PX_PHOTO"], env["PX_WORK"]],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
# Under wine_marked.py: a wineserver that goes away is a failure, not an end.
windows = subprocess.Popen(["python3", "scripts/wine_marked.py", "build/win32/pixolantra-speed.exe", *extra, "--serve",
                            env["PX_WIN_PHOTO"], env["PX_WIN_WORK"]],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

def trial(program, op):
    program.stdin.write(op + "\n")
    program.stdin.flush()
    line = program.stdout.readline().rstrip("\r\n")
    name, alone, with_ = line.split("\t")
    if name != op:
        sys.exit("bench-win32: unexpected answer " + repr(line))
    return float(alone), float(with_)

rows = []
for op in operations:
    print("bench-win32: " + op, file=sys.stderr)
    once = max(sum(trial(p, op)) for p in (native, windows))  # warm-up, and the trial's length
    count = min(25, max(3, int(budget / max(once, 1.0))))
    results = {native: [], windows: []}
    for i in range(count):
        for p in ((native, windows) if i % 2 == 0 else (windows, native)):
            results[p].append(trial(p, op))
    # The median: of an operation's time in each trial, GetImage + operation
    # less the GetImage alone just before it, so that a change of the
    # machine's speed between trials cancels out. The minimum: the fastest
    # GetImage + operation less the fastest GetImage alone (noise only adds
    # time, so the fastest runs are the least disturbed).
    def times(p):
        alone = [a for a, _ in results[p]]
        with_ = [w for _, w in results[p]]
        if op == "load JPEG":
            return statistics.median(alone + with_), min(alone + with_)
        return statistics.median(w - a for a, w in results[p]), min(with_) - min(alone)
    rows.append((op, times(native), times(windows)))

for p in (native, windows):
    p.stdin.write("\n")
    p.stdin.close()
    if p.wait() != 0:
        sys.exit("bench-win32: %s ended with status %d" % (p.args[0], p.returncode))

ratio = lambda a, b: "%.2f" % (a / b) if b > 0 else "-"
print()
print("| operation | native ms | Windows DLL ms | ratio | ratio of minima |")
print("|---|---:|---:|---:|---:|")
for op, (n, nmin), (w, wmin) in rows:
    print("| %s | %.1f | %.1f | %s | %s |" % (op, n, w, ratio(w, n), ratio(wmin, nmin)))
PY
