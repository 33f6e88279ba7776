#!/bin/sh
# The batch's speed on threads: 1000 fax pages (125 DCX files of the eight
# fax-dcx pages) converted to PNG by `pcxtool convert ... --to DIR` with
# --jobs 1, 2, 4, 8 and every core; each run's pages per second and its
# speed-up over --jobs 1, best of RUNS runs (3 by default).
#
#   bench/batch-jobs.sh [BUILD]      # BUILD: build/bench by default
set -eu
build=${1:-build/bench}
tool=$build/bin/pcxtool
generator=$build/bin/pcx_bench_gen
work=${WORK:-$build/batch-jobs}
runs=${RUNS:-3}
for program in "$tool" "$generator"; do
    if [ ! -x "$program" ]; then
        echo "batch-jobs.sh: $program is missing (cmake --preset bench && cmake --build --preset bench)" >&2
        exit 2
    fi
done

rm -rf "$work"
mkdir -p "$work/in" "$work/generated"
"$generator" write "$work/generated" >/dev/null
for i in $(seq -w 1 125); do
    cp "$work/generated/fax-dcx.dcx" "$work/in/fax$i.dcx"
done
rm -rf "$work/generated"
pages=1000

# Seconds of the best of the runs on that many threads.
best_seconds() {
    best=""
    run=0
    while [ "$run" -lt "$runs" ]; do
        rm -rf "$work/out"
        mkdir "$work/out"
        start=$(date +%s.%N)
        "$tool" convert "$work"/in/*.dcx --to "$work/out" --jobs "$1" 2>"$work/stderr" ||
            { cat "$work/stderr" >&2; exit 1; }
        end=$(date +%s.%N)
        best=$(awk -v s="$start" -v e="$end" -v b="$best" \
            'BEGIN { t = e - s; if (b == "" || t < b) b = t; print b }')
        run=$((run + 1))
    done
    echo "$best"
}

cores=$(nproc)
echo "| --jobs | seconds | pages/s | speed-up |"
echo "|---|---|---|---|"
serial=""
for jobs in 1 2 4 8 "$cores"; do
    seconds=$(best_seconds "$jobs")
    [ -n "$serial" ] || serial=$seconds
    awk -v j="$jobs" -v t="$seconds" -v p="$pages" -v s="$serial" \
        'BEGIN { printf "| %s | %.2f | %.0f | %.2f |\n", j, t, p / t, s / t }'
done
tail -n 1 "$work/stderr" >&2
rm -rf "$work"
