#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them, tried in a throwaway root that leaves this system as it
# was: an overlay over / whose changes go to a scratch directory, entered with chroot, so that the
# packages' dpkg -i and dpkg -r run on a copy of this system's dpkg database and files and never on
# the system itself. In that root the three .deb files that `cpack -G DEB` made in BUILD are
# installed with dpkg -i, the installed zex is run on the bundled sample and on the real archives,
# zex.pc is read with pkg-config (clean paths; --static names libzex.a), examples/zexlist.c is
# built with it from the examples libzex-dev ships and run on the root's libzex.so.1, and at the
# end the packages are removed with dpkg -r and must leave nothing behind. Needs root (to mount
# and chroot); it is meant for CI's own machine. Afterwards this system's dpkg must know no zex
# package in any state.
#
#   package_check.sh SOURCE BUILD
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
packages=(zex libzex1 libzex-dev)
# What this system's dpkg knows of zex's packages, in any state (installed, removed with its
# configuration left, half-installed...); nothing when it knows none.
known_here() { dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null | awk '$2 != "un"' || true; }

if [ "${1:-}" != --inside ]; then
  source=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
  [ "$(id -u)" -eq 0 ] || fail "mounting the throwaway root needs root"
  [ -z "$(known_here)" ] || fail "this system's dpkg already knows zex packages: $(known_here | tr '\n' ' ')(dpkg --purge them first)"
  scratch=$(mktemp -d)
  root=$scratch/root
  mkdir -p "$root" "$scratch/upper" "$scratch/work"
  unmount() {
    for m in "$root/zex-build" "$root/zex-src" "$root/proc" "$root/dev" "$root"; do
      mountpoint -q "$m" 2>/dev/null && umount -l "$m"
    done
    rm -rf "$scratch"
  }
  trap unmount EXIT
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root" ||
    fail "cannot mount an overlay over / (the throwaway root)"
  mount --bind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mkdir -p "$root/zex-src" "$root/zex-build"
  mount --bind "$source" "$root/zex-src"
  mount --bind "$build" "$root/zex-build"
  status=0
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    bash /zex-src/tests/package_check.sh --inside /zex-src /zex-build || status=$?
  unmount
  trap - EXIT
  [ -z "$(known_here)" ] || fail "the check changed this system's dpkg: $(known_here | tr '\n' ' ')"
  [ ! -e /usr/bin/zex ] && [ ! -e /usr/include/zex ] || fail "the check left zex's files on this system"
  [ $status -eq 0 ] || exit $status
  echo "packages: tried in a throwaway root; this system's dpkg knows no zex package"
  exit 0
fi

# Inside the throwaway root.
source=$2 build=$3
corpus=$source/tests/corpus
for tool in dpkg pkg-config cc; do command -v $tool >/dev/null || fail "no $tool on this machine"; done
debs=()
for package in zex libzex1 libzex-dev; do
  deb=$(ls "$build"/${package}_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no ${package}_*.deb in $build (cpack -G DEB there first)"
  debs+=("$deb")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -i "${debs[@]}" > "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i"; }

# What the packages put where, as dpkg knows it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for f in /usr/bin/zex /usr/share/man/man1/zex.1.gz /usr/share/doc/zex/copyright /usr/bin/zextra /usr/share/man/man1/zextra.1.gz \
         /usr/lib/$multiarch/libzex.so.1 /usr/share/doc/libzex1/copyright \
         /usr/include/zex/zex.h /usr/lib/$multiarch/libzex.a /usr/lib/$multiarch/libzex.so \
         /usr/lib/$multiarch/pkgconfig/zex.pc /usr/lib/$multiarch/cmake/zex/zexConfig.cmake \
         /usr/share/man/man3/zex.3.gz /usr/share/man/man3/zex_decode.3.gz /usr/share/doc/libzex-dev/copyright; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ "$(dpkg -S /usr/bin/zex | cut -d: -f1)" = zex ] || fail "/usr/bin/zex does not belong to the package zex"
[ "$(dpkg -S /usr/bin/zextra | cut -d: -f1)" = zex ] || fail "/usr/bin/zextra does not belong to the package zex"
[ "$(dpkg -S /usr/lib/$multiarch/libzex.so.1 | cut -d: -f1)" = libzex1 ] || fail "libzex.so.1 is not libzex1's"
[ "$(dpkg -S /usr/include/zex/zex.h | cut -d: -f1)" = libzex-dev ] || fail "zex.h is not libzex-dev's"
# A page's first line. sed reads the page to its end: a reader that stopped after one line would
# leave zcat writing into a closed pipe, which fails the pipeline now and then under pipefail.
first_line() { zcat "$1" | sed -n 1p; }
[[ $(first_line /usr/share/man/man1/zex.1.gz) == '.TH ZEX 1'* ]] || fail "zex.1.gz is not the manual page"
[[ $(first_line /usr/share/man/man3/zex_decode.3.gz) == '.TH ZEX 3'* ]] || fail "zex_decode.3.gz does not lead to zex.3"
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
# zextra from PATH, beside it: the sample tests sound (status 0) with the summary its manual gives.
[ "$(command -v zextra)" = /usr/bin/zextra ] || fail "zextra on PATH is $(command -v zextra)"
zcat /usr/share/man/man1/zextra.1.gz > zextra.1 && grep -q '^\.TH ZEXTRA 1' zextra.1 || fail "zextra.1.gz is not the manual page"
zextra test "$source/samples/sample.zip" > zextra.out || fail "zextra test sample.zip: status $?"
grep -qx "$source/samples/sample.zip: 4 members: 4 ok, 0 failed, 0 skipped" zextra.out ||
  fail "zextra test sample.zip said: $(cat zextra.out)"

# The C example against the installed library: pkg-config alone (no -L, no rpath) must give a
# program that the system's loader runs with /usr/lib/<multiarch>/libzex.so.1.
[ "$(pkg-config --modversion zex)" = "$(sed -n 's/^#define ZEX_VERSION_STRING "\(.*\)"/\1/p' /usr/include/zex/zex.h)" ] ||
  fail "zex.pc gives version $(pkg-config --modversion zex)"
# The paths are clean (no "/../"); /usr/include is the compiler's own, so no -I at all. pkg-config
# cannot make --static take the archive instead of -lzex, so zex.pc names it in the variable
# staticlib, and a program linked with that needs no libzex.so at run time.
words() { echo $*; }
for query in "--cflags" "--libs" "--static --libs" "--static --cflags" "--variable=staticlib"; do
  # shellcheck disable=SC2086
  flags=$(pkg-config $query zex)
  case $flags in *..*) fail "pkg-config $query zex gives $flags" ;; esac
done
[ "$(words $(pkg-config --cflags zex))" = "" ] || fail "pkg-config --cflags zex gives '$(pkg-config --cflags zex)'"
[ "$(words $(pkg-config --libs zex))" = "-lzex" ] || fail "pkg-config --libs zex gives '$(pkg-config --libs zex)'"
[ "$(pkg-config --variable=staticlib zex)" = "/usr/lib/$multiarch/libzex.a" ] ||
  fail "pkg-config --variable=staticlib zex gives '$(pkg-config --variable=staticlib zex)'"
# The examples that zex.3 points to come with libzex-dev, and build as they are.
examples=/usr/share/doc/libzex-dev/examples
[ "$(dpkg -S $examples/zexlist.c | cut -d: -f1)" = libzex-dev ] || fail "$examples/zexlist.c is not libzex-dev's"
cmp -s $examples/zexlist.c "$source/examples/zexlist.c" || fail "$examples/zexlist.c is not examples/zexlist.c"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o zexlist-static $examples/zexlist.c $(pkg-config --static --cflags zex) \
  "$(pkg-config --variable=staticlib zex)" || fail "the example does not link with the static library"
! ldd ./zexlist-static | grep -q libzex || fail "zexlist-static still loads libzex.so"
./zexlist-static "$corpus/zip2__implode.zip" > /dev/null || fail "zexlist-static: status $?"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o zexlist $examples/zexlist.c $(pkg-config --cflags --libs zex) ||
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
dpkg --purge libzex-dev libzex1 zex > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
[ -z "$(known_here)" ] || fail "after dpkg --purge the root's dpkg still knows: $(known_here | tr '\n' ' ')"
for f in /usr/bin/zex /usr/lib/$multiarch/libzex.so.1 /usr/include/zex /usr/lib/$multiarch/pkgconfig/zex.pc; do
  [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done
echo "packages: zex, libzex1 and libzex-dev install, work and remove cleanly"
