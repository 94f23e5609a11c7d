#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zextra runs its SHA-256 on the SHA extensions only after CPUID has said the processor has them,
# so their code must live in the one function that sha256Start picks for it and nowhere else:
# every other function of the program has to run on any x86-64 processor. The program is
# disassembled, and each function holding an instruction of the SHA extensions or of the SSSE3
# and SSE4.1 instructions that form uses with them (the byte shuffle, the byte align, the word
# blend, in their legacy encodings) must be compressBlocksExtensions; that one must hold the SHA
# rounds, or the check would prove nothing. Exit 77 (skipped) where the build has no such form.
#
#   sha256_extensions_check.sh OBJDUMP PROGRAM
set -euo pipefail
objdump=$1
program=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(uname -m)" = x86_64 ] || { echo "SHA extensions: not an x86-64 build, skipped"; exit 77; }
[ -f "$program" ] || fail "$program: no such file"

# "mnemonic name" for each such instruction, with the function holding it.
holders=$("$objdump" -d --no-show-raw-insn -C "$program" | awk '
  /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
  /^ +[0-9a-f]+:\t/ {
    split($0, part, "\t"); split(part[2], word, " ")
    if (word[1] ~ /^(sha1|sha256|pshufb|palignr|pblendw)/) print word[1], name
  }')
[ -n "$holders" ] || { echo "SHA extensions: no such form in this build, skipped"; exit 77; }
while read -r _ name; do
  case "$name" in
    *compressBlocksExtensions*) ;;
    *) fail "$name holds SHA-extension or SSE4.1 code outside the SHA extensions' form" ;;
  esac
done < <(sort -u <<< "$holders")
grep -q '^sha256rnds2 .*compressBlocksExtensions' <<< "$holders" || fail "no SHA rounds in $program"
echo "SHA extensions: their code only in the SHA-256's extensions form"
