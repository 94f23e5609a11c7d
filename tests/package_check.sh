#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: the three .deb files that `cpack -G DEB` made in BUILD
# are installed into this system with dpkg -i, then the installed zex is run on the bundled
# sample and on the real archives, and examples/zexlist.c is built with pkg-config against the
# installed libzex-dev and run on the system's libzex.so.1; at the end the packages are removed
# with dpkg -r and must leave nothing behind. Needs root; it is meant for CI's own machine.
#
#   package_check.sh SOURCE BUILD
set -euo pipefail
source=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
corpus=$source/tests/corpus
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing packages needs root"
for tool in dpkg pkg-config cc; do command -v $tool >/dev/null || fail "no $tool on this machine"; done
for package in zex libzex1 libzex-dev; do
  ! dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q 'ok installed' ||
    fail "$package is already installed here; remove it first (dpkg -r $package)"
done
debs=()
for package in zex libzex1 libzex-dev; do
  deb=$(ls "$build"/${package}_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no ${package}_*.deb in $build (cpack -G DEB there first)"
  debs+=("$deb")
done

work=$(mktemp -d)
remove() { dpkg -r libzex-dev libzex1 zex > /dev/null 2>&1 || true; rm -rf "$work"; }
trap remove EXIT
dpkg -i "${debs[@]}" > "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i"; }

# What the packages put where, as dpkg knows it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for f in /usr/bin/zex /usr/share/man/man1/zex.1.gz /usr/share/doc/zex/copyright \
         /usr/lib/$multiarch/libzex.so.1 /usr/share/doc/libzex1/copyright \
         /usr/include/zex/zex.h /usr/lib/$multiarch/libzex.a /usr/lib/$multiarch/libzex.so \
         /usr/lib/$multiarch/pkgconfig/zex.pc /usr/lib/$multiarch/cmake/zex/zexConfig.cmake \
         /usr/share/man/man3/zex.3.gz /usr/share/man/man3/zex_decode.3.gz /usr/share/doc/libzex-dev/copyright; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ "$(dpkg -S /usr/bin/zex | cut -d: -f1)" = zex ] || fail "/usr/bin/zex does not belong to the package zex"
[ "$(dpkg -S /usr/lib/$multiarch/libzex.so.1 | cut -d: -f1)" = libzex1 ] || fail "libzex.so.1 is not libzex1's"
[ "$(dpkg -S /usr/include/zex/zex.h | cut -d: -f1)" = libzex-dev ] || fail "zex.h is not libzex-dev's"
zcat /usr/share/man/man1/zex.1.gz | head -n 1 | grep -q '^\.TH ZEX 1' || fail "zex.1.gz is not the manual page"
zcat /usr/share/man/man3/zex_decode.3.gz | head -n 1 | grep -q '^\.TH' || fail "zex_decode.3.gz does not lead to zex.3"
grep -q 'MIT License' /usr/share/doc/zex/copyright || fail "the copyright file does not hold the licence"
ldconfig -p | grep -Eq "libzex.so.1 .*=> (/usr)?/lib/$multiarch/libzex.so.1$" || fail "ldconfig does not know libzex.so.1"

# The installed program, from PATH: the sample tests clean and extracts its members; the real
# archives extract to the manifest's bytes.
cd "$work"
[ "$(command -v zex)" = /usr/bin/zex ] || fail "zex on PATH is $(command -v zex)"
zex -t "$source/samples/sample.zip" > sample.out || fail "zex -t sample.zip: status $?"
grep -q '^zex sample archive' sample.out || fail "zex -t sample.zip does not show the comment"
mkdir sample && (cd sample && zex -oq "$source/samples/sample.zip") || fail "zex -oq sample.zip: status $?"
[ "$(ls sample | wc -l)" -ge 4 ] || fail "the sample gave $(ls sample)"
"$source/tests/corpus_check.sh" "$corpus" zex

# The C example against the installed library: pkg-config alone (no -L, no rpath) must give a
# program that the system's loader runs with /usr/lib/<multiarch>/libzex.so.1.
[ "$(pkg-config --modversion zex)" = "$(sed -n 's/^#define ZEX_VERSION_STRING "\(.*\)"/\1/p' /usr/include/zex/zex.h)" ] ||
  fail "zex.pc gives version $(pkg-config --modversion zex)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o zexlist "$source/examples/zexlist.c" $(pkg-config --cflags --libs zex) ||
  fail "examples/zexlist.c does not build against the installed library"
ldd ./zexlist | grep -Eq "libzex.so.1 => (/usr)?/lib/$multiarch/libzex.so.1 " || fail "zexlist does not load the installed library"
for archive in sharpcompress__Zip.reduce1.zip sharpcompress__Zip.reduce4.zip sharpcompress__Zip.shrink.zip \
               zip2__implode.zip defacto2-server__PKZ110.ZIP; do
  rm -rf out && mkdir out
  ./zexlist "$corpus/$archive" out > list || fail "zexlist $archive: status $?"
  while IFS=$'\t' read -r _ _ name _ _ _ _ _ sha; do
    [ "$(sha256sum < "out/${name##*/}" | cut -d' ' -f1)" = "$sha" ] || fail "zexlist $archive: $name differs from the manifest"
  done < <(awk -F'\t' -v a="$archive" '$1 == a' "$corpus/MANIFEST.tsv")
done
echo "zexlist: the example built with pkg-config decodes the archives to the manifest's bytes"

# Removing the packages takes every file they brought.
cd /
dpkg -r libzex-dev libzex1 zex > "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -r"; }
for f in /usr/bin/zex /usr/lib/$multiarch/libzex.so.1 /usr/include/zex /usr/lib/$multiarch/pkgconfig/zex.pc; do
  [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done
echo "packages: zex, libzex1 and libzex-dev install, work and remove cleanly"
