#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zex.exe under Wine meets symbolic links that the Linux side made (Wine cannot make them itself):
# a link to a directory, which Wine shows as a reparse point, is "exists but is not a directory" at
# a level with -d (status 2); a link to a file, which Wine shows as a plain file, is found out all
# the same (it resolves elsewhere) and refused ("Can't create output", status 50).
# Nothing is written outside the working directory either way.
#
#   windows_links_check.sh WINE ZEX_EXE
set -euo pipefail
wine=$1 zex=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/work" "$root/outside"
echo "old" > "$root/outside/kept.txt"
# Two stored members, LVL/X.TXT and F.TXT, written by Python's zipfile.
python3 - "$root/links.zip" <<'PYTHON'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name in ("LVL/X.TXT", "F.TXT"):
        info = zipfile.ZipInfo(name, (1991, 6, 15, 14, 30, 20))
        info.create_system = 0
        archive.writestr(info, "new\n")
PYTHON
ln -s ../outside "$root/work/lvl"
ln -s ../outside/kept.txt "$root/work/f.txt"

status=0
(cd "$root/work" && "$wine" "$zex" -do ../links.zip > "$root/out" 2> "$root/err") || status=$?
errors=$(grep -v -e wine32 -e 'multiarch' -e 'dpkg --add-architecture' -e 'apt-get install' -e ':err:' "$root/err" || true)
[ "$status" -eq 50 ] || fail "status $status, not 50: $errors"
expected=$'lvl:  exists but is not a directory\nunable to process [lvl/x.txt]\nCan\'t create output: f.txt'
[ "$errors" = "$expected" ] || fail "standard error: $errors"
[ -L "$root/work/f.txt" ] || fail "the link f.txt is gone"
[ "$(ls "$root/outside")" = kept.txt ] || fail "written outside: $(ls "$root/outside")"
[ "$(cat "$root/outside/kept.txt")" = old ] || fail "the file behind the link was changed"
echo "links: zex.exe writes through no symbolic link, at a level or under a name"
