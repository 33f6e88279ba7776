#!/bin/sh
# A fax archive to TIFF and to PDF: a DCX file of 1023 fax pages (1728 x 2200,
# 1 bit, 200 dpi; eight different pages of text-like lines, cycled) converted
# by `pcxtool convert fax.dcx fax.tiff` and `... fax.pdf`; each run's time
# and peak memory as /usr/bin/time -v reports them, and the output's size.
#
#   bench/fax-documents.sh [BUILD]      # BUILD: build/bench by default
set -eu
build=${1:-build/bench}
tool=$build/bin/pcxtool
work=${WORK:-$build/fax-documents}
if [ ! -x "$tool" ]; then
    echo "fax-documents.sh: $tool is missing (cmake --preset bench && cmake --build --preset bench)" >&2
    exit 2
fi
for program in /usr/bin/time python3; do
    command -v "$program" >/dev/null || { echo "fax-documents.sh: $program is missing" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work"
# Eight 1-bit grey PNG pages at 200 dpi (7874 pixels per metre) from fixed
# seeds: lines of words of black strokes on white.
python3 - "$work" <<'PYTHON'
import random, struct, sys, zlib
width, height = 1728, 2200
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for seed in range(8):
    rng = random.Random(seed)
    rows = [bytearray(width // 8) for _ in range(height)]
    for top in range(150, height - 150, 44):
        x = 120
        while x < width - 200:
            word = rng.randint(30, 160)
            # Letters of 8 to 12 pixels, each row of a letter inked or not.
            for left in range(x, x + word - 8, 11):
                for y in range(top, top + 22):
                    if rng.random() < 0.55:
                        for px in range(left, left + rng.randint(3, 9)):
                            rows[y][px >> 3] |= 0x80 >> (px & 7)
            x += word + rng.randint(12, 30)
    # PNG grey: 0 is black, so the set bits are inverted.
    raw = b"".join(b"\0" + bytes(255 - b for b in row) for row in rows)
    with open(f"{sys.argv[1]}/page{seed}.png", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)))
        out.write(chunk(b"pHYs", struct.pack(">IIB", 7874, 7874, 1)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))
PYTHON
set --
for i in $(seq 0 1022); do
    set -- "$@" "$work/page$((i % 8)).png"
done
"$tool" convert "$@" "$work/fax.dcx"
rm -f "$work"/page*.png
echo "input: $(stat -c %s "$work/fax.dcx") bytes, $("$tool" info "$work/fax.dcx" | head -n 1)"

for ending in tiff pdf; do
    /usr/bin/time -v "$tool" convert "$work/fax.dcx" "$work/fax.$ending" 2>"$work/time-$ending" ||
        { cat "$work/time-$ending" >&2; exit 1; }
    seconds=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time-$ending")
    peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time-$ending")
    echo "$ending: $seconds wall, peak $peak KiB resident, $(stat -c %s "$work/fax.$ending") bytes"
done
