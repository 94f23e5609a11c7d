#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zextra.exe convert under Wine on every corpus archive, its output then opened by a user's tools
# on the Linux side: Python's zipfile tests every member and reads it to the manifest's SHA-256,
# every local header holds the central directory's CRC-32 and sizes (convert patches the
# compressed size in place, and a reader that streams goes by the local header), and bsdtar lists
# it. An
# archive that holds members convert refuses (a method it cannot prove) is converted with
# --skip-bad, and the members missing from its output are as many as it named as left out.
#
#   zextra_convert_check.sh ZEXTRA_EXE CORPUS_DIR WINE_COMMAND...
set -euo pipefail
zextra=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$(cd "$2" && pwd)
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
count=0
for archive in "$corpus"/*.[zZ][iI][pP]; do
  name=$(basename "$archive")
  status=0
  (cd "$root" && "$@" "$zextra" convert --skip-bad "$archive" "$name" > "$root/out" 2> "$root/err") || status=$?
  # 0: every member written; 1: some left out, each named (the manual's statuses).
  [ "$status" -le 1 ] || fail "$name: status $status: $(cat "$root/out" "$root/err")"
  cat "$root/out" "$root/err" > "$root/said"
  python3 - "$root/$name" "$corpus/MANIFEST.tsv" "$name" "$root/said" <<'PYTHON' || fail "$name: zipfile"
import csv, hashlib, struct, sys, zipfile
converted, manifest, name, said = sys.argv[1:]
said = open(said, encoding="utf-8", errors="replace").read().splitlines()
with zipfile.ZipFile(converted) as z:
    assert z.testzip() is None, "a member fails its CRC-32"
    with open(manifest, newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["archive"] == name]
    assert rows, "no manifest rows"
    # The members keep their order: what was written is the manifest less the members named as
    # left out, each with its manifest digest.
    digests = [hashlib.sha256(z.read(info)).hexdigest() for info in z.infolist()]
    left_out = sum(1 for line in said if line.endswith(", left out"))
    assert len(digests) + left_out == len(rows), (len(digests), left_out, len(rows))
    expected = iter(row["sha256"] for row in rows)
    assert all(digest in expected for digest in digests), "a member's bytes or place differ"
    # A reader that streams goes by the local headers: theirs are the central directory's fields.
    raw = open(converted, "rb").read()
    for info in z.infolist():
        local = raw[info.header_offset:info.header_offset + 30]
        assert local[:4] == b"PK\3\4", info.filename
        crc, size, usize = struct.unpack("<III", local[14:26])
        assert (crc, size, usize) == (info.CRC, info.compress_size, info.file_size), info.filename
PYTHON
  bsdtar -tf "$root/$name" > /dev/null 2>&1 || fail "$name: bsdtar cannot list the converted archive"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no corpus archive in $corpus"
echo "convert: zextra.exe converted $count corpus archives, which zipfile and bsdtar read to the manifest's bytes"
