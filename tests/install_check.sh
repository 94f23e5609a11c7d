#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed library as a client sees it. Run by CTest, one step per test:
#
#   install_check.sh install    SOURCE BUILD PREFIX   cmake --install into a fresh PREFIX, and check what it holds
#   install_check.sh pkg-config SOURCE BUILD PREFIX   build examples/zexlist.c with pkg-config, run it on the corpus
#   install_check.sh cmake      SOURCE BUILD PREFIX   the same through find_package(zex), shared and static
#   install_check.sh abi        SOURCE BUILD PREFIX   programs built against libzex 1.0 and 1.1 run on the installed library
#   install_check.sh readme     SOURCE BUILD PREFIX   the README's set-up commands in a fresh copy, then cmake --install
#
# Outputs are checked against tests/corpus/MANIFEST.tsv. A step whose tool is missing is skipped
# (status 77).
set -euo pipefail
mode=$1 source=$2 build=$3 prefix=$4
corpus=$source/tests/corpus
work=$prefix.$mode
fail() { echo "FAIL: $*" >&2; exit 1; }
# The functions of libzex 1.0, whose symbols keep the version ZEX_1.0.
abi_1_0="zex_decoder_size zex_decoder_new zex_decoder_free zex_decode zex_decode_buffer zex_code_text zex_version"
# The functions a header declares.
functions_of() { sed -n 's/^ZEX_API [^(]*[ *]\(zex_[a-z_0-9]*\)(.*/\1/p' "$1"; }
need() { command -v "$1" >/dev/null 2>&1 || { echo "skipped: no $1 on this machine"; exit 77; }; }

# The installed library directory (lib or lib/<multiarch>, as GNUInstallDirs chose).
libdir() { dirname "$(find "$prefix" -name 'libzex.so.1' | head -n 1)"; }

# Runs a zexlist binary on corpus archives and checks each listing line and each extracted file
# against the manifest: method, size, CRC-32 and name on the line, SHA-256 of the file. The
# method names are those of the example as it was shipped: "own" for the 1.0 and 1.1 programs'
# table of their own, "library" for the library's names (zex.3), which the example prints since
# 1.2.
check_zexlist() {
  local binary=$1 naming=${2:-library} out=$work/out-$(basename "$1")
  local names=(Stored Shrunk Reduced1 Reduced2 Reduced3 Reduced4 Imploded) other=Tokenized
  [ "$naming" = library ] || { names=(Stored Shrunk Reduce1 Reduce2 Reduce3 Reduce4 Imploded); other=other; }
  for archive in sharpcompress__Zip.reduce1.zip sharpcompress__Zip.reduce4.zip zip2__implode.zip \
                 defacto2-server__PKZ110.ZIP; do
    rm -rf "$out" && mkdir -p "$out"
    "$binary" "$corpus/$archive" "$out" > "$out.list" || fail "$binary $archive: status $?"
    awk -F'\t' -v a="$archive" '$1 == a' "$corpus/MANIFEST.tsv" > "$out.expected"
    [ "$(wc -l < "$out.list")" -eq "$(wc -l < "$out.expected")" ] || fail "$archive: not one line per member"
    while IFS=$'\t' read -r _ index name method _ _ size crc sha; do
      line=$(sed -n "$((index + 1))p" "$out.list")
      read -r l_method _ l_size l_crc _ <<< "$line"
      [ "$l_method $l_size $l_crc" = "${names[$method]} $size $crc" ] || fail "$archive: line '$line' for $name"
      [ "${line##* }" = "$name" ] || fail "$archive: line '$line' does not end with $name"
      [ "$(sha256sum < "$out/$name" | cut -d' ' -f1)" = "$sha" ] || fail "$archive: $name differs from the manifest"
    done < "$out.expected"
  done
  # A member in another method is listed as such, and the status tells of it.
  local status=0
  "$binary" "$corpus/commons-compress__moby.zip" > "$out.list" || status=$?
  [ "$status" -eq 1 ] || fail "commons-compress__moby.zip (method 7): status $status, not 1"
  grep -q "^$other .* README\$" "$out.list" || fail "commons-compress__moby.zip: $(cat "$out.list")"
}

case $mode in
install)
  rm -rf "$prefix" "$prefix".*
  cmake --install "$build" --prefix "$prefix" > /dev/null
  lib=$(libdir)
  [ -n "$lib" ] || fail "no libzex.so.1 under $prefix"
  for f in "$lib/libzex.a" "$lib/libzex.so" "$lib/pkgconfig/zex.pc" "$lib/cmake/zex/zexConfig.cmake" \
           "$lib/cmake/zex/zexConfigVersion.cmake" "$lib/cmake/zex/zexTargets.cmake" \
           "$prefix/include/zex/zex.h" "$prefix/share/man/man3/zex.3" "$prefix/share/man/man3/zex_decode.3"; do
    [ -e "$f" ] || fail "$f is not installed"
  done
  # A manual page for every function of the header (and the two macros that stand for functions).
  for page in $(functions_of "$source/include/zex/zex.h") \
              zex_check_version zex_decoder_init; do
    [ "$(cat "$prefix/share/man/man3/$page.3" 2>/dev/null)" = ".so man3/zex.3" ] || fail "no manual page for $page"
  done
  [ "$(readlink -f "$lib/libzex.so")" = "$(readlink -f "$lib/libzex.so.1")" ] || fail "libzex.so does not lead to libzex.so.1"
  if command -v readelf >/dev/null 2>&1; then
    readelf -d "$lib/libzex.so.1" | grep -q 'SONAME.*\[libzex\.so\.1\]' || fail "the SONAME is not libzex.so.1"
    # The shared library exports the functions of the header and nothing of its insides, each
    # with the version that brought it: 1.0's seven at ZEX_1.0, the rest of 1.1's header (kept in
    # tests/abi/1.1) at ZEX_1.1, every later one at ZEX_1.2.
    exported=$(readelf --dyn-syms -W "$lib/libzex.so.1" | awk '$7 != "UND" && $7 != "ABS" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "NOTYPE" {print $8}' | sort)
    abi_1_1=$(functions_of "$source/tests/abi/1.1/zex/zex.h" | tr '\n' ' ')
    expected=$(functions_of "$source/include/zex/zex.h" |
      awk -v old=" $abi_1_0 " -v one=" $abi_1_1 " \
        '{print $1 "@@ZEX_" (index(old, " " $1 " ") ? "1.0" : index(one, " " $1 " ") ? "1.1" : "1.2")}' | sort)
    [ -n "$expected" ] || fail "no functions found in zex.h"
    [ "$exported" = "$expected" ] || fail "libzex.so.1 exports: $(echo $exported) (expected: $(echo $expected))"
  fi
  # The static library defines nothing but the C interface where the toolchain lets it hide the
  # rest (GNU binutils on Linux).
  if command -v nm >/dev/null 2>&1 && [ "$(uname -s)" = Linux ]; then
    others=$(nm -g --defined-only "$lib/libzex.a" | awk 'NF == 3 && $3 !~ /^zex_/ {print $3}')
    [ -z "$others" ] || fail "libzex.a defines more than zex_*: $(echo $others | head -c 400)"
  fi
  echo "installed into $prefix"
  ;;
pkg-config)
  need pkg-config
  need cc
  mkdir -p "$work"
  export PKG_CONFIG_PATH=$(libdir)/pkgconfig
  [ "$(pkg-config --modversion zex)" = "$(sed -n 's/^#define ZEX_VERSION_STRING "\(.*\)"/\1/p' "$source/include/zex/zex.h")" ] ||
    fail "zex.pc gives version $(pkg-config --modversion zex)"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/zexlist" "$source/examples/zexlist.c" \
    $(pkg-config --cflags --libs zex) -Wl,-rpath,"$(pkg-config --variable=libdir zex)"
  check_zexlist "$work/zexlist"
  # A static link is told to take the functions as they are, not from a DLL (ZEX_API); a shared
  # one is not.
  case " $(pkg-config --static --cflags zex) " in *" -DZEX_STATIC "*) ;; *) fail "pkg-config --static --cflags zex lacks -DZEX_STATIC";; esac
  case " $(pkg-config --cflags zex) " in *" -DZEX_STATIC "*) fail "pkg-config --cflags zex gives -DZEX_STATIC";; esac
  # The static library links into a C program with nothing more than the C library.
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/zexlist_static" "$source/examples/zexlist.c" $(pkg-config --static --cflags zex) \
    -L"$(pkg-config --variable=libdir zex)" -Wl,-Bstatic $(pkg-config --static --libs-only-l zex) -Wl,-Bdynamic
  check_zexlist "$work/zexlist_static"
  ;;
cmake)
  need cc
  mkdir -p "$work/project"
  cat > "$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(zexclient C)
find_package(zex 1.0 REQUIRED)
add_executable(zexlist $source/examples/zexlist.c)
target_link_libraries(zexlist PRIVATE zex::zex)
add_executable(zexlist_static $source/examples/zexlist.c)
target_link_libraries(zexlist_static PRIVATE zex::zex_static)
target_compile_options(zexlist PRIVATE -Wall -Wextra -Werror)
EOF
  cmake -S "$work/project" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/configure.log" ||
    { cat "$work/configure.log"; fail "find_package(zex) did not configure"; }
  cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the client did not build"; }
  check_zexlist "$work/build/zexlist"
  check_zexlist "$work/build/zexlist_static"
  # The static client carries the library inside; the shared one loads the installed libzex.so.1.
  if command -v readelf >/dev/null 2>&1; then
    readelf -d "$work/build/zexlist" | grep -q 'NEEDED.*\[libzex\.so\.1\]' || fail "zexlist does not load libzex.so.1"
    ! readelf -d "$work/build/zexlist_static" | grep -q 'libzex' || fail "zexlist_static loads libzex"
  fi
  ;;
abi)
  need cc
  mkdir -p "$work/stub"
  # The 1.0 program (tests/abi/) linked as it was against 1.0, whose symbols had no versions.
  cc -std=c99 -shared -fPIC -o "$work/stub/libzex.so.1" -Wl,-soname,libzex.so.1 -I"$source/tests/abi" \
    "$source/tests/abi/libzex-1.0-stub.c"
  ln -sf libzex.so.1 "$work/stub/libzex.so"
  cc -std=c99 -Wall -Wextra -Werror -o "$work/zexlist-1.0" -I"$source/tests/abi" "$source/tests/abi/zexlist-1.0.c" \
    -L"$work/stub" -lzex
  if command -v readelf >/dev/null 2>&1; then
    ! readelf --dyn-syms -W "$work/zexlist-1.0" | grep -q 'zex_.*@ZEX_' || fail "the 1.0 program's references carry versions"
  fi
  # ... run on the installed 1.1 library: the same lines and files as the manifest says.
  LD_LIBRARY_PATH=$(libdir) check_zexlist "$work/zexlist-1.0" own
  [ "$(LD_LIBRARY_PATH=$(libdir) ldd "$work/zexlist-1.0" | awk '/libzex/ {print $3}')" = "$(libdir)/libzex.so.1" ] ||
    fail "the 1.0 program did not load the installed library"
  # The same program built against the installed library binds 1.0's functions at ZEX_1.0.
  cc -std=c99 -Wall -Wextra -Werror -o "$work/zexlist-1.0-relinked" -I"$source/tests/abi" \
    "$source/tests/abi/zexlist-1.0.c" -L"$(libdir)" -lzex -Wl,-rpath,"$(libdir)"
  if command -v readelf >/dev/null 2>&1; then
    versions=$(readelf --dyn-syms -W "$work/zexlist-1.0-relinked" | awk '$7 == "UND" && $8 ~ /^zex_/ {print $8}' | sed 's/ (.*//' | sort -u)
    for symbol in $versions; do
      case $symbol in *@ZEX_1.0) ;; *) fail "the 1.0 program binds $symbol" ;; esac
    done
    [ -n "$versions" ] || fail "the 1.0 program binds no zex_ function"
  fi
  check_zexlist "$work/zexlist-1.0-relinked" own
  # The 1.1 program (the example as 1.1 shipped it, with 1.1's header, both in tests/abi) built
  # against the installed library binds only functions of 1.0 and 1.1, at their versions, and
  # lists and extracts as it did on 1.1.
  cc -std=c99 -Wall -Wextra -Werror -o "$work/zexlist-1.1" -I"$source/tests/abi/1.1" "$source/tests/abi/zexlist-1.1.c" \
    -L"$(libdir)" -lzex -Wl,-rpath,"$(libdir)"
  if command -v readelf >/dev/null 2>&1; then
    versions=$(readelf --dyn-syms -W "$work/zexlist-1.1" | awk '$7 == "UND" && $8 ~ /^zex_/ {print $8}' | sed 's/ (.*//' | sort -u)
    for symbol in $versions; do
      case $symbol in *@ZEX_1.0 | *@ZEX_1.1) ;; *) fail "the 1.1 program binds $symbol" ;; esac
    done
    echo "$versions" | grep -q '@ZEX_1.1$' || fail "the 1.1 program binds no function of 1.1: $versions"
  fi
  check_zexlist "$work/zexlist-1.1" own
  ;;
readme)
  # The README's two set-up commands, pasted in order into a shell at the top of a fresh copy of
  # the tree: the first (taken from the README itself) builds the target zex and extracts the
  # sample into out/, and must leave the shell where the second, tools/test-all, is found. Then
  # cmake --install must find the libraries too.
  rm -rf "$work" && mkdir -p "$work"
  tree=$work/tree
  mkdir -p "$tree"
  (cd "$source" && git ls-files -z 2>/dev/null | xargs -0 cp --parents -t "$tree" 2>/dev/null) ||
    cp -r "$source/." "$tree"
  rm -rf "$tree"/build* "$tree/out"
  commands=$(awk '/^## Set-up/{s=1; next} /^## /{s=0} s && /^    /{sub(/^    /, ""); print}' "$source/README.md")
  [ "$(wc -l <<< "$commands")" -eq 2 ] || fail "the README's set-up section does not give two commands: $commands"
  first=$(head -n 1 <<< "$commands") second=$(tail -n 1 <<< "$commands")
  # ZEX_JOBS, when given, stands for the machine's core count (a shared machine's share of it).
  [ -z "${ZEX_JOBS:-}" ] || first=${first//\$(nproc)/$ZEX_JOBS}
  [ "$second" = tools/test-all ] || fail "the README's second set-up command is '$second'"
  (cd "$tree" && bash -c "$first || exit 1; test -x ${second%% *}") > "$work/log" 2>&1 ||
    { cat "$work/log"; fail "the README's first command failed, or left the shell where '$second' is not found"; }
  [ -n "$(ls "$tree/out")" ] || fail "the README's first command extracted nothing into out/"
  cmake --install "$tree/build" --prefix "$work/prefix" >> "$work/log" 2>&1 || { cat "$work/log"; fail "cmake --install failed"; }
  for f in bin/zex include/zex/zex.h share/man/man1/zex.1 share/man/man3/zex.3; do
    [ -e "$work/prefix/$f" ] || fail "$f is not installed"
  done
  [ -n "$(find "$work/prefix" -name libzex.so.1)" ] && [ -n "$(find "$work/prefix" -name libzex.a)" ] ||
    fail "the libraries are not installed"
  ;;
*)
  fail "unknown step $mode"
  ;;
esac
