#!/bin/bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded from the
# sample files of other writers (the build's PCX_CORPUS_DIR) and from files
# the module writes, and prints each target's run time and executions. Fails
# on any finding (crash, sanitizer report, failed check, leak, timeout) or
# when a target cannot run.
#
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
#
# FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer's fork mode).
# Corpora and findings stay under BUILD_DIR (fuzz-corpus/, fuzz-findings/).
set -u -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(load save delete codec image)
jobs=${FUZZ_JOBS:-1}
# shellcheck source=../scripts/corpus.sh
. "$here/../scripts/corpus.sh"
samples=$(corpus_dir "$build")
corpus_present "$samples" "fuzz: seeds from the sample files" || samples=
bin=$build/bin

# Inputs longer than this are cut; large inputs only slow the search down.
declare -A max_len=([load]=65536 [save]=16384 [delete]=8192 [codec]=4096 [image]=65536)

"$bin/fuzz_seeds" "$build/fuzz-seeds" > /dev/null || { echo "seed generator failed"; exit 1; }
mkdir -p "$build/fuzz-findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

status=0
summary=()
for target in "${targets[@]}"; do
    program=$bin/fuzz_$target
    corpus=$build/fuzz-corpus/$target
    findings=$build/fuzz-findings/$target-
    log=$build/fuzz-findings/$target.log
    mkdir -p "$corpus"
    seeds=("$build/fuzz-seeds/$target")
    # The sample files are PCX and DCX files: no seeds of the image readers.
    [ "$target" != codec ] && [ "$target" != image ] && [ -n "$samples" ] && seeds+=("$samples")
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -max_len="${max_len[$target]}" -artifact_prefix="$findings")
    [ "$jobs" -gt 1 ] && options+=(-fork="$jobs" -ignore_crashes=0)
    started=$(date +%s)
    "$program" "${options[@]}" "$corpus" "${seeds[@]}" > "$log" 2>&1
    rc=$?
    elapsed=$(( $(date +%s) - started ))
    # Plain mode ends with "#N DONE ..."; fork mode reports "#N: cov: ...".
    executions=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
    executions=${executions:-0}
    found=$(ls "$findings"* 2> /dev/null | grep -v '\.log$' | wc -l)
    if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
        status=1
        result="FAILED (exit $rc, $found finding files; see $log)"
        grep -E 'FINDING|ERROR|SUMMARY' "$log" | head -5
    else
        result=ok
    fi
    summary+=("$(printf '%-7s %5ss %12s executions %8s/s  %s' "$target" "$elapsed" \
        "$executions" "$(( executions / (elapsed > 0 ? elapsed : 1) ))" "$result")")
done

echo "fuzzing, $jobs process(es) per target:"
printf '  %s\n' "${summary[@]}"
exit $status
