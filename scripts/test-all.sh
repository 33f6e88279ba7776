#!/usr/bin/env bash
# Sets up the machine, then configures, builds and tests every preset.
# Stops at the first failing stage and prints a summary: each stage with its
# time (and its steps' times) and the tests counted. Stages are functions
# named stage_NAME, run in the order of STAGES: a new stage is one function
# and one entry.
set -euo pipefail
cd "$(dirname "$0")/.."

STAGES=(setup linux portable interop linux32 win32 package bench asan tsan fuzz)

# ctest runs the test programs of each preset side by side.
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

tests_passed=0
tests_failed=0

# Adds the counts of a ctest log's closing line to the totals.
count_tests() {
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1) || return 0
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  tests_passed=$((tests_passed + total - failed))
  tests_failed=$((tests_failed + failed))
}

# One preset: configure, build, test (cmake --preset P && cmake --build
# --preset P && ctest --preset P), each step timed for the summary.
run_preset() {
  local log="build/$1-ctest.log" step start rc=0 times=""
  mkdir -p build
  rm -f "$log"
  for step in configure build test; do
    start=$SECONDS
    case $step in
      configure) cmake --preset "$1" || rc=$? ;;
      build) cmake --build --preset "$1" || rc=$? ;;
      test) ctest --preset "$1" 2>&1 | tee "$log" || rc=$?
            count_tests "$log" ;;
    esac
    times+="${times:+, }$step $((SECONDS - start))s"
    stage_detail="($times)"
    [ "$rc" -eq 0 ] || return "$rc"
  done
}

stage_setup() { scripts/setup.sh; }
stage_linux() { run_preset linux; }
# The linux build once more with the codec's wide ways off: only its
# portable ways are built and taken.
stage_portable() { run_preset portable; }
# pcxtool against the peers' readers and writers, and the sample files.
stage_interop() { scripts/interop/run.sh build/linux/bin/pcxtool; }
stage_linux32() { run_preset linux32; }
stage_win32() {
  local rc=0
  run_preset win32 || rc=$?
  # Wait for this build's Wine server to exit, so nothing started here
  # outlives the stage.
  WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -w 2>/dev/null || true
  return "$rc"
}

# The packages of the builds above: the Linux x86-64 one as a .deb, the
# Win32 one as a .zip, each checked and used by a host program's build.
stage_package() {
  local rc=0
  tests/package/check_deb.sh build/linux && tests/package/check_zip.sh build/win32 || rc=$?
  WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -w 2>/dev/null || true
  return "$rc"
}

# The benchmarks build (optimised, with the peers' libraries) but do not
# run: their figures are taken by hand, on a quiet machine.
stage_bench() { cmake --preset bench && cmake --build --preset bench; }

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# and once with ThreadSanitizer (its concurrency test runs 8 threads at once).
stage_asan() { run_preset asan; }
stage_tsan() { run_preset tsan; }

# Every fuzz target for a bounded time (FUZZ_SECONDS each, default 60);
# any finding fails the stage. The run times and executions are printed.
stage_fuzz() {
  local start=$SECONDS rc=0
  cmake --preset fuzz && cmake --build --preset fuzz || return 1
  local built=$((SECONDS - start))
  fuzz/run_fuzzers.sh build/fuzz "${FUZZ_SECONDS:-60}" | tee build/fuzz-summary.log || rc=$?
  stage_detail="(build ${built}s, fuzz $((SECONDS - start - built))s)"
  return "$rc"
}

summary=()
report() {
  echo
  echo "== summary"
  printf '%s\n' "${summary[@]}"
  echo "tests: ${tests_passed} passed, ${tests_failed} failed"
}
trap report EXIT

for stage in "${STAGES[@]}"; do
  echo "== stage $stage"
  start=$SECONDS
  stage_detail=""
  if "stage_$stage"; then
    summary+=("$(printf '%-10s passed %5ds %s' "$stage" $((SECONDS - start)) "$stage_detail")")
  else
    summary+=("$(printf '%-10s FAILED %5ds %s' "$stage" $((SECONDS - start)) "$stage_detail")")
    exit 1
  fi
done
