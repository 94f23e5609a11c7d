#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zextra.exe extract under Wine meets symbolic links that the Linux side made (Wine cannot make
# them itself): a link to a directory, which Wine shows as a reparse point, at a level of a
# member's path; a link to a file, which Wine shows as a plain file but resolves elsewhere, under a
# member's name. Each member is skipped with the manual's words (status 1), with --overwrite always
# too, and nothing is written through either link.
#
#   zextra_links_check.sh ZEXTRA_EXE WINE_COMMAND...
set -euo pipefail
zextra=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/work/out" "$root/outside"
echo "old" > "$root/outside/kept.txt"
# Two stored members, LVL/X.TXT and F.TXT, made by Python's zipfile.
python3 - "$root/links.zip" <<'PYTHON'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name in ("LVL/X.TXT", "F.TXT", "NEW.TXT"):
        info = zipfile.ZipInfo(name, (1991, 6, 15, 14, 30, 20))
        info.create_system = 0
        archive.writestr(info, "new\n")
PYTHON
ln -s ../../outside "$root/work/out/lvl"
ln -s ../../outside/kept.txt "$root/work/out/f.txt"

expected=$'LVL/X.TXT: LVL is a link or not a directory, skipped\nF.TXT: a link is in the way, skipped\n'
for overwrite in never always; do
  status=0
  rm -f "$root/work/out/NEW.TXT"
  (cd "$root/work" && "$@" "$zextra" extract --overwrite "$overwrite" -d out ../links.zip > "$root/out" 2> "$root/err") ||
    status=$?
  [ "$status" -eq 1 ] || fail "--overwrite $overwrite: status $status, not 1: $(cat "$root/out" "$root/err")"
  [ "$(cat "$root/out")" = "${expected}NEW.TXT: extracted"$'\n'"../links.zip: 1 extracted, 2 skipped, 0 failed" ] ||
    fail "--overwrite $overwrite: standard output: $(cat "$root/out")"
  [ "$(cat "$root/work/out/NEW.TXT")" = new ] || fail "--overwrite $overwrite: NEW.TXT was not written"
done
[ -L "$root/work/out/lvl" ] && [ -L "$root/work/out/f.txt" ] || fail "a link is gone"
[ "$(ls "$root/outside")" = kept.txt ] || fail "written outside: $(ls "$root/outside")"
[ "$(cat "$root/outside/kept.txt")" = old ] || fail "the file behind the link was changed"
echo "links: zextra.exe writes through no symbolic link, at a level or under a name"
