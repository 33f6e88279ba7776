#!/usr/bin/env bash
# Builds pcxtool and shows it at work on sample images this script writes:
# a three-page DCX file from PNGs at 1, 8 and 24 bits per pixel, its page
# information, a page inserted and one deleted, and every page extracted
# back to PNG. Everything goes to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux --target pcxtool pcxfilter >/dev/null

tool=build/linux/bin/pcxtool
out=build/demo
rm -rf "$out"
mkdir -p "$out"

# Three sample images: a two-colour page (1 bit), a palette photo-like
# gradient (8 bits) and a true-colour image (24 bits).
/usr/bin/python3 - "$out" <<'PY'
import sys
from PIL import Image
out = sys.argv[1]
w, h = 320, 200
fax = Image.new("1", (w, h), 1)
for y in range(h):
    for x in range(w):
        if (x // 16 + y // 16) % 2 == 0 and 20 < x < 300 and 20 < y < 180:
            fax.putpixel((x, y), 0)
fax.save(f"{out}/fax.png", dpi=(200, 200))
grey = Image.new("P", (w, h))
grey.putpalette([c for i in range(256) for c in (i, (i * 3) % 256, 255 - i)])
grey.putdata([(x + y) % 256 for y in range(h) for x in range(w)])
grey.save(f"{out}/palette.png", dpi=(96, 96))
rgb = Image.new("RGB", (w, h))
rgb.putdata([(x * 255 // w, y * 255 // h, 128) for y in range(h) for x in range(w)])
rgb.save(f"{out}/rgb.png", dpi=(300, 300))
PY

run() { echo "\$ pcxtool $*"; "$tool" "$@"; }

run add "$out/pages.dcx" "$out/fax.png"
run add "$out/pages.dcx" "$out/palette.png"
run add "$out/pages.dcx" "$out/rgb.png"
run info "$out/pages.dcx"
run add "$out/pages.dcx" "$out/rgb.png" --page 2 --insert
run info "$out/pages.dcx" --json
run delete "$out/pages.dcx" --page 2
run extract "$out/pages.dcx" "$out/page-%d.png" --all
ls -l "$out"/page-*.png
