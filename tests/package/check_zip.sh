#!/usr/bin/env bash
# tests/package/check_zip.sh BUILD_DIR
# Packs the Win32 build as a .zip with CPack and checks it as a Windows host
# program's author would: one folder holding exactly the two DLLs under
# bin/, their import libraries (and the kernel's __stdcall one) under lib/,
# the headers under include/pcxfilter/, the CMake and pkg-config files; no
# file naming the source or build tree. Unpacked elsewhere, the C host
# example builds against the folder alone through CMake and through
# pkg-config with the MinGW compilers, and runs under Wine on a sample file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
fail() { echo "check_zip: $*" >&2; exit 1; }
# shellcheck source=../../scripts/corpus.sh
. "$source_dir/scripts/corpus.sh"

corpus=$(corpus_dir "$build")
config=$(cache CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
# The build's C compiler (set by the toolchain file, so not in the cache).
cc=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCCompiler.cmake | head -n 1)
scratch=$build/testtmp/package-zip
rm -rf "$scratch"
mkdir -p "$scratch"

(cd "$build" && cpack -G ZIP) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack failed"; }
zip=$(sed -n 's/^CPack: - package: \(.*\.zip\) generated\.$/\1/p' "$scratch/cpack.log")
[ -f "$zip" ] || fail "no .zip named in $scratch/cpack.log"
top=$(basename "$zip" .zip)
echo "check_zip: $zip"

expected=(
  bin/imgkernel.dll bin/pcxfilter.dll
  lib/libimgkernel.dll.a lib/libimgkernel_stdcall.a lib/libpcxfilter.dll.a
  include/pcxfilter/filter/host_records.h include/pcxfilter/filter/pcx_format.h
  include/pcxfilter/filter/pcxfilter.h
  include/pcxfilter/filter/result_codes.h include/pcxfilter/kernel/kernel_api.h
  include/pcxfilter/kernel/kernel_call.h include/pcxfilter/kernel/kernel_hooks.h
  include/pcxfilter/refkernel/imgkernel.h
  lib/cmake/pcxfilter/pcxfilterConfig.cmake lib/cmake/pcxfilter/pcxfilterConfigVersion.cmake
  lib/cmake/pcxfilter/pcxfilterTargets.cmake
  "lib/cmake/pcxfilter/pcxfilterTargets-${config:-noconfig}.cmake"
  lib/pkgconfig/imgkernel.pc lib/pkgconfig/pcxfilter.pc
)
cmake -E tar tf "$zip" | grep -v '/$' | sort >"$scratch/listed.txt"
printf "$top/%s\n" "${expected[@]}" | sort >"$scratch/expected.txt"
diff -u "$scratch/expected.txt" "$scratch/listed.txt" >"$scratch/listing.diff" ||
  { cat "$scratch/listing.diff"; fail "the zip's files differ from the expected ones (- expected, + zipped)"; }
echo "check_zip: ok: the zip holds exactly the ${#expected[@]} expected files in $top/"

# Unpacked somewhere else than where CPack made it.
(mkdir -p "$scratch/unpacked" && cd "$scratch/unpacked" && cmake -E tar xf "$zip")
prefix=$scratch/unpacked/$top
if grep -rlF -e "$build" -e "$source_dir" "$prefix" >"$scratch/naming.txt"; then
  cat "$scratch/naming.txt"
  fail "zipped files name the source or build tree"
fi
echo "check_zip: ok: no zipped file names the source or build tree"

export WINEPREFIX=$(cache PCX_WINEPREFIX) WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
export WINEPATH=$prefix/bin
run_host() {  # run_host HOST MODULE COPY
  cmake -DHOST="$1" -DMODULE="$2" -DCORPUS="$corpus" -DCOPY="$3" -DEMULATOR=wine \
    -P "$here/run_host.cmake"
}

cmake -S "$here/host" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_TOOLCHAIN_FILE="$(cache CMAKE_TOOLCHAIN_FILE)" -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" \
  >"$scratch/cmake.log" 2>&1 && cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log"; fail "the host example does not build against the zip"; }
module=$(cat "$scratch/cmake/pcxhost_module.txt")
[ "$module" = "$prefix/bin/pcxfilter.dll" ] || fail "pcxfilter::pcxfilter is $module"
run_host "$scratch/cmake/pcxhost.exe" "$module" "$scratch/cmake-copy.pcx"

# The .pc files find their prefix from where they lie, without --define-prefix.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH
module=$(pkg-config --variable=module pcxfilter)
[ "$(realpath "$module")" = "$prefix/bin/pcxfilter.dll" ] || fail "pkg-config names the module $module"
# shellcheck disable=SC2046 # the flags are words
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags imgkernel) "$here/host/host.c" \
  $(pkg-config --libs imgkernel) -o "$scratch/pkgconfig-host.exe"
run_host "$scratch/pkgconfig-host.exe" "$module" "$scratch/pkgconfig-copy.pcx"
