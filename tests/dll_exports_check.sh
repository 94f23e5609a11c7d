#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLL exports exactly the functions that zex.h declares, by name.
#   dll_exports_check.sh OBJDUMP libzex.dll zex.h
set -euo pipefail
objdump=$1 dll=$2 header=$3
# Without __declspec(dllexport) on its functions the linker would export every symbol of the DLL,
# the library's insides with them: the comparison below catches that.
exported=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
expected=$(sed -n 's/^ZEX_API [^(]*[ *]\(zex_[a-z0-9_]*\)(.*/\1/p' "$header" | sort)
[ -n "$expected" ] || { echo "FAIL: no functions found in $header"; exit 1; }
if [ "$exported" != "$expected" ]; then
  echo "FAIL: $dll exports:"; echo "$exported" | sed 's/^/  /'
  echo "the header declares:"; echo "$expected" | sed 's/^/  /'
  exit 1
fi
echo "$dll exports the $(wc -l <<< "$expected") functions of the header and nothing else"
