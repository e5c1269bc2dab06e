#!/usr/bin/env bash
# The whole test, in named stages that run in this order:
#   setup    the Debian packages (scripts/setup.sh)
#   native   the native release build and its tests
#   soak     one host, many statements, no growth
#   debug    the debug build (AddressSanitizer, UndefinedBehaviorSanitizer),
#            the one-definition check and its tests
#   fuzz     a short run of every fuzz target (instrumented codecs)
#   win32    the Windows build with its tests under wine; the saved metafile
#            fuzz inputs replayed under wine, then a 90 s fuzz run of the DLL
#            (scripts/fuzz-dll.py: a death or a slow load fails the stage)
#   package  the release package made from that build, checked under wine
# Usage: scripts/test.sh [STAGE...]   (no stage: every stage)
# A failure names its stage. PX_REQUIRE_CORPUS=1 (as CI sets it) makes a
# missing shared corpus an error instead of skipped tests.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(setup native soak debug fuzz win32 package)
stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=("${all[@]}")
jobs=$(nproc)
configure=()
if [ "${PX_REQUIRE_CORPUS:-0}" = 1 ]; then configure+=(-DPX_REQUIRE_CORPUS=ON); fi

stage_setup() {
  bash scripts/setup.sh
}
stage_native() {
  cmake --preset release "${configure[@]}" >/dev/null
  cmake --build --preset release -j"$jobs"
  ctest --preset release -j"$jobs"
}
stage_soak() {
  [ -x build/release/pixolantra-host ] || stage_native
  bash scripts/soak.sh --statements 5000
}
stage_debug() {
  cmake --preset debug "${configure[@]}" >/dev/null
  cmake --build --preset debug -j"$jobs"
  echo "== one definition of each function (the unoptimised objects emit every inline one)"
  python3 scripts/check-odr.py build/debug/libpixolantra_core.a build/debug/libpixolantra_platform.a
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --preset debug -j"$jobs"
}
stage_fuzz() {
  bash scripts/fuzz.sh 60
}
stage_win32() {
  cmake --preset win32 "${configure[@]}" >/dev/null
  cmake --build --preset win32 -j"$jobs"
  bash scripts/test-win32.sh
  python3 scripts/fuzz-dll.py --replay build/win32
  python3 scripts/fuzz-dll.py --seconds 90 build/win32
}
stage_package() {
  bash scripts/test-release.sh
}

for stage in "${stages[@]}"; do
  case " ${all[*]} " in *" $stage "*) ;; *) echo "test.sh: no stage '$stage' (stages: ${all[*]})" >&2; exit 2 ;; esac
done
# Each stage runs under errexit (not inside a condition, where bash would
# ignore it); the trap names the stage that stopped the run.
current=
trap 'status=$?; if [ "$status" -ne 0 ] && [ -n "$current" ]; then echo "== stage $current FAILED" >&2; fi' EXIT
for stage in "${stages[@]}"; do
  echo "== stage $stage"
  current=$stage
  started=$(date +%s)
  "stage_$stage"
  echo "== stage $stage passed ($(( $(date +%s) - started )) s)"
done
current=
echo "== all stages passed: ${stages[*]}"
