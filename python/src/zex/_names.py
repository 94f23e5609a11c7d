# SPDX-License-Identifier: MIT
"""The names the package shows and accepts, all from libzex, so that every client of the library
says the same: compression methods by number, and code pages by name."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import Dict

from . import _zex


def method_name(method: int) -> str:
    """The usual name of a compression method, or "method N" for one without a name."""
    name = _zex.method_name(method)
    return "method %d" % method if name is None else name


#: The named compression methods among the numbers 0 to 255, by number.
METHOD_NAMES: Dict[int, str] = {
    method: name for method, name in ((m, _zex.method_name(m)) for m in range(256)) if name is not None
}


def codepage(name: str) -> str:
    """The code page that a name names, as its codec's name ("cp437", "cp850" or "cp866"). The
    grammar is the library's: the case ignored, an optional prefix "cp" or "ibm" with one "-" or
    "_" after it, then 437, 850 or 866, and nothing else. Any other name raises LookupError."""
    number = _zex.codepage_by_name(name) if isinstance(name, str) else 0
    codec = _zex.codepage_name(number) if number else None
    if codec is None:
        raise LookupError("unknown code page %r" % (name,))
    return codec


# The Unicode categories of characters that change what a reader sees without being seen: Cc (the
# C0 and C1 controls and DEL), Cf (format characters: the bidirectional controls that turn
# "invoice<U+202E>txt.exe" into what looks like "invoiceexe.txt", the zero-width ones that hide a
# difference between two names), Zl and Zp (line and paragraph separators) and Cs (a surrogate
# standing alone, as a name read with surrogateescape may hold). The page shows them so, too.
_HIDDEN_CATEGORIES = frozenset(("Cc", "Cf", "Zl", "Zp", "Cs"))


def visible_name(text: str) -> str:
    """The name with every control, format and separator character written as "[U+XXXX]" (four
    hexadecimal digits at least, upper case), in place; the rest kept as it is. extract saves
    files under such names, so that no file name holds a character that hides itself."""
    if text.isascii() and text.isprintable():
        return text
    import unicodedata

    return "".join("[U+%04X]" % ord(c) if unicodedata.category(c) in _HIDDEN_CATEGORIES else c for c in text)


def printable(text: str) -> str:
    """A name made safe for a terminal line: every character that is not printable written as
    \\xHH (or \\uHHHH above 0xFF)."""
    return "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)
                   for c in text)
