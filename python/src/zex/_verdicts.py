# SPDX-License-Identifier: MIT
"""libzex's verdict on a member's data, in the package's words: the one error class that carries
it, and the one table that turns it into words.

A verdict is one of the library's result codes. The commands and the scan report name it by a
short word ("crc-mismatch") and say it in a few words ("CRC-32 mismatch"); an exception raised
for it says the same words, after zipfile's manner when it names a member."""

from __future__ import annotations

import zipfile
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import Optional, Tuple

from . import _zex


class ZexError(zipfile.BadZipFile, ValueError):
    """Data that did not decode to what its member declares.

    ``code`` is libzex's verdict (one of zex.CRC_MISMATCH, SIZE_MISMATCH, TRUNCATED, DAMAGED,
    READ_ERROR, LIMIT_REACHED), ``reason`` what the decoder found in damaged data, or None. It is a
    zipfile.BadZipFile, as zipfile's callers expect of a member that fails, and a ValueError, as
    callers of zex.decompress expect of data that is not what it should be."""

    def __init__(self, message: str, code: int, reason: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.reason = reason


# Each verdict on a member's data: the word of the report's "verdict" field, and its words.
# The decoder's output limit is the declared size, so reaching it is a size mismatch too.
_VERDICTS = {
    _zex.CRC_MISMATCH: ("crc-mismatch", "CRC-32 mismatch"),
    _zex.SIZE_MISMATCH: ("size-mismatch", "size mismatch"),
    _zex.LIMIT_REACHED: ("size-mismatch", "size mismatch"),
    _zex.TRUNCATED: ("truncated", "compressed data ends early"),
    _zex.DAMAGED: ("damaged", "damaged data"),
    _zex.READ_ERROR: ("read-error", "read error"),
}


def describe(code: int, reason: Optional[str] = None) -> Tuple[str, str]:
    """The verdict's word and its words; damaged data says what the decoder found. A code that is
    no verdict on data (none comes from a finished decode) is named by the library's own text."""
    word, text = _VERDICTS.get(code, ("damaged", _zex.code_text(code)))
    if word == "damaged":
        text = "%s: %s" % (text, reason or "invalid data")
    return word, text


class TruncatedError(ZexError, EOFError):
    """Compressed data that ends early: a ZexError, and the EOFError zipfile raises for it."""


def error(code: int, reason: Optional[str] = None, name: Optional[str] = None) -> ZexError:
    """The exception for a bad verdict. For a named member a CRC-32 mismatch is worded as zipfile
    words its own, "Bad CRC-32 for file 'NAME'", and a size as "Bad size for file 'NAME'"."""
    word, text = describe(code, reason)
    kind = TruncatedError if code == _zex.TRUNCATED else ZexError
    if name is None:
        return kind(text, code, reason)
    if word == "crc-mismatch":
        return ZexError("Bad CRC-32 for file %r" % name, code, reason)
    if word == "size-mismatch":
        return ZexError("Bad size for file %r: the data decodes to %s than declared" % (
            name, "more" if code == _zex.LIMIT_REACHED else "another size"), code, reason)
    return kind("%s%s for file %r" % (text[0].upper(), text[1:], name), code, reason)


class PasswordError(RuntimeError):
    """A password that does not open an encrypted member: zipfile's RuntimeError, with zipfile's
    words ("Bad password for file 'NAME'"), and the library's verdict in ``code``."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code
