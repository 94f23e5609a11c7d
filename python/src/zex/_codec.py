# SPDX-License-Identifier: MIT
"""The low-level forms: decompress() for a member's compressed bytes held in memory, and
Decompressor for its output on demand."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import Callable, Optional, Union

    Source = Union[bytes, bytearray, memoryview, Callable[[int], bytes]]

from . import _zex
from ._verdicts import error


class Decompressor:
    """A member's decoded bytes on demand.

    ``source`` is the member's compressed data: bytes, or a function ``read(n)`` that returns
    the next compressed bytes (at most n; empty at the end), such as a file's read method. The
    decoder takes no more than ``compressed_size`` bytes from it and produces no more than
    ``limit`` bytes (``uncompressed_size`` by default; 0 for no limit). read(n) gives up to n
    bytes; fewer only at the end, where the result is judged and ZexError raised unless both the
    CRC-32 and the size match. Memory is the decoder's (about 215 KB) and the caller's reads."""

    def __init__(self, source: Source, method: int, flags: int, compressed_size: int, uncompressed_size: int,
                 crc32: int, limit: Optional[int] = None) -> None:
        if isinstance(source, (bytearray, memoryview)):
            source = bytes(source)
        self._stream = _zex.Stream(source, method, flags, compressed_size, uncompressed_size, crc32,
                                   uncompressed_size if limit is None else limit)

    @property
    def eof(self) -> bool:
        """Whether the member's data has ended (and been judged)."""
        return self._stream.verdict != _zex.MORE

    def read(self, n: int = -1) -> bytes:
        """Up to n decoded bytes (all that are left when n is negative)."""
        if n is None or n < 0:
            n = 1 << 62
        # One call, the GIL let go once: the extension allocates a large n only as the bytes come.
        data = self._stream.read(n) if n > 0 else b""
        if self.eof:
            code, reason = self._stream.report()[:2]
            if code != _zex.OK:
                raise error(code, reason)
        return data

    def report(self) -> dict:
        """The decode's account so far: code, reason, bytes_in, bytes_out, crc32."""
        code, reason, bytes_in, bytes_out, crc = self._stream.report()
        return {"code": code, "reason": reason, "bytes_in": bytes_in, "bytes_out": bytes_out, "crc32": crc}


def decompress(data: Union[bytes, bytearray, memoryview], method: int, flags: int, uncompressed_size: int,
               crc32: int) -> bytes:
    """Decodes a whole member whose compressed data is ``data``, of method 0 to 6 with the
    general purpose ``flags`` of its header. Returns its bytes; raises ZexError when they do not
    have the given size and CRC-32, and ValueError for a method other than 0 to 6."""
    decompressor = Decompressor(bytes(data), method, flags, len(data), uncompressed_size, crc32,
                                max(uncompressed_size, 1))
    out = decompressor.read(uncompressed_size)
    while not decompressor.eof:  # all the declared bytes are out: the verdict is one byte away
        decompressor.read(1)
    return out
