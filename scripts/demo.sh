#!/usr/bin/env bash
# Set-up, the release build, then the host program on a small example.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

host=build/release/pixolantra-host
echo
echo "== an empty image object"
echo "\$ $host ImageSize Width Высота unknown 'Close()'"
"$host" ImageSize Width Высота unknown 'Close()'

# A small picture made here: a 320 x 200 colour ramp as a 24-bit BMP.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/ramp.bmp" <<'PY'
import struct, sys
w, h = 320, 200
pad = (4 - w * 3 % 4) % 4
rows = b"".join(bytes(v for x in range(w) for v in (x * 255 // w, y * 255 // h, 128)) + b"\0" * pad
                for y in range(h - 1, -1, -1))
header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + rows)
PY

cd "$work"
run() {
  printf '$ pixolantra-host'
  printf " '%s'" "$@"
  printf '\n'
  "$OLDPWD/$host" "$@" || true
}
echo
echo "== load a BMP, look at it, crop, turn, resize, save as PNG and JPEG"
run 'GetImage("ramp.bmp")' ImageSize 'CropImage(10, 10, 0, 0, True)' ImageSize \
    'RotateImage(False, False, 1)' ImageSize 'ResizeImage(0, 0, -50, False)' ImageSize \
    'SaveImage("ramp.png", 2, 90, 0)' 'SaveImage("ramp.jpg", 1, 85, 0)'
ls -l ramp.png ramp.jpg || true
echo
echo "== the Russian names, and a failure reported to the error log: the run stops at its statement"
run 'ПолучитьИзображение("ramp.png")' РазмерИзображения 'ПолучитьИзображение("нет.jpg")' Ширина
echo
echo "== the same with --keep-going: every statement runs; the image is still the one loaded before"
run --keep-going 'ПолучитьИзображение("ramp.png")' РазмерИзображения 'ПолучитьИзображение("нет.jpg")' Ширина
echo
echo "== the image as Base64 lines of a JPEG encoding (first lines)"
"$OLDPWD/$host" 'GetImage("ramp.jpg")' BinaryData | head -n 3 || true
echo
echo "== the clipboard: a picture put there by another program, then loaded with an empty name"
run --clipboard ramp.png 'GetImage("")' ImageSize
