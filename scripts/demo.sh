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
