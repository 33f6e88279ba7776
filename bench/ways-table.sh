#!/bin/sh
# Every way of the codec's loops, forced one by one in one run of pcx_bench,
# as Markdown tables: GiB/s of decoded rows per way and input (the median of
# the repetitions, run interleaved in a shuffled order) with the figure over
# the memcpy of the same rows in the same run, the decoder's over a memset
# of the long-runs page's rows, and the spread of each cell.
#
#   bench/ways-table.sh [BUILD_DIR]   # REPS=4, MIN_TIME=0.2 (seconds a figure), FILTER=regex
set -eu

build=${1:-build/bench}
reps=${REPS:-4}
min_time=${MIN_TIME:-0.2}
bench="$build/bin/pcx_bench"
[ -x "$bench" ] || { echo "ways-table.sh: no $bench (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }

filter=${FILTER:-'^(Mem|[A-Za-z]+[.])'}
out=$(mktemp)
log=$(mktemp)
names=$(mktemp)
trap 'rm -f "$out" "$log" "$names"' EXIT
"$bench" --benchmark_filter="$filter" --benchmark_list_tests >"$names"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>"$log" || { cat "$log" >&2; exit 1; }
seconds=$(( $(date +%s) - start ))
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)

python3 - "$out" "$names" "$reps" "$min_time" "$commit" "$load_before" "$load_after" "$seconds" <<'EOF'
import json, statistics, sys

path, names, reps, min_time, commit, load_before, load_after, seconds = sys.argv[1:]
data = json.load(open(path))
# Rows and columns in the order the benchmarks are registered, not the shuffled order they ran in.
order, inputs = [], []
for line in open(names):
    family, inp = line.strip().split("/")[:2]
    if family not in order:
        order.append(family)
    if inp not in inputs:
        inputs.append(inp)
registered = list(order)
order.sort(key=lambda f: (0 if f.startswith("Mem") else 1, f.split(".")[0], registered.index(f)))
rates, errors = {}, {}
for b in data["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    family, rest = b["run_name"].split("/", 1)
    inp = rest.split("/", 1)[0]
    if b.get("error_occurred"):
        errors[(family, inp)] = b.get("error_message", "error")
        continue
    rates.setdefault((family, inp), []).append(b["bytes_per_second"] / 2**30)

def median(family, inp):
    values = rates.get((family, inp))
    return statistics.median(values) if values else None

def cell(family, inp):
    if (family, inp) in errors:
        message = errors[(family, inp)]
        return "skipped" if message.startswith("skipped") else "ERROR: " + message
    m = median(family, inp)
    if m is None:
        return ""
    values = rates[(family, inp)]
    spread = (max(values) - min(values)) / m if m > 0 else 0
    text = "%.2f" % m
    base = median("Memcpy", inp)
    if family != "Memcpy" and base:
        text += " (%.2f" % (m / base)
        memset, memsetRow = median("Memset", inp), median("MemsetRow", inp)
        if family.startswith("Decode") and memset and memsetRow:
            text += "; %.2f, %.2f" % (m / memset, m / memsetRow)
        text += ")"
    return text + " ±%d%%" % round(50 * spread)

print("`bench/ways-table.sh` (REPS=%s, MIN_TIME=%s), commit %s, %s, load %s before and %s after, %d s"
      % (reps, min_time, commit, data["context"]["date"][:10], load_before, load_after, int(seconds)))
print()
print("Each cell: median GiB/s of decoded rows (the trailer search: of run-length data) over %s repetitions,"
      " (over memcpy of the same rows; for decoding the long-runs page, over memset of its rows into a raster"
      " and into one row), ± half the spread between repetitions." % reps)
print()
print("| Family | " + " | ".join("`%s`" % i for i in inputs) + " |")
print("|---|" + "---|" * len(inputs))
for family in order:
    cells = [cell(family, i) for i in inputs]
    if any(cells):
        print("| `%s` | " % family + " | ".join(c or "-" for c in cells) + " |")
EOF
