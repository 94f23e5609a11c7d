#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real archives through a zex binary as it is shipped: every archive in tests/corpus/ is tested
# (-tq) and extracted (-doqU) in a fresh directory, and every member's file must have the SHA-256
# that tests/corpus/MANIFEST.tsv gives it. Used for the installed package, the static binary and
# zex.exe under Wine, where the unit tests' runner cannot start the program.
#
#   corpus_check.sh CORPUS_DIR COMMAND [ARGUMENT ...]    e.g. corpus_check.sh tests/corpus wine build/zex.exe
#
# The expected statuses are the corpus test's (and so is the member under another member's file,
# which cannot be made): 1 for an archive with a member in a method above 6,
# 2 for one with a directory entry (no file name is left to create), else 0.
set -euo pipefail
corpus=$(cd "$1" && pwd)
shift
# The command runs in a directory of its own: each relative path in it is made absolute first.
command=()
for word in "$@"; do
  [[ $word == /* || $word != */* ]] || word=$(pwd)/$word
  command+=("$word")
done
set -- "${command[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The output name of a manifest name with -d and -U: a byte outside printable ASCII (written
# \xNN in the manifest) is dropped, a space becomes '_'.
output_name() { sed -e 's/\\x[0-9a-f][0-9a-f]//g' -e 's/ /_/g' <<< "$1"; }

archives=$(awk -F'\t' 'NR > 1 {print $1}' "$corpus/MANIFEST.tsv" | sort -u)
count=0
for archive in $archives; do
  rows=$(awk -F'\t' -v a="$archive" '$1 == a' "$corpus/MANIFEST.tsv")
  expected=0
  awk -F'\t' '$4 > 6 {found = 1} END {exit !found}' <<< "$rows" && expected=1
  extract_expected=$expected
  awk -F'\t' '$3 ~ /\/$/ {found = 1} END {exit !found}' <<< "$rows" && extract_expected=2

  dir=$work/$archive
  mkdir -p "$dir"
  status=0
  (cd "$dir" && "$@" -tq "$corpus/$archive" > "$work/out" 2> "$work/err") || status=$?
  [ "$status" -eq "$expected" ] || fail "$archive: -tq gives status $status, not $expected"
  [ ! -s "$work/err" ] || fail "$archive: -tq writes to standard error: $(head -c 200 "$work/err")"

  status=0
  (cd "$dir" && "$@" -doqU "$corpus/$archive" > "$work/out" 2> "$work/err") || status=$?
  if [ "$status" -ne "$extract_expected" ]; then
    fail "$archive: -doqU gives status $status, not $extract_expected: $(head -c 200 "$work/err")"
    continue
  fi
  declare -A members=()
  while IFS=$'\t' read -r _ _ name _; do members[$name]=1; done <<< "$rows"
  while IFS=$'\t' read -r _ _ name method _ _ size _ sha; do
    [ "$method" -le 6 ] && [ "${name: -1}" != / ] || continue
    file=$dir/$(output_name "$name")
    # A member under a directory that another member made a file ("exists but is not a directory").
    if [[ $name == */* && -n ${members[${name%%/*}]:-} ]]; then
      [ ! -e "$file" ] || fail "$archive: $name was extracted under the file ${name%%/*}"
      continue
    fi
    if [ ! -f "$file" ]; then
      fail "$archive: $name was not extracted"
    elif [ "$(sha256sum < "$file" | cut -d' ' -f1)" != "$sha" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
      fail "$archive: $name differs from the manifest"
    fi
    count=$((count + 1))
  done <<< "$rows"
done
[ "$count" -gt 150 ] || fail "only $count members checked"
[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "corpus: $count members of $(wc -w <<< "$archives") archives match the manifest"
