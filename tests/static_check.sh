#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static program (-DZEX_STATIC=ON) is one file that needs nothing else: it needs no shared
# library and names no program interpreter (it is static-PIE where the toolchain makes one), and
# it decodes real archives inside an otherwise empty root directory, where there is no C library,
# no libstdc++ and no loader at all.
#
#   static_check.sh SOURCE ZEX
#
# The empty root needs chroot: as root, or through a user namespace (unshare -r) where the
# kernel allows one; without either, that part is skipped and says so.
set -euo pipefail
source=$(cd "$1" && pwd) zex=$2
corpus=$source/tests/corpus
fail() { echo "FAIL: $*" >&2; exit 1; }

# A static-PIE program keeps a dynamic section for its own relocation, but needs no library.
! readelf -d "$zex" 2>&1 | grep -q '(NEEDED)' || fail "$zex needs shared libraries: $(readelf -d "$zex" | grep NEEDED)"
! readelf -l "$zex" | grep -q 'INTERP' || fail "$zex names a program interpreter"
if readelf -h "$zex" | grep -q 'Type:.*DYN'; then
  readelf -d "$zex" | grep -q 'FLAGS_1.*PIE' || fail "$zex is a shared object, not a program"
  echo "static: $zex is static-PIE: no library needed, no interpreter, loaded at a random address"
else
  echo "static: $zex needs no library and no interpreter (not position-independent)"
fi

if [ "$(id -u)" -eq 0 ]; then
  jail=(chroot)
elif unshare -r true 2>/dev/null; then
  jail=(unshare -r chroot)
else
  echo "static: the empty root is skipped: no root and no user namespace here"
  exit 0
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp "$zex" "$root/zex"
archives=(sharpcompress__Zip.shrink.zip sharpcompress__Zip.reduce1.zip sharpcompress__Zip.reduce2.zip
          sharpcompress__Zip.reduce3.zip sharpcompress__Zip.reduce4.zip sharpcompress__Zip.implode.zip
          defacto2-server__PKZ110.ZIP)
for archive in "${archives[@]}"; do cp "$corpus/$archive" "$root/"; done
cp "$source/samples/sample.zip" "$root/"
[ "$(find "$root" -name '*.so*' | wc -l)" -eq 0 ] || fail "the empty root holds a shared library"

"${jail[@]}" "$root" /zex -t /sample.zip > "$root.out" || fail "zex -t sample.zip in the empty root: status $?"
grep -q '^zex sample archive' "$root.out" || fail "zex -t sample.zip in the empty root: $(cat "$root.out")"
rm -f "$root.out"
count=0
for archive in "${archives[@]}"; do
  "${jail[@]}" "$root" /zex -doqU "/$archive" || fail "zex -doqU $archive in the empty root: status $?"
  while IFS=$'\t' read -r _ _ name _ _ _ _ _ sha; do
    file=$root/$(sed -e 's/\\x[0-9a-f][0-9a-f]//g' <<< "$name")
    [ "$(sha256sum < "$file" | cut -d' ' -f1)" = "$sha" ] || fail "$archive: $name differs from the manifest"
    count=$((count + 1))
  done < <(awk -F'\t' -v a="$archive" '$1 == a' "$corpus/MANIFEST.tsv")
done
echo "static: in a root that holds nothing but zex and the archives, $count members match the manifest"
