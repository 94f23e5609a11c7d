#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zex.exe -d under Wine while a Linux process exchanges the directory level "a" with a symbolic link
# to a directory outside, over and over (renameat2 with RENAME_EXCHANGE, so that the name is always
# one or the other). Wine does not keep another process from renaming a directory that zex holds
# open, so only entering each level through the handle of the one before it keeps the members in.
# Nothing may land outside, in any run; the members that do land are whole; a member that meets
# the link is refused (status 2 or 50), never written through it.
#
#   link_race_check.sh ZEX_EXE WINE_COMMAND...
#
# The runs are bounded: three, each of one archive of 1500 members (a few seconds under Wine).
set -euo pipefail
zex=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(mktemp -d)
swapper_pid=
cleanup() {
  [ -z "$swapper_pid" ] || kill "$swapper_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
members=1500
python3 - "$root/race.zip" "$members" <<'PYTHON'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for i in range(int(sys.argv[2])):
        info = zipfile.ZipInfo("A/B/F%d" % i, (1991, 6, 15, 14, 30, 20))
        info.create_system = 0
        archive.writestr(info, "data\n")
PYTHON
# The swapper counts its exchanges into the file it is given, and on SIGTERM leaves "a" the
# directory again, so that the tree is looked at (and removed) without following the link.
cat > "$root/swapper.py" <<'PYTHON'
import ctypes, os, signal, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
a, link, count = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2]), sys.argv[3]
stopped = False
def stop(*_):
    global stopped
    stopped = True
signal.signal(signal.SIGTERM, stop)
exchanges = 0
while not stopped:
    if libc.renameat2(AT_FDCWD, a, AT_FDCWD, link, RENAME_EXCHANGE) == 0:
        exchanges += 1
if os.path.islink(a):
    libc.renameat2(AT_FDCWD, a, AT_FDCWD, link, RENAME_EXCHANGE)
with open(count, "w") as out:
    out.write("%d\n" % exchanges)
PYTHON

total_swaps=0 total_extracted=0
for run in 1 2 3; do
  box=$root/run$run
  mkdir -p "$box/work/a" "$box/outside"
  ln -s ../outside "$box/work/l"
  cp "$root/race.zip" "$box/race.zip"
  python3 "$root/swapper.py" "$box/work/a" "$box/work/l" "$box/swaps" &
  swapper_pid=$!
  status=0
  (cd "$box/work" && "$@" "$zex" -d ../race.zip > "$box/out" 2> "$box/err") || status=$?
  kill -TERM "$swapper_pid"
  wait "$swapper_pid" || fail "run $run: the swapper failed"
  swapper_pid=
  swaps=$(cat "$box/swaps")
  outside=$(cd "$box/outside" && find . -mindepth 1 | sort)
  [ -z "$outside" ] || fail "run $run: written outside: $(echo "$outside" | head -5) ($(echo "$outside" | wc -l) entries)"
  case $status in
    0 | 2 | 50) ;;
    *) fail "run $run: status $status: $(grep -v -e wine32 -e multiarch -e 'dpkg --add' -e 'apt-get' "$box/err" | head -5)" ;;
  esac
  # The real directory is "a" again; whatever was extracted into it is whole.
  [ -d "$box/work/a" ] && [ ! -L "$box/work/a" ] || fail "run $run: a is not the directory"
  extracted=0
  while IFS= read -r -d '' file; do
    [ "$(cat "$file")" = data ] || fail "run $run: $file holds $(head -c 40 "$file")"
    extracted=$((extracted + 1))
  done < <(find "$box/work/a" -type f -print0)
  echo "run $run: status $status, $swaps exchanges, $extracted of $members members extracted, 0 outside"
  total_swaps=$((total_swaps + swaps)) total_extracted=$((total_extracted + extracted))
  rm -rf "$box"
done
# The race was run: the level was exchanged many times while members were extracted.
[ "$total_swaps" -gt 1000 ] || fail "only $total_swaps exchanges in three runs"
[ "$total_extracted" -gt 0 ] || fail "no member was extracted in three runs"
echo "link race: zex.exe writes nothing outside while a level is exchanged for a link"
