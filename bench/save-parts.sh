#!/bin/sh
# Where a save's time goes: pcx_bench's save families of each page input run
# RUNS times in turn, printed as a Markdown table of medians in milliseconds
# with the spread (lowest to highest) of the runs.
#   bench/save-parts.sh build/bench            # RUNS=5 INPUTS='photo8 photo24'
# With OTHER_KERNEL=DIR, each run is followed by one of the same binary with
# the reference kernel library from DIR (LD_LIBRARY_PATH), and a second table
# gives that kernel's medians and the ratio of the two taken run by run.
set -eu

build=${1:-build/bench}
bench=$build/bin/pcx_bench
runs=${RUNS:-5}
inputs=${INPUTS:-fax1 photo8 runs8 photo24 ega4}
other=${OTHER_KERNEL:-}
[ -x "$bench" ] || { echo "save-parts.sh: no $bench (cmake --preset bench && cmake --build --preset bench)" >&2; exit 2; }

families='Pack SaveFetch SaveDiscard SaveOver SaveReserved Save'
alternatives=$(echo "$inputs" | tr ' ' '|')
filter="^($(echo "$families" | tr ' ' '|'))/($alternatives)/"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
i=1
while [ "$i" -le "$runs" ]; do
    "$bench" --benchmark_filter="$filter" --benchmark_out="$work/ours-$i.json" \
        --benchmark_out_format=json >/dev/null 2>"$work/err"
    if [ -n "$other" ]; then
        LD_LIBRARY_PATH=$other "$bench" --benchmark_filter="$filter" \
            --benchmark_out="$work/other-$i.json" --benchmark_out_format=json >/dev/null 2>"$work/err"
    fi
    i=$((i + 1))
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

LOAD_BEFORE="$load_before" LOAD_AFTER="$load_after" python3 - "$work" "$runs" "$families" "$inputs" "$other" <<'EOF'
import json, statistics, sys, os, subprocess, datetime
work, runs, families, inputs, other = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4].split(), sys.argv[5]

def load(kind):
    times, errors = {}, []
    for i in range(1, runs + 1):
        for b in json.load(open(os.path.join(work, f"{kind}-{i}.json")))["benchmarks"]:
            family, name = b["name"].split("/")[0], b["name"].split("/")[1]
            if b.get("error_occurred"):
                errors.append(f"{b['name']}: {b.get('error_message')}")
                continue
            times.setdefault((family, name), []).append(b["real_time"])
    return times, errors

def table(times):
    print("| Input | " + " | ".join(families) + " | Save / Pack |")
    print("|---" * (len(families) + 2) + "|")
    for name in inputs:
        cells = []
        for f in families:
            t = times.get((f, name))
            cells.append("-" if not t else f"{statistics.median(t):.2f} ({min(t):.2f}-{max(t):.2f})")
        pack, save = times.get(("Pack", name)), times.get(("Save", name))
        ratio = "-" if not pack or not save else f"{statistics.median(save) / statistics.median(pack):.2f}"
        print(f"| `{name}` | " + " | ".join(cells) + f" | {ratio} |")

ours, errors = load("ours")
for e in errors:
    print(f"ERROR {e}")
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
print(f"`RUNS={runs} bench/save-parts.sh`, commit {commit}, {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, "
      f"load average {os.environ.get('LOAD_BEFORE', '?')} before, {os.environ.get('LOAD_AFTER', '?')} after; "
      "milliseconds a page, median of the runs (lowest-highest):\n")
table(ours)
if other:
    theirs, errors = load("other")
    for e in errors:
        print(f"ERROR (other kernel) {e}")
    print(f"\nThe same with the reference kernel from {other}, run in turn with the above:\n")
    table(theirs)
    print("\nThis kernel's time over the other's, run by run (median, lowest-highest):\n")
    print("| Input | " + " | ".join(families) + " |")
    print("|---" * (len(families) + 1) + "|")
    for name in inputs:
        cells = []
        for f in families:
            a, b = ours.get((f, name)), theirs.get((f, name))
            if not a or not b or len(a) != len(b):
                cells.append("-")
                continue
            r = [x / y for x, y in zip(a, b)]
            cells.append(f"{statistics.median(r):.2f} ({min(r):.2f}-{max(r):.2f})")
        print(f"| `{name}` | " + " | ".join(cells) + " |")
EOF
