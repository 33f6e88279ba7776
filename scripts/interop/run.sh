#!/usr/bin/env bash
# Runs the interoperability matrix of pcxtool against ImageMagick,
# GraphicsMagick, netpbm, Pillow and FFmpeg, and the sample files of other
# writers.
#   scripts/interop/run.sh [PCXTOOL] [-- options of interop.py]
# PCXTOOL defaults to build/linux/bin/pcxtool. Exits non-zero on any
# unexpected difference.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tool="$root/build/linux/bin/pcxtool"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  tool=$1
  shift
fi
[ "${1:-}" = "--" ] && shift
if [ ! -x "$tool" ]; then
  echo "interop: no pcxtool at $tool (build the linux preset first)" >&2
  exit 2
fi
# The sample files the build of that pcxtool was configured with (options
# given after -- come later and win).
# shellcheck source=../corpus.sh
. "$here/../corpus.sh"
corpus=$(corpus_dir "$(dirname "$(dirname "$tool")")")
# Debian's python3 holds python3-pil; another python3 earlier on PATH may not.
python=/usr/bin/python3
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "interop: $python lacks Pillow (apt-get install python3-pil)" >&2
  exit 2
fi
exec "$python" "$here/interop.py" --tool "$tool" ${corpus:+--corpus "$corpus"} "$@"
