#!/usr/bin/env bash
# Times pcxtool against other PCX readers and writers on the benchmark inputs
# and checks that every program's output is the same picture.
#
#   bench/compare-peers.sh [BUILD_DIR]
#
# BUILD_DIR holds bin/pcxtool, bin/libpcxfilter.so and bin/pcx_bench_gen
# (default build/bench). Environment:
#   RUNS=5             at least this many timed runs of each command (medians are used)
#   INPUTS="..."       inputs to use (default: all; see bin/pcx_bench_gen)
#   TOOLS="..."        programs to time (default: ours ffmpeg im gm netpbm pillow)
#   WORK=DIR           scratch folder (default: a new folder under /tmp, removed at the end)
#
# Each program decodes the PCX (or DCX) file to an uncompressed picture in the
# form it writes most cheaply, and encodes the same picture twice: from a PNG
# stored without compression (so reading the PNG costs little; netpbm, which
# reads no PNG, from the Netpbm file), and from the Netpbm file (PBM, PGM or
# PPM) of the picture, which every program reads without decompressing or
# checking sums. Each command runs in turn with the same command on a file of
# 1 x 1 pixels of the same kind (for the Netpbm encodes, the 1 x 1 Netpbm
# file), at least RUNS times each (more while they fit in three seconds)
# after one warm-up, and its timing is the median of the differences: the
# figures are the programs' work on the picture, not their start-up, and a
# drift of the machine's speed falls on both commands alike. MB/s counts the decoded rows (the bytes
# the module hands the kernel). Each table ends with our rate over the
# fastest peer's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
build=$(cd "$build" && pwd)
runs=${RUNS:-5}
tools=${TOOLS:-"ours ffmpeg im gm netpbm pillow"}
gen=${PCX_BENCH_GEN:-$build/bin/pcx_bench_gen}
pcxtool=${PCXTOOL:-$build/bin/pcxtool}
# The real ImageMagick, not whatever "convert" a PATH entry stands in for.
imconvert=${IM_CONVERT:-/usr/bin/convert-im6.q16}
[ -x "$imconvert" ] || imconvert=/usr/bin/convert
python=${PYTHON:-}
if [ -z "$python" ]; then
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import PIL' 2>/dev/null; then python=$candidate; break; fi
  done
fi

for needed in pcxtoppm; do
  command -v "$needed" >/dev/null || { echo "compare-peers: $needed is required" >&2; exit 2; }
done
[ -x "$gen" ] || { echo "compare-peers: $gen not built" >&2; exit 2; }
[ -x "$pcxtool" ] || { echo "compare-peers: $pcxtool not built" >&2; exit 2; }

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/pcx-peers.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
in=$work/in
out=$work/out
mkdir -p "$in" "$out"

echo "compare-peers: writing the inputs to $in" >&2
"$gen" write "$in"
inputs=${INPUTS:-$(cut -d' ' -f1 "$in/inputs.txt" | tr '\n' ' ')}

# PNGs without filtering or compression, for the encoders.
for pnm in "$in"/*.pbm "$in"/*.pgm "$in"/*.ppm; do
  pnmtopng -nofilter -compression=0 "$pnm" >"${pnm%.*}.png"
done

cat >"$work/pil_decode.py" <<'EOF'
import sys
from PIL import Image
image = Image.open(sys.argv[1])
frames = getattr(image, "n_frames", 1)
for frame in range(frames):
    image.seek(frame)
    image.load()
    name = sys.argv[2] % (frame + 1) if "%" in sys.argv[2] else sys.argv[2]
    with open(name, "wb") as out:
        out.write(image.tobytes())
EOF
cat >"$work/pil_encode.py" <<'EOF'
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])
EOF
# Times two commands in turn, each run of the full one followed by one of the
# tiny one, so that the machine's drift (other load, the clock, the page
# cache) falls on both alike; the work is the median of the differences.
# A program whose start-up varies by more than its work takes many runs: they
# go on, past RUNS pairs and three seconds, until the median's standard error
# (from the differences' median absolute deviation) is a twentieth of it, or
# for a minute at most.
cat >"$work/time_pair.py" <<'EOF'
import math, statistics, subprocess, sys, time
least, full, tiny = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def seconds(command):
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: " + command)
    return elapsed
def settled(differences):
    middle = statistics.median(differences)
    spread = 1.4826 * statistics.median(abs(d - middle) for d in differences)
    return 1.2533 * spread / math.sqrt(len(differences)) <= abs(middle) / 20
seconds(full)  # warm-up
seconds(tiny)
pairs = []
began = time.perf_counter()
while True:
    pairs.append((seconds(full), seconds(tiny)))
    spent = time.perf_counter() - began
    if len(pairs) >= least and spent >= 3 and (spent >= 60 or settled([f - t for f, t in pairs])):
        break
print(statistics.median(f - t for f, t in pairs), statistics.median(t for _, t in pairs), len(pairs))
EOF
# Splits a DCX file into its pages, PAGE-1.pcx ... for pcxtoppm to read; the
# container's magic, slot size and page limit are read from the format header.
cat >"$work/dcx_split.py" <<'EOF'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
header = open(sys.argv[3]).read()
def constant(name):
    return int(re.search(r"#define %s (0x[0-9A-Fa-f]+|[0-9]+)u?\s" % name, header).group(1), 0)
magic, = struct.unpack_from("<I", data, 0)
if magic != constant("DCX_MAGIC"):
    sys.exit("not a DCX file")
slot_size = constant("DCX_SLOT_SIZE")
offsets = []
for slot in range(constant("DCX_MAX_PAGES")):
    offset, = struct.unpack_from("<I", data, slot_size * (slot + 1))
    if offset == 0:
        break
    offsets.append(offset)
ends = sorted(offsets) + [len(data)]
for page, offset in enumerate(offsets):
    end = min(e for e in ends if e > offset)
    open("%s-%d.pcx" % (sys.argv[2], page + 1), "wb").write(data[offset:end])
print(len(offsets))
EOF

results=$work/results.tsv
: >"$results"

field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$in/inputs.txt"; }
netpbm_of() { ls "$in/$1".p?m 2>/dev/null | head -1 || true; }

# check_pages NAME PAGES FORMAT PATTERN: PATTERN has %d for the page number.
check_pages() {
  local name=$1 pages=$2 format=$3 pattern=$4 status=same verdict page file
  for page in $(seq 1 "$pages"); do
    file=$(printf "$pattern" "$page")
    verdict=$("$gen" check "$name" "$page" "$format" "$file" || true)
    case $verdict in
      same) ;;
      inverted) [ "$status" = same ] && status=inverted ;;
      *) status="differs (page $page: ${verdict#differs: })"; break ;;
    esac
  done
  echo "$status"
}

# check_encoded NAME PAGES FILE: reads what an encoder wrote with netpbm.
check_encoded() {
  local name=$1 pages=$2 file=$3 base=${3%.*}
  if [ "$pages" -gt 1 ]; then
    if ! count=$("${python:-python3}" "$work/dcx_split.py" "$file" "$base" "$here/../filter/pcx_format.h" 2>&1) || [ "$count" != "$pages" ]; then
      echo "differs (not a DCX file of $pages pages)"
      return
    fi
    for page in $(seq 1 "$pages"); do pcxtoppm "$base-$page.pcx" >"$base-$page.ppm" 2>/dev/null || true; done
    check_pages "$name" "$pages" pnm "$base-%d.ppm"
  else
    pcxtoppm "$file" >"$base.ppm" 2>/dev/null || { echo "differs (netpbm cannot read it)"; return; }
    check_pages "$name" 1 pnm "$base.ppm"
  fi
}

# time_pair FULL TINY: the median of the differences FULL - TINY of runs
# taken in turn, the median of TINY's, in seconds, and the number of pairs:
# "work start-up pairs".
time_pair() {
  "${python:-python3}" "$work/time_pair.py" "$runs" "$1" "$2"
}

record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }

# Decoding commands: full, tiny, check format, output pattern (%d: page).
decode_commands() {
  local tool=$1 name=$2 file=$3 pages=$4 tinyfile=$5 o=$out/$1-$2
  local multi=$([ "$pages" -gt 1 ] && echo yes || true)
  case $tool in
    ours)
      if [ -n "$multi" ]; then
        echo "$pcxtool extract $file $o-%d.raw --all --raw|$pcxtool extract $tinyfile $o-t%d.raw --all --raw|rows|$o-%d.raw"
      else
        echo "$pcxtool extract $file $o.raw --raw|$pcxtool extract $tinyfile $o-t.raw --raw|rows|$o.raw"
      fi ;;
    ffmpeg)
      command -v ffmpeg >/dev/null && [ -z "$multi" ] || return 0
      local format=ff-pal8
      [ "$name" = photo24 ] && format=ff-rgb24
      echo "ffmpeg -v error -y -i $file -f rawvideo $o.raw|ffmpeg -v error -y -i $tinyfile -f rawvideo $o-t.raw|$format|$o.raw" ;;
    im)
      [ -x "$imconvert" ] || return 0
      if [ -n "$multi" ]; then
        echo "$imconvert $file -depth 8 $o-%d.pam|$imconvert $tinyfile -depth 8 $o-t%d.pam|pnm|$o-@.pam"
      else
        echo "$imconvert $file -depth 8 $o.pam|$imconvert $tinyfile -depth 8 $o-t.pam|pnm|$o.pam"
      fi ;;
    gm)
      command -v gm >/dev/null || return 0
      if [ -n "$multi" ]; then
        echo "gm convert $file +adjoin $o-%d.pnm|gm convert $tinyfile +adjoin $o-t%d.pnm|pnm|$o-@.pnm"
      else
        echo "gm convert $file $o.pnm|gm convert $tinyfile $o-t.pnm|pnm|$o.pnm"
      fi ;;
    netpbm)
      [ -z "$multi" ] || return 0
      echo "pcxtoppm $file >$o.ppm|pcxtoppm $tinyfile >$o-t.ppm|pnm|$o.ppm" ;;
    pillow)
      [ -n "$python" ] || return 0
      local mode
      case $name in fax1|fax-dcx) mode=1 ;; photo8|runs8) mode=L ;; photo24) mode=RGB ;; *) mode=P ;; esac
      if [ -n "$multi" ]; then
        echo "$python $work/pil_decode.py $file $o-%d.raw|$python $work/pil_decode.py $tinyfile $o-t%d.raw|pil-$mode|$o-%d.raw"
      else
        echo "$python $work/pil_decode.py $file $o.raw|$python $work/pil_decode.py $tinyfile $o-t.raw|pil-$mode|$o.raw"
      fi ;;
  esac
}

# Encoding commands from the PNGs (SOURCE png) or the Netpbm files (SOURCE
# pnm): full, tiny, output file.
encode_commands() {
  local tool=$1 name=$2 pages=$3 source=$4 o=$out/$1-$2-enc-$4 ext=pcx
  local images tinyimages
  if [ "$pages" -gt 1 ]; then
    ext=dcx
    if [ "$source" = pnm ]; then
      images=$(for p in $(seq 1 "$pages"); do printf '%s ' "$(netpbm_of "$name-p$p")"; done)
      tinyimages=$(for p in $(seq 1 "$pages"); do printf '%s ' "$(netpbm_of "$name-1x1-p$p")"; done)
    else
      images=$(for p in $(seq 1 "$pages"); do printf '%s ' "$in/$name-p$p.png"; done)
      tinyimages=$(for p in $(seq 1 "$pages"); do printf '%s ' "$in/$name-1x1-p$p.png"; done)
    fi
  elif [ "$source" = pnm ]; then
    images=$(netpbm_of "$name")
    tinyimages=$(netpbm_of "$name-1x1")
  else
    images=$in/$name.png
    tinyimages=$in/$name-1x1.png
  fi
  case $tool in
    ours)
      echo "$pcxtool convert $images $o.$ext|$pcxtool convert $tinyimages $o-t.$ext|$o.$ext" ;;
    ffmpeg)
      command -v ffmpeg >/dev/null && [ "$pages" -eq 1 ] || return 0
      echo "ffmpeg -v error -y -i $images -c:v pcx -f image2 $o.pcx|ffmpeg -v error -y -i $tinyimages -c:v pcx -f image2 $o-t.pcx|$o.pcx" ;;
    im)
      [ -x "$imconvert" ] || return 0
      echo "$imconvert $images $o.$ext|$imconvert $tinyimages $o-t.$ext|$o.$ext" ;;
    gm)
      command -v gm >/dev/null || return 0
      echo "gm convert $images -compress RLE $o.$ext|gm convert $tinyimages -compress RLE $o-t.$ext|$o.$ext" ;;
    netpbm)
      [ "$pages" -eq 1 ] || return 0
      local source tiny options=""
      source=$(netpbm_of "$name")
      tiny=$(netpbm_of "$name-1x1")
      case $name in photo8|runs8) options=-8bit ;; photo24) options=-24bit ;; esac
      echo "ppmtopcx $options $source >$o.pcx|ppmtopcx $options $tiny >$o-t.pcx|$o.pcx" ;;
    pillow)
      [ -n "$python" ] && [ "$pages" -eq 1 ] || return 0
      echo "$python $work/pil_encode.py $images $o.pcx|$python $work/pil_encode.py $tinyimages $o-t.pcx|$o.pcx" ;;
  esac
}

for name in $inputs; do
  file=$in/$(field "$name" 2)
  pages=$(field "$name" 5)
  bytes=$(field "$name" 6)
  tinyfile=${file%.*}-1x1.${file##*.}
  for tool in $tools; do
    line=$(decode_commands "$tool" "$name" "$file" "$pages" "$tinyfile")
    if [ -z "$line" ]; then
      record decode "$name" "$tool" - - - "$bytes" "not supported"
    else
      IFS='|' read -r full tiny format pattern <<<"$line"
      echo "compare-peers: decode $name with $tool" >&2
      if medians=$(time_pair "$full" "$tiny"); then
        # ImageMagick and GraphicsMagick number pages from 0.
        case $pattern in *-@.p?m) for p in $(seq 0 $((pages - 1))); do
          mv "${pattern/@/$p}" "${pattern/@/x$((p + 1))}"; done; pattern=${pattern/@/x%d} ;; esac
        record decode "$name" "$tool" $medians "$bytes" "$(check_pages "$name" "$pages" "$format" "$pattern")"
      else
        record decode "$name" "$tool" - - - "$bytes" "failed"
      fi
    fi
    for source in png pnm; do
      direction=encode
      [ "$source" = pnm ] && direction=encode-pnm
      line=$(encode_commands "$tool" "$name" "$pages" "$source")
      if [ -z "$line" ]; then
        record "$direction" "$name" "$tool" - - - "$bytes" "not supported"
        continue
      fi
      IFS='|' read -r full tiny target <<<"$line"
      echo "compare-peers: encode $name with $tool from $source" >&2
      if medians=$(time_pair "rm -f $target; $full" "rm -f ${target%.*}-t.${target##*.}; $tiny"); then
        record "$direction" "$name" "$tool" $medians "$bytes" "$(check_encoded "$name" "$pages" "$target")"
      else
        record "$direction" "$name" "$tool" - - - "$bytes" "failed"
      fi
    done
    rm -f "$out/$tool-$name"*  # keep the scratch folder small
  done
done

"${python:-python3}" - "$results" "$runs" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
runs = sys.argv[2]
names = {"ours": "pcxtool", "ffmpeg": "ffmpeg", "im": "ImageMagick", "gm": "GraphicsMagick",
         "netpbm": "netpbm", "pillow": "Pillow"}
tools = []
for row in rows:
    if row[2] not in tools:
        tools.append(row[2])
inputs = []
for row in rows:
    if row[1] not in inputs:
        inputs.append(row[1])
# ImageMagick 6 takes 1-bit PCX pages inverted (colour 0 as white), on
# reading and, for DCX pages, on writing.
directions = ("decode", "encode", "encode-pnm")
titles = {"decode": "Decoding", "encode": "Encoding from PNG (netpbm from Netpbm)",
          "encode-pnm": "Encoding from Netpbm"}
known = {(direction, "im", name, "inverted") for direction in directions for name in ("fax1", "fax-dcx")}
unexpected = []
for direction in directions:
    print()
    print("%s: MB/s of decoded rows, median over at least %s runs of each run less a run on a 1 x 1 file" %
          (titles[direction], runs))
    header = "%-9s %8s" % ("input", "MB") + "".join("%16s" % names.get(t, t) for t in tools) + "%14s" % "ours/best"
    print(header)
    startup = {}
    for name in inputs:
        cells, rates = [], {}
        megabytes = None
        for tool in tools:
            match = [r for r in rows if r[0] == direction and r[1] == name and r[2] == tool]
            if not match:
                cells.append("%16s" % "")
                continue
            _, _, _, work, tiny, _, size, status = match[0]
            megabytes = int(size) / 1e6
            if work == "-":
                cells.append("%16s" % ("-" if status == "not supported" else status))
                continue
            startup.setdefault(tool, []).append(float(tiny))
            work = float(work)
            rate = megabytes / work if work > 0 else float("inf")
            mark = ""
            if status == "inverted":
                mark = " inv"
            elif status != "same":
                mark = " BAD"
            if status != "same" and (direction, tool, name, status) not in known:
                unexpected.append("%s %s with %s: %s" % (direction, name, names.get(tool, tool), status))
            if status == "same" or (direction, tool, name, status) in known:
                rates[tool] = rate
            cells.append("%16s" % (("%.0f" % rate if work > 0 else "noise") + mark))
        peers = [rate for tool, rate in rates.items() if tool != "ours"]
        ratio = "%.1fx" % (rates["ours"] / max(peers)) if "ours" in rates and peers else "-"
        print("%-9s %8.1f" % (name, megabytes or 0) + "".join(cells) + "%14s" % ratio)
    print("%-18s" % "start-up (ms)" + "".join(
        "%16s" % ("%.1f" % (1000 * sorted(startup[t])[len(startup[t]) // 2]) if t in startup else "") for t in tools))
print()
print("inv: the picture is inverted (a known ImageMagick 6 fault with 1-bit PCX, not counted); BAD: the output differs;")
print("noise: the work took less time than the start-up varies; -: the program cannot do it")
if unexpected:
    print()
    for line in unexpected:
        print("unexpected: " + line)
    sys.exit(1)
EOF
