#!/usr/bin/env bash
# Several writers saving one target at once: N processes of the host, each
# loading one picture and saving it R times over the same file, every save
# its own statement. Prints tried, passed and failed saves with the distinct
# failure messages, and checks that the target ends a complete picture.
#   scripts/save-race.sh [--wine PREFIX] HOST [PROCESSES [ROUNDS]]
# With --wine the host is the Windows build's, run under wine in PREFIX
# (through wine_marked.py). Each process ends by reading ImageSize: a process
# without that closing line (one that wine ended with no output) counts as
# lost, never as passed.
set -euo pipefail
wine=()
if [ "${1:-}" = --wine ]; then
  export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  wine=(python3 "$(dirname "$0")/wine_marked.py")
  shift 2
fi
host=$1 processes=${2:-8} rounds=${3:-25}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/source.bmp" <<'PY'
import struct, sys
w, h = 640, 480
row = bytes((x * 7 + 13) % 256 for x in range(w * 3))
pixels = row * h
head = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0)
open(sys.argv[1], 'wb').write(head + info + pixels)
PY
name() { if [ "${#wine[@]}" -gt 0 ]; then winepath -w "$1"; else echo "$1"; fi; }
source=$(name "$work/source.bmp") target=$(name "$work/target.png")
statements=("GetImage(\"$source\")")
for _ in $(seq "$rounds"); do statements+=("SaveImage(\"$target\", 2, 1, 0)"); done
statements+=(ImageSize)
for p in $(seq "$processes"); do
  "${wine[@]}" "$host" --keep-going "${statements[@]}" >"$work/out.$p" 2>"$work/err.$p" </dev/null &
done
wait
tried=$((processes * rounds)) failed=0 lost=0
for p in $(seq "$processes"); do
  grep -q '^640x480' "$work/out.$p" || lost=$((lost + 1))
  failed=$((failed + $(grep -c '^Pixolantra: ' "$work/err.$p" || true)))
done
echo "tried $tried, passed $((tried - failed)), failed $failed; processes without their closing line: $lost"
cat "$work"/err.* | grep '^Pixolantra: ' | sed 's/"[^"]*"/"…"/' | sort | uniq -c || true
status=0
"${wine[@]}" "$host" "GetImage(\"$target\")" ImageSize </dev/null >"$work/out.check" 2>"$work/err.check" || status=$?
grep -q '^640x480' "$work/out.check" || {
  echo "save-race: the target is not a complete picture ($(stat -c %s "$work/target.png") bytes; the check's" \
       "status $status, output: $(cat "$work/out.check" "$work/err.check"))" >&2
  exit 1
}
[ "$failed" = 0 ] && [ "$lost" = 0 ]
