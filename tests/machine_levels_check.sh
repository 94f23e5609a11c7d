#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Code for x86-64-v3 lives only where the engine reaches it on a processor that runs it: in the
# functions of the namespace x86_64_v3 (the fast forms compiled a second time) and in the CRC-32's
# wide folding, which checks the processor on every call. Every other function of the library is
# baseline x86-64 code, so that whichever copy of an inline function the linker keeps runs on any
# x86-64 processor.
#
#   machine_levels_check.sh OBJDUMP FILE...
#
# Each FILE (the library's objects, as each compilation left them, and the linked library) is
# disassembled, and every function holding an instruction beyond baseline x86-64 (a VEX or EVEX
# form, which AVX, AVX2, FMA, BMI1 and BMI2 all use; LZCNT, POPCNT, MOVBE; the SSE3 to SSE4.2
# instructions a compiler picks) must be one of those. (TZCNT is not among them: compilers use it
# in baseline code where its input is not zero, as an older processor runs the same bytes as BSF
# with the same result.) The x86-64-v3 functions must hold
# such instructions, or the check would prove nothing. Exit 77 (skipped) where the build has no
# x86-64-v3 forms.
set -euo pipefail
objdump=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(uname -m)" = x86_64 ] || { echo "machine levels: not an x86-64 build, skipped"; exit 77; }

# Prints "level name" for each function of a file: "v3" when it holds an instruction beyond the
# baseline, else "base". The mnemonic is the first word of an instruction, or the second after a
# prefix.
levels() {
  "$objdump" -d --no-show-raw-insn -C "$1" | awk '
    function flush() { if (name != "") print (beyond ? "v3" : "base"), name; beyond = 0 }
    /^[0-9a-f]+ <.*>:$/ { flush(); name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
    /^ +[0-9a-f]+:\t/ {
      split($0, part, "\t"); n = split(part[2], word, " ")
      m = word[1]
      if (m ~ /^(rep|repz|repnz|repe|repne|lock|notrack|bnd|data16|cs|ds|es|ss|fs|gs|addr32)$/ && n > 1) m = word[2]
      if (m ~ /^v/ || m ~ /^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|popcnt|movbe)/ ||
          m ~ /^(lddqu|movddup|movshdup|movsldup|haddp|hsubp|addsubp|pabs|palignr|phadd|phsub|pmaddubsw|pmulhrsw|pshufb|psign)/ ||
          m ~ /^(blendp|blendvp|pblend|dpp|extractps|insertps|movntdqa|mpsadbw|packusdw|pcmpeqq|pcmpgtq|pextr[bdq]|pinsr[bdq])/ ||
          m ~ /^(phminposuw|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]|pmovsx|pmovzx|pmuldq|pmulld|ptest|round[sp][sd]|pcmp[ei]str|crc32)/)
        beyond = 1
    }
    END { flush() }'
}

[ $# -gt 0 ] || fail "no files to check"
seen_v3=0
for file in "$@"; do
  [ -f "$file" ] || fail "$file: no such file"
  while read -r level name; do
    case "$name" in
      *x86_64_v3::*) [ "$level" = base ] || seen_v3=1 ;;
      *crc32UpdateFoldedWide* | *foldWide* | *loadWide*) ;;
      *) [ "$level" = base ] || fail "$file: $name holds x86-64-v3 code outside the x86-64-v3 forms" ;;
    esac
  done < <(levels "$file")
done
[ "$seen_v3" -eq 1 ] || { echo "machine levels: no x86-64-v3 forms in this build, skipped"; exit 77; }
echo "machine levels: x86-64-v3 code only in the x86-64-v3 forms and the CRC-32's wide folding"
