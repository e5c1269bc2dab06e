#!/usr/bin/env bash
# The whole test: set-up, the native release and debug builds with their
# tests, the Windows build with its tests under wine, and the release package
# made from that build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
echo "== release tests"
ctest --preset release -j"$jobs"

echo "== debug build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j"$jobs"
echo "== one definition of each function (the unoptimised objects emit every inline one)"
python3 scripts/check-odr.py build/debug/libpixolantra_core.a build/debug/libpixolantra_platform.a
echo "== debug tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset debug -j"$jobs"

echo "== win32 build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs"
if [ -x scripts/test-win32.sh ]; then
  echo "== win32 tests under wine"
  bash scripts/test-win32.sh
fi
echo "== release package (dist/), checked under wine"
bash scripts/test-release.sh
echo "== all tests passed"
