#!/bin/sh
# One full run of every benchmark, one after another, each printing its
# Markdown tables into OUT (one file each, and all.md of them all in order):
# the codec's loops and the whole load and save in the process, every way of
# the codec forced, where a save's time goes, against the peers' codecs in
# the process, whole runs against other programs, Netpbm output against
# --raw, and batches across cores. About half an hour on a 15-core machine.
#
#   bench/run-all.sh [BUILD] [OUT]   # build/bench, build/bench/run-<time>
# BATCH_RUNS (3) sets the runs of each batch, the longest step.
set -eu
here=$(dirname "$0")
build=${1:-build/bench}
out=${2:-$build/run-$(date -u +%Y%m%d-%H%M%S)}
mkdir -p "$out"

# Each step: its name, then the command; its tables go to OUT/NAME.md and
# its messages to OUT/NAME.log. A step that fails stops the run.
step() {
    name=$1
    shift
    echo "run-all: $name ($(date -u +%H:%M:%S))" >&2
    if ! "$@" >"$out/$name.md" 2>"$out/$name.log"; then
        echo "run-all: $name failed; see $out/$name.log" >&2
        exit 1
    fi
}

step module env FILTER='^(Memcpy|Memset|Decode|Merge|Pack|Trailer|Load|Save)/' sh "$here/ways-table.sh" "$build"
step ways sh "$here/ways-table.sh" "$build"
step save-parts sh "$here/save-parts.sh" "$build"
step peer-codecs "$build/bin/pcx_peer_bench"
step whole-runs /usr/bin/python3 "$here/whole-runs.py" "$build"
step pnm-raw /usr/bin/python3 "$here/pnm-raw.py" "$build"
step batches env RUNS="${BATCH_RUNS:-3}" sh "$here/batch-jobs.sh" "$build"

for name in module ways save-parts peer-codecs whole-runs pnm-raw batches; do
    cat "$out/$name.md"
    echo
done >"$out/all.md"
echo "run-all: done, $out/all.md" >&2
