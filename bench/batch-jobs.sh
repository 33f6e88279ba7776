#!/bin/sh
# Batches across cores: FILES DCX files of eight fax pages each (1000 pages by
# default, every page a different one), converted by pcxtool and by the peers
# ImageMagick (`convert`) and GraphicsMagick (`gm convert`) on N = 1, 2, 4, 8
# and every core:
#   (a) fax DCX pages to PNG: `pcxtool convert IN... --to DIR --jobs N`; the
#       peers one process per input file, N at a time (`xargs -P N`), writing
#       1-bit PNG as pcxtool does (`-depth 1`);
#   (b) PNGs to a DCX per hundred pages: the PNGs as people have them
#       (Pillow's default compression, made once before timing), one process
#       per hundred, N at a time (`xargs -P N`), for pcxtool as for the peers.
# Programs take turns per N (pcxtool, convert, gm, pcxtool ...), RUNS runs
# each; the tables give the median, the spread (slowest less fastest, as a
# share of the median), pages per second, the speed-up over N = 1 and the
# peer's time per page over pcxtool's, taken run by run. Every output is
# checked (the number of pages, and a sample of pages decoded by another
# program and compared with the picture generated) before a figure is shown.
# The peers run on their threads' default of one (MAGICK_THREAD_LIMIT=1,
# OMP_NUM_THREADS=1): N processes then use N cores, as N jobs do.
# Then pcxtool's peak memory (/usr/bin/time's maximum resident size) for a
# batch, and the memory copy rate on N threads (pcx_bench_bandwidth).
#
#   bench/batch-jobs.sh [BUILD]      # BUILD: build/bench by default
# WORK's path must hold no white space (lists of inputs are split on it).
# Environment: RUNS (3), FILES (125), PEER_FILES (4: the peers' share of
# (a), 32 pages, as a peer process takes seconds per file; PEER_FILES=15
# lets them work on every core, for a run of a quarter of an hour), JOBS ("1 2 4 8
# <cores>"), PEERS ("convert gm"; "" for none), PYTHON (/usr/bin/python3,
# with Pillow), WORK (BUILD/batch-jobs).
set -eu
build=${1:-build/bench}
tool=$(realpath "$build/bin/pcxtool")
generator=$(realpath "$build/bin/pcx_bench_gen")
bandwidth=$build/bin/pcx_bench_bandwidth
work=${WORK:-$build/batch-jobs}
runs=${RUNS:-3}
files=${FILES:-125}
peer_files=${PEER_FILES:-4}
cores=$(nproc)
jobs_list=${JOBS:-"1 2 4 8 $cores"}
peers=${PEERS-"convert gm"}
python=${PYTHON:-/usr/bin/python3}
im=/usr/bin/convert  # ImageMagick's own program, whatever else is on PATH
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

die() {
    echo "batch-jobs.sh: $*" >&2
    exit 1
}
for program in "$tool" "$generator" "$bandwidth"; do
    [ -x "$program" ] ||
        { echo "batch-jobs.sh: $program is missing (cmake --preset bench && cmake --build --preset bench)" >&2; exit 2; }
done
for program in /usr/bin/time pngtopnm xargs; do
    command -v "$program" >/dev/null || { echo "batch-jobs.sh: $program is missing" >&2; exit 2; }
done
"$python" -c 'import PIL' 2>/dev/null || { echo "batch-jobs.sh: $python has no Pillow (python3-pil)" >&2; exit 2; }
for peer in $peers; do
    case $peer in
    convert) [ -x "$im" ] || die "$im (ImageMagick) is missing" ;;
    gm) command -v gm >/dev/null || die "gm (GraphicsMagick) is missing" ;;
    *) die "unknown peer $peer" ;;
    esac
done
[ "$peer_files" -le "$files" ] || peer_files=$files
pages=$((files * 8))
peer_pages=$((peer_files * 8))

rm -rf "$work"
mkdir -p "$work/dcx" "$work/png" "$work/lists"
"$generator" fax-batch "$work/dcx" "$files"
# Page P of the batch is page (P - 1) % 8 + 1 of file (P - 1) / 8 + 1.
page_stem() {
    printf 'fax%04d-%d' $((($1 - 1) / 8 + 1)) $((($1 - 1) % 8 + 1))
}
# The PNGs as people have them: Pillow's default (zlib level 6), 1 bit.
ls "$work"/dcx/*.dcx | xargs -P "$cores" -n 8 "$python" -c '
import sys
from PIL import Image
for path in sys.argv[2:]:
    stem = path.rsplit("/", 1)[-1][:-4]
    with Image.open(path) as dcx:
        for frame in range(dcx.n_frames):
            dcx.seek(frame)
            dcx.save(sys.argv[1] + "/" + stem + "-" + str(frame + 1) + ".png")
' "$work/png"
hundreds=$(((pages + 99) / 100))
page=1
while [ "$page" -le "$pages" ]; do
    printf '%s\n' "$work/png/$(page_stem "$page").png" >>"$work/lists/h$(printf %02d $(((page - 1) / 100 + 1)))"
    page=$((page + 1))
done

# Pages the checks decode: the first, the last and one between, of what
# the program converted (a peer's (b) is the first hundred).
samples="1 $((pages / 2 + 5)) $pages"
peer_samples="1 $((peer_pages / 2 + 3)) $peer_pages"
first_hundred=$(wc -l <"$work/lists/h01")
hundred_samples="1 $(((first_hundred + 1) / 2)) $first_hundred"
# ImageMagick 6 takes 1-bit PCX pages inverted (colour 0 as white, whatever
# the palette): a known fault of it, said under the tables, not a figure lost.
same_as_generated() {  # PAGE PNMFILE WHAT [inverted-allowed]
    status=0
    result=$("$generator" check-batch "$1" pnm "$2") || status=$?
    if [ "$status" -eq 3 ] && [ -n "${4:-}" ]; then
        : >"$work/inverted"
        return 0
    fi
    [ "$status" -eq 0 ] || die "$3: page $1 $result"
}
for page in $samples; do
    pngtopnm "$work/png/$(page_stem "$page").png" >"$work/page.pnm"
    same_as_generated "$page" "$work/page.pnm" "the PNG inputs"
done

# ---- The batches; each leaves its outputs in $work/out.

# (a): the inputs are the first COUNT DCX files.
dcx_inputs() {
    ls "$work"/dcx/*.dcx | head -n "$1"
}
run_a() {  # PROGRAM N
    case $1 in
    pcxtool) "$tool" convert $(dcx_inputs "$files") --to "$work/out" --jobs "$2" 2>"$work/stderr" ;;
    convert) dcx_inputs "$peer_files" | xargs -P "$2" -I '{}' sh -c \
        '"$1" "$2" -depth 1 "$3/$(basename "$2" .dcx)-%d.png"' sh "$im" '{}' "$work/out" 2>"$work/stderr" ;;
    gm) dcx_inputs "$peer_files" | xargs -P "$2" -I '{}' sh -c \
        'gm convert "$1" +adjoin -depth 1 "$2/$(basename "$1" .dcx)-%d.png"' sh '{}' "$work/out" 2>"$work/stderr" ;;
    esac
}
# Pages written, and the sample decoded by netpbm and compared.
check_a() {  # PROGRAM
    count=$pages first=1
    [ "$1" = pcxtool ] || { count=$peer_pages; first=0; }
    [ "$(ls "$work/out" | wc -l)" -eq "$count" ] || die "(a) $1 wrote $(ls "$work/out" | wc -l) files, not $count"
    list=$samples
    [ "$1" = pcxtool ] || list=$peer_samples
    for page in $list; do
        stem=$(page_stem "$page")
        file=$work/out/${stem%-*}-$((${stem##*-} - 1 + first)).png
        pngtopnm "$file" >"$work/page.pnm" || die "(a) $1: $file cannot be read"
        same_as_generated "$page" "$work/page.pnm" "(a) $1" "$([ "$1" = convert ] && echo yes)"
    done
}

# (b): a DCX per hundred PNGs; the peers take the first hundred only (one
# peer process holds every page of its output in memory, see below).
run_b() {  # PROGRAM N
    case $1 in
    # pcxtool holds the folder of an output it creates until the output is
    # whole, so runs making new files in one folder take turns: each
    # hundred goes into a folder of its own.
    pcxtool) ls "$work"/lists/h* | xargs -P "$2" -I '{}' sh -c \
        'mkdir "$3/$(basename "$2")" && "$1" convert $(cat "$2") "$3/$(basename "$2")/$(basename "$2").dcx"' \
        sh "$tool" '{}' "$work/out" 2>"$work/stderr" ;;
    convert) "$im" $(cat "$work/lists/h01") "$work/out/h01.dcx" 2>"$work/stderr" ;;
    gm) gm convert $(cat "$work/lists/h01") "$work/out/h01.dcx" 2>"$work/stderr" ;;
    esac
}
check_b() {  # PROGRAM [OUTPUTS]
    outputs=$hundreds
    [ "$1" = pcxtool ] || outputs=1
    outputs=${2:-$outputs}
    written=$(find "$work/out" -type f | wc -l)
    [ "$written" -eq "$outputs" ] || die "(b) $1 wrote $written files, not $outputs"
    list=$samples
    [ "$outputs" -ne 1 ] || list=$hundred_samples
    for page in $list; do
        hundred=$(printf %02d $(((page - 1) / 100 + 1)))
        dcx=$(find "$work/out" -name "h$hundred.dcx")
        [ -n "$dcx" ] || continue
        in_file=$(((page - 1) % 100 + 1))
        "$tool" info "$dcx" | head -n 1 | grep -q "DCX file, $(wc -l <"$work/lists/h$hundred") pages" ||
            die "(b) $1: h$hundred.dcx does not hold every page"
        # Pages decoded by a program other than the one that wrote them.
        if [ "$1" = pcxtool ] && command -v gm >/dev/null; then
            gm convert "${dcx}[$((in_file - 1))]" pbm:"$work/page.pnm"
        else
            "$tool" extract "$dcx" --page "$in_file" "$work/page.pnm" 2>/dev/null
        fi
        same_as_generated "$page" "$work/page.pnm" "(b) $1"
    done
}

# Seconds of one run, its outputs checked.
timed() {  # BATCH PROGRAM N
    rm -rf "$work/out"
    mkdir "$work/out"
    start=$(date +%s.%N)
    "run_$1" "$2" "$3" || { cat "$work/stderr" >&2; die "($1) $2 --jobs $3 failed"; }
    end=$(date +%s.%N)
    "check_$1" "$2"
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# ImageMagick cannot make (b) under its default resource policy: its pages
# go to its pixel cache, which holds about 14 pages of this size.
b_programs=pcxtool
im_b_note=""
for peer in $peers; do
    if [ "$peer" = convert ]; then
        rm -rf "$work/out" && mkdir "$work/out"
        if run_b convert 1 &&
            check_b convert 2>/dev/null; then
            b_programs="$b_programs convert"
        else
            im_b_note="ImageMagick fails on a hundred pages (exit status 1 under its default resource policy: memory 256MiB, area 128MP, disk 1GiB) and is left out of (b)."
        fi
    else
        b_programs="$b_programs $peer"
    fi
done
# One peer process holds every page of its output in memory: its peak for
# the hundred is said, and (b) runs one hundred at N = 1 only for the peers.
# (/usr/bin/time's maximum resident size; its CPU seconds, user and system,
# are left in $work/cpu.)
peak_kb() {  # COMMAND...
    /usr/bin/time -f '%M %U %S' -o "$work/peak" "$@" >/dev/null 2>&1 || die "$* failed"
    awk '{ printf "%.2f\n", $2 + $3 }' "$work/peak" >"$work/cpu"
    cut -d ' ' -f 1 "$work/peak"
}
b_peak_note=""
for peer in $b_programs; do
    [ "$peer" != pcxtool ] || continue
    rm -rf "$work/out" && mkdir "$work/out"
    case $peer in
    convert) peak=$(peak_kb "$im" $(cat "$work/lists/h01") "$work/out/h01.dcx") ;;
    gm) peak=$(peak_kb gm convert $(cat "$work/lists/h01") "$work/out/h01.dcx") ;;
    esac
    check_b "$peer"
    b_peak_note="$b_peak_note${b_peak_note:+ }$peer holds $((peak / 1024)) MiB at its peak for one hundred pages."
done

: >"$work/times"
for batch in a b; do
    programs="pcxtool $peers"
    [ "$batch" = a ] || programs=$b_programs
    for jobs in $jobs_list; do
        run=1
        while [ "$run" -le "$runs" ]; do
            for program in $programs; do
                if [ "$batch" = b ] && [ "$program" != pcxtool ] && [ "$jobs" != 1 ]; then
                    continue
                fi
                # A peer that already had every input at work repeats itself.
                if [ "$batch" = a ] && [ "$program" != pcxtool ] && [ "$jobs" -gt "$peer_files" ] &&
                    grep -q "^a $program [0-9]* [0-9]* [0-9]* [0-9.]* $peer_files\$" "$work/times"; then
                    continue
                fi
                count=$pages
                if [ "$program" != pcxtool ]; then
                    count=$peer_pages
                    [ "$batch" = a ] || count=$(wc -l <"$work/lists/h01")
                fi
                # Processes (or threads) at work: no more than the inputs.
                at_work=$jobs
                case $batch$program in
                apcxtool) ;;
                a*) [ "$jobs" -le "$peer_files" ] || at_work=$peer_files ;;
                bpcxtool) [ "$jobs" -le "$hundreds" ] || at_work=$hundreds ;;
                *) at_work=1 ;;
                esac
                seconds=$(timed "$batch" "$program" "$jobs") || exit 1
                echo "$batch $program $jobs $run $count $seconds $at_work" >>"$work/times"
            done
            run=$((run + 1))
        done
    done
done

# ---- Tables.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "Batches across cores: \`bench/batch-jobs.sh\` (RUNS=$runs FILES=$files PEER_FILES=$peer_files), commit $commit,"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores, load before: $(cut -d ' ' -f 1-3 /proc/loadavg)."
echo "(a): $pages fax pages (2480 x 3508, 1 bit) in $files DCX files to PNG; the peers convert the first $peer_files files ($peer_pages pages)."
echo "(b): the $pages pages as Pillow's PNGs into a DCX per hundred; the peers make the first hundred."
[ -z "$im_b_note" ] || echo "$im_b_note"
[ -z "$b_peak_note" ] || echo "$b_peak_note"
[ ! -e "$work/inverted" ] || echo "ImageMagick's PNGs are the pages inverted (its known fault with 1-bit PCX); their figures stand, the pictures are wrong."
echo "At work: the threads (pcxtool --jobs) or processes (xargs -P) that have inputs to take; speed-up over N = 1, and that as a share of at work."
awk -v runs="$runs" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    key = $1 SUBSEP $2 SUBSEP $3
    if (!(key in n)) { order[++keys] = key }
    times[key] = times[key] " " $6; n[key]++; pages[key] = $5
    if (!(key in lo) || $6 < lo[key]) lo[key] = $6
    if (!(key in hi) || $6 > hi[key]) hi[key] = $6
    perpage[$1 SUBSEP $2 SUBSEP $3 SUBSEP $4] = $6 / $5
    working[key] = $7
}
END {
    for (b = 1; b <= 2; ++b) {
        batch = b == 1 ? "a" : "b"
        printf "\n| (%s) program | N | at work | pages | median s | spread | pages/s | speed-up | of at work | per page vs pcxtool |\n", batch
        print "|---|---|---|---|---|---|---|---|---|---|"
        for (k = 1; k <= keys; ++k) {
            split(order[k], f, SUBSEP)
            if (f[1] != batch) continue
            m = median(times[order[k]], n[order[k]])
            med[order[k]] = m
            one = batch SUBSEP f[2] SUBSEP 1
            up = (one in med) ? sprintf("%.2f", med[one] / m) : "-"
            share = (one in med) ? sprintf("%.2f", med[one] / m / working[order[k]]) : "-"
            ratio = "-"
            if (f[2] != "pcxtool") {
                count = 0; list = ""
                for (r = 1; r <= runs; ++r) {
                    ours = batch SUBSEP "pcxtool" SUBSEP f[3] SUBSEP r
                    theirs = batch SUBSEP f[2] SUBSEP f[3] SUBSEP r
                    if ((ours in perpage) && (theirs in perpage)) { list = list " " perpage[theirs] / perpage[ours]; ++count }
                }
                if (count > 0) ratio = sprintf("%.1fx", median(list, count))
            }
            printf "| %s | %s | %d | %d | %.2f | %.0f%% | %.0f | %s | %s | %s |\n", f[2], f[3], working[order[k]], pages[order[k]], m,
                100 * (hi[order[k]] - lo[order[k]]) / m, pages[order[k]] / m, up, share, ratio
        }
    }
}' "$work/times"

# ---- pcxtool's peak memory for the batch (one run each, outputs checked).
echo
echo "| pcxtool peak memory | N | maximum resident size | CPU s (user + system) |"
echo "|---|---|---|---|"
for jobs in 1 4 "$cores"; do
    rm -rf "$work/out" && mkdir "$work/out"
    peak=$(peak_kb "$tool" convert $(dcx_inputs "$files") --to "$work/out" --jobs "$jobs")
    check_a pcxtool
    echo "| (a) convert --to --jobs, $pages pages | $jobs | $((peak / 1024)) MiB | $(cat "$work/cpu") |"
done
rm -rf "$work/out" && mkdir "$work/out"
peak=$(peak_kb "$tool" convert $(cat "$work/lists/h01") "$work/out/h01.dcx")
check_b pcxtool 1
echo "| (b) one hundred into one DCX | 1 | $((peak / 1024)) MiB | $(cat "$work/cpu") |"
for peer in $peers; do
    rm -rf "$work/out" && mkdir "$work/out"
    case $peer in
    convert) peak=$(peak_kb "$im" "$work/dcx/fax0001.dcx" -depth 1 "$work/out/p-%d.png") ;;
    gm) peak=$(peak_kb gm convert "$work/dcx/fax0001.dcx" +adjoin -depth 1 "$work/out/p-%d.png") ;;
    esac
    echo "| (a) $peer, one process of eight pages | 1 | $((peak / 1024)) MiB | $(cat "$work/cpu") |"
done

# ---- The memory copy rate on as many threads.
echo
"$bandwidth" $jobs_list
rm -rf "$work"
