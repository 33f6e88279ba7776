#!/usr/bin/env bash
# tests/package/check_deb.sh BUILD_DIR
# Packs a Linux build as a .deb with CPack and checks it as a user of the
# package would: the package lists exactly the libraries, headers, CMake and
# pkg-config files and pcxtool, and no file names the source or build tree;
# unpacked into a scratch root with dpkg -x, the C host example (with the
# header and layout checks of the consumer project) builds against the
# unpacked files alone, once through CMake's find_package and once through
# pkg-config, and each build runs on a sample file; a program calling the
# module's exports links with pkg-config's flags for pcxfilter alone and
# runs; the packaged pcxtool has the run path $ORIGIN/../lib and, with no
# library path, finds the packaged kernel and module on its own; its manual
# page renders without warnings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
fail() { echo "check_deb: $*" >&2; exit 1; }
# shellcheck source=../../scripts/corpus.sh
. "$source_dir/scripts/corpus.sh"

corpus=$(corpus_dir "$build")
libdir=$(cache CMAKE_INSTALL_LIBDIR)
config=$(cache CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
scratch=$build/testtmp/package-deb
rm -rf "$scratch"
mkdir -p "$scratch"

(cd "$build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$scratch/cpack.log")
[ -f "$deb" ] || fail "no .deb named in $scratch/cpack.log"
version=$(dpkg-deb -f "$deb" Version)
major=${version%%.*}
echo "check_deb: $deb (version $version; depends: $(dpkg-deb -f "$deb" Depends))"

# Exactly these files (directories aside).
expected=(
  usr/bin/pcxtool usr/share/man/man1/pcxtool.1 usr/share/bash-completion/completions/pcxtool
  usr/include/pcxfilter/filter/host_records.h usr/include/pcxfilter/filter/pcx_format.h
  usr/include/pcxfilter/filter/pcxfilter.h
  usr/include/pcxfilter/filter/result_codes.h usr/include/pcxfilter/kernel/kernel_api.h
  usr/include/pcxfilter/kernel/kernel_call.h usr/include/pcxfilter/kernel/kernel_hooks.h
  usr/include/pcxfilter/refkernel/imgkernel.h
  "usr/$libdir/cmake/pcxfilter/pcxfilterConfig.cmake"
  "usr/$libdir/cmake/pcxfilter/pcxfilterConfigVersion.cmake"
  "usr/$libdir/cmake/pcxfilter/pcxfilterTargets.cmake"
  "usr/$libdir/cmake/pcxfilter/pcxfilterTargets-${config:-noconfig}.cmake"
  "usr/$libdir/pkgconfig/imgkernel.pc" "usr/$libdir/pkgconfig/pcxfilter.pc"
)
for name in pcxfilter imgkernel; do
  expected+=("usr/$libdir/lib$name.so" "usr/$libdir/lib$name.so.$major" "usr/$libdir/lib$name.so.$version")
done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$scratch/listed.txt"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected.txt"
diff -u "$scratch/expected.txt" "$scratch/listed.txt" >"$scratch/listing.diff" ||
  { cat "$scratch/listing.diff"; fail "the package's files differ from the expected ones (- expected, + packaged)"; }
echo "check_deb: ok: the package holds exactly the ${#expected[@]} expected files"

root=$scratch/root
dpkg -x "$deb" "$root"
if grep -rlF -e "$build" -e "$source_dir" "$root" >"$scratch/naming.txt"; then
  cat "$scratch/naming.txt"
  fail "packaged files name the source or build tree"
fi
echo "check_deb: ok: no packaged file names the source or build tree"

# pcxtool's outside libraries (libtiff, libjpeg and qpdf among them) are each
# a dependency of the package, by the Debian package that holds the library.
depends=$(dpkg-deb -f "$deb" Depends)
needed=$(objdump -p "$root/usr/bin/pcxtool" | awk '$1 == "NEEDED" { print $2 }')
triplet=$(gcc -print-multiarch)
for library in libtiff.so libjpeg.so libqpdf.so; do
  grep -q "^$library" <<<"$needed" || fail "pcxtool does not link $library"
done
for library in $needed; do
  case $library in libpcxfilter.so* | libimgkernel.so*) continue ;; esac
  holder=$(dpkg -S "*/$triplet/$library" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$holder" ] || fail "no Debian package holds $library, which pcxtool links"
  [[ ", $depends," == *", $holder "* || ", $depends," == *", $holder,"* ]] ||
    fail "the package does not depend on $holder, which holds $library (depends: $depends)"
done
echo "check_deb: ok: the package depends on the package of each library pcxtool links"

prefix=$root/usr
export LD_LIBRARY_PATH=$prefix/$libdir
run_host() {  # run_host HOST MODULE COPY
  cmake -DHOST="$1" -DMODULE="$2" -DCORPUS="$corpus" -DCOPY="$3" -P "$here/run_host.cmake"
}

# Through CMake: the consumer project, host included, finding the package
# only in the unpacked root.
cmake -S "$here/consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DRECORD_LAYOUT="$source_dir/filter/record_layout.h" \
  >"$scratch/cmake.log" 2>&1 && cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log"; fail "the consumer project does not build against the package"; }
module=$(cat "$scratch/cmake/host/pcxhost_module.txt")
[[ $module == "$prefix/"* ]] || fail "pcxfilter::pcxfilter is $module, not in the unpacked package"
run_host "$scratch/cmake/host/pcxhost" "$module" "$scratch/cmake-copy.pcx"

# Through pkg-config: only the package's .pc files, their prefix taken from
# where they lie.
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH
pc() { pkg-config --define-prefix "$@"; }
module=$(pc --variable=module pcxfilter)
[ "$module" = "$prefix/$libdir/libpcxfilter.so.$major" ] || fail "pkg-config names the module $module"
[ "$(pc --modversion pcxfilter imgkernel | sort -u)" = "$version" ] || fail "pkg-config versions differ"
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pc --cflags imgkernel) "$here/host/host.c" \
  $(pc --libs imgkernel) -o "$scratch/pkgconfig-host"
run_host "$scratch/pkgconfig-host" "$module" "$scratch/pkgconfig-copy.pcx"

# A program calling the module's exports directly, with pkg-config's flags
# for pcxfilter alone (the kernel library through its Requires).
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 -pedantic -Wall -Wextra -Werror $(pc --cflags pcxfilter) "$here/direct/direct_calls.c" \
  $(pc --libs pcxfilter) -o "$scratch/direct-calls"
"$scratch/direct-calls" "$scratch/direct.pcx" >"$scratch/direct.txt" ||
  { cat "$scratch/direct.txt"; fail "the program linked with pkg-config's flags for pcxfilter failed"; }
echo "check_deb: ok: $(cat "$scratch/direct.txt")"

# The packaged tool finds the packaged kernel through its run path and the
# packaged module in ../lib, unasked.
tool=$prefix/bin/pcxtool
runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
# shellcheck disable=SC2016 # $ORIGIN is the loader's, not the shell's
[ "$runpath" = '$ORIGIN/../lib' ] || fail "the packaged pcxtool's run path is '$runpath', not \$ORIGIN/../lib"
unset LD_LIBRARY_PATH PCXTOOL_MODULE
"$tool" info "$scratch/direct.pcx" >"$scratch/tool-own.txt" 2>&1 ||
  { cat "$scratch/tool-own.txt"; fail "the packaged pcxtool does not run on its own"; }
grep -q 'page 1 of 1: 5 x 3, 24 bits per pixel' "$scratch/tool-own.txt" ||
  { cat "$scratch/tool-own.txt"; fail "the packaged pcxtool's report"; }
echo "check_deb: ok: the packaged pcxtool runs with no library path (RUNPATH $runpath)"
if ! MANWIDTH=80 man -l --warnings "$prefix/share/man/man1/pcxtool.1" 2>"$scratch/man.txt" >/dev/null ||
  [ -s "$scratch/man.txt" ]; then
  cat "$scratch/man.txt"
  fail "the packaged manual page does not render cleanly"
fi
echo "check_deb: ok: the packaged manual page renders without warnings"
if corpus_present "$corpus" "check_deb: the packaged pcxtool"; then
  "$tool" info "$corpus/onyx_image/multipage.dcx" >"$scratch/tool.txt" 2>&1 ||
    { cat "$scratch/tool.txt"; fail "the packaged pcxtool failed"; }
  grep -q 'DCX file, 3 pages' "$scratch/tool.txt" || { cat "$scratch/tool.txt"; fail "pcxtool's report"; }
  echo "check_deb: ok: the packaged pcxtool reports the sample with the packaged module"
fi
