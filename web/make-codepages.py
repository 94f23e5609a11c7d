#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes src/codepages.js: the upper halves of the DOS code pages 437, 850 and 866 as JavaScript
strings, taken from Python's own codecs. Run it from this folder; the output is committed."""
import unicodedata

lines = [
    "// SPDX-License-Identifier: MIT",
    "// The upper halves (bytes 0x80 to 0xFF) of the DOS code pages that text and comments are read in;",
    "// the lower half is ASCII in all three. Written by make-codepages.py from Python's own codecs.",
    "export const DOS_CODEPAGES = {",
]
for cp in (437, 850, 866):
    text = bytes(range(0x80, 0x100)).decode("cp%d" % cp)
    assert len(text) == 128
    # Spaces and invisible characters are written as escapes so that the source shows them.
    quoted = "".join(c if unicodedata.category(c)[0] in "LNPS" else "\\u%04x" % ord(c) for c in text)
    lines.append('    %d: "%s",' % (cp, quoted))
lines.append("};")
with open("src/codepages.js", "w", encoding="utf-8") as out:
    out.write("\n".join(lines) + "\n")
