#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing every preset.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # the three builds
  build-essential cmake ninja-build pkg-config git file
  googletest libgtest-dev
  g++-multilib
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32:i386
  # sanitizer and fuzz builds, benchmarks
  clang libclang-rt-14-dev libfuzzer-14-dev libbenchmark-dev
  # the peers the benchmarks call in the process
  libavcodec-dev libavutil-dev libmagickcore-6.q16-dev
  # the command-line tool (strace fails its reads on purpose in a test), packaging
  libpng-dev zip dpkg-dev strace
  # the manual page's rendering check
  groff-base man-db
  # its TIFF and JPEG formats, and their own tools to cross-check them
  libtiff-dev libjpeg62-turbo-dev libtiff-tools libjpeg-turbo-progs
  # the tool's PDF writer (qpdf, libtiff's fax coder, zlib) and colour reduction
  libqpdf-dev zlib1g-dev libimagequant-dev
  # other programs' readers and writers, to cross-check our files
  imagemagick netpbm ffmpeg python3-pil graphicsmagick
  # and to check the PDF files the tool writes
  poppler-utils qpdf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
