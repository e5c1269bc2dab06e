#!/usr/bin/env bash
# Builds the fuzz preset (clang, AddressSanitizer, instrumented codecs) and
# runs every fuzz target at once, each for SECONDS, seeded with its saved
# inputs in fuzz/corpus/<target>/. Usage:
#   fuzz.sh [--keep-going] SECONDS [TARGET...]
# Each target works in build/fuzz/runs/<target>/ (or $PX_FUZZ_RUNS/<target>/,
# so that a long run is not overwritten by a short one): new inputs in corpus/,
# crash, leak and timeout inputs in artifacts/, the output in log. Without
# --keep-going a target stops at its first finding; with it the target runs
# in a forked child that is restarted after each finding, for long runs.
# Prints one line per target (runs, edges, findings) and fails when any
# target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."

keep_going=0
if [ "${1:-}" = "--keep-going" ]; then keep_going=1; shift; fi
seconds=${1:?usage: fuzz.sh [--keep-going] SECONDS [TARGET...]}
shift
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"

runs=${PX_FUZZ_RUNS:-build/fuzz/runs}
declare -A pids
for t in "${targets[@]}"; do
  dir="$runs/$t"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # One allocation above 512 MB is a finding of its own, reported with the
  # input and the stack that asked for it (the size gate keeps a picture to
  # 64 MB); the resident-memory limit alone (2 GB) blames whichever input runs
  # when the peak is noticed.
  options=(-max_total_time="$seconds" -timeout=10 -malloc_limit_mb=512 -print_final_stats=1
           -artifact_prefix="$dir/artifacts/")
  if [ "$keep_going" -eq 1 ]; then
    options+=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  fi
  "build/fuzz/fuzz/${t}_fuzz" "${options[@]}" "$dir/corpus" "fuzz/corpus/$t" >"$dir/log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  dir="$runs/$t"
  # The last status line: "#RUNS ... cov: EDGES ft: FEATURES ...".
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1 || true)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  [ -n "$executed" ] || executed=$(echo "$last" | sed -n 's/^#\([0-9]*\).*/\1/p')
  edges=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  found=$(find "$dir/artifacts" -type f | wc -l)
  printf 'fuzz %-9s %4ss  runs %10s  edges %6s  findings %s\n' "$t" "$seconds" "${executed:-?}" "${edges:-?}" "$found"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    echo "fuzz $t: exit status $status; see $dir/log" >&2
    find "$dir/artifacts" -type f >&2
  fi
done
exit "$failed"
