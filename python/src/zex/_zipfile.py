# SPDX-License-Identifier: MIT
"""zipfile.ZipFile with the legacy methods: Shrink (1), Reduce (2 to 5) and Implode (6).

zipfile lists such members but cannot decode them. Here zipfile still does everything it does for
any member (the local header and its name, the password and ZipCrypto decryption, the shared file
and its lock), through its own reader of a stored member, which hands over the member's
compressed bytes as stored (decrypted when a password was given). LegacyMemberReader decodes them
with libzex's streaming form on demand, so memory stays bounded whatever the member's size, and
judges the result at the end of the data: the CRC-32, and the size the headers declare.
"""

import copy
import io
import zipfile
from typing import IO, Any, Callable, Optional, Union

from . import _zex
from ._methods import LEGACY_METHODS

#: zipfile's own ZipFile.open, kept before install() replaces it.
_ZIPFILE_OPEN = zipfile.ZipFile.open

# ZipCrypto puts a 12-byte header in front of the compressed data.
_ENCRYPTION_HEADER = 12

# A seek forward is decoded this many bytes at a time.
_WHOLE_READ_CHUNK = 1 << 20

# The decoder runs this many bytes ahead of small reads, so that a loop of them lets the GIL go
# once per this many bytes rather than once per read.
_READAHEAD = 1 << 18


class BadMemberError(zipfile.BadZipFile):
    """A legacy member whose data did not decode to what its headers declare.

    ``code`` is libzex's verdict (one of zex.CRC_MISMATCH, SIZE_MISMATCH, TRUNCATED, DAMAGED,
    READ_ERROR, LIMIT_REACHED), ``reason`` what the decoder found for damaged data, or None."""

    def __init__(self, message: str, code: int, reason: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.reason = reason


def _verdict_message(code: int, reason: Optional[str], name: str) -> str:
    # A CRC-32 mismatch in zipfile's own words; the others name what happened.
    if code == _zex.CRC_MISMATCH:
        return "Bad CRC-32 for file %r" % name
    if code == _zex.LIMIT_REACHED:
        return "Bad size for file %r: the data decodes to more than the declared size" % name
    if code == _zex.SIZE_MISMATCH:
        return "Bad size for file %r: the data decodes to another size than declared" % name
    if code == _zex.TRUNCATED:
        return "Compressed data ends early for file %r" % name
    if code == _zex.DAMAGED:
        return "Damaged compressed data for file %r: %s" % (name, reason or "invalid data")
    if code == _zex.READ_ERROR:
        return "Read error in file %r" % name
    return "%s for file %r" % (_zex.code_text(code), name)


class LegacyMemberReader(io.BufferedIOBase):
    """A legacy member's decoded bytes, as ZipFile.open returns them: a readable, buffered,
    file-like object, seekable when the archive is (a backward seek decodes again from the
    start). A member that fails its check raises BadMemberError (a zipfile.BadZipFile) from the
    read that reaches the end of its data."""

    def __init__(self, raw: IO[bytes], info: zipfile.ZipInfo, compressed_size: int) -> None:
        super().__init__()
        self._raw = raw
        self._info = info
        self._compressed_size = compressed_size
        self.name = info.filename
        self.mode = "r"
        self._start()

    def _start(self) -> None:
        size = self._info.file_size
        # The decoder may not produce more than the declared size (Shrink has no end of its
        # own but the end of its data); 0 would mean no limit, so an empty member allows one
        # byte, which then fails the size check.
        self._stream = _zex.Stream(self._raw.read, self._info.compress_type, self._info.flag_bits,
                                   self._compressed_size, size, self._info.CRC, max(size, 1), _READAHEAD)
        self._position = 0
        self._pending = b""  # bytes decoded by peek() and not yet read
        self._eof = False

    def _decode(self, n: int) -> bytes:
        """Up to n more bytes (n > 0), never past the declared size; at the end of the data the
        verdict is taken, and a bad one raised."""
        left = self._info.file_size - self._position - len(self._pending)
        # One call, the GIL let go once: the extension allocates a large declared size only as
        # the bytes come.
        want = min(n, left)
        data = self._stream.read(want) if want > 0 and self._stream.verdict == _zex.MORE else b""
        if self._stream.verdict == _zex.MORE and left - len(data) <= 0:
            # All the declared bytes are out: one more byte asked gives the verdict, since the
            # decoder's limit lets nothing more through.
            while self._stream.verdict == _zex.MORE:
                self._stream.read(1)
        if self._stream.verdict != _zex.MORE:
            self._eof = True
            code, reason = self._stream.report()[:2]
            if code != _zex.OK:
                raise BadMemberError(_verdict_message(code, reason, self.name), code, reason)
        return data

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._raw.seekable()

    def read(self, n: Optional[int] = -1) -> bytes:
        self._check_open()
        if n is None or n < 0:
            data = self._pending
            self._pending = b""
            while not self._eof:  # once, unless peek() left bytes: no join copies the whole
                more = self._decode(1 << 62)
                data = data + more if data else more
        else:
            data = self._pending[:n]
            self._pending = self._pending[n:]
            if len(data) < n and not self._eof:
                data += self._decode(n - len(data))
        self._position += len(data)
        return data

    def read1(self, n: int = -1) -> bytes:
        return self.read(n)

    def peek(self, n: int = 1) -> bytes:
        self._check_open()
        if not self._pending and not self._eof:
            self._pending = self._decode(max(n, 512))
        return self._pending

    def readinto(self, buffer: Any) -> int:
        view = memoryview(buffer).cast("B")
        data = self.read(len(view))
        view[:len(data)] = data
        return len(data)

    def tell(self) -> int:
        self._check_open()
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_open()
        if not self.seekable():
            raise io.UnsupportedOperation("underlying stream is not seekable")
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            target = self._info.file_size + offset
        else:
            raise ValueError("whence must be os.SEEK_SET (0), os.SEEK_CUR (1), or os.SEEK_END (2)")
        target = max(0, min(target, self._info.file_size))
        if target < self._position:
            self._raw.seek(0)
            self._start()
        while self._position < target and not (self._eof and not self._pending):
            self.read(min(target - self._position, _WHOLE_READ_CHUNK))
        return self._position

    def close(self) -> None:
        if not self.closed:
            try:
                self._raw.close()
            finally:
                super().close()

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return "<zex.LegacyMemberReader %s name=%r method=%d>" % (state, self.name, self._info.compress_type)


def _open_legacy(archive: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], info: zipfile.ZipInfo,
                 pwd: Optional[bytes]) -> LegacyMemberReader:
    encrypted = bool(info.flag_bits & 0x1)
    if encrypted and not (pwd or archive.pwd):
        # zipfile's own words, with the name as the caller gave it.
        raise RuntimeError("File %r is encrypted, password required for extraction" % name)
    # zipfile's reader of a stored member of the same place and compressed size: it checks the
    # local header and decrypts, and hands over exactly the compressed bytes.
    compressed_size = max(info.compress_size - (_ENCRYPTION_HEADER if encrypted else 0), 0)
    stored = copy.copy(info)
    stored.compress_type = zipfile.ZIP_STORED
    stored.file_size = compressed_size
    raw = _ZIPFILE_OPEN(archive, stored, "r", pwd)
    # Its CRC-32 check belongs to decoded bytes; the decoder checks those.
    raw._update_crc = lambda data: None  # type: ignore[attr-defined]
    try:
        return LegacyMemberReader(raw, info, compressed_size)
    except BaseException:
        raw.close()
        raise


def _routed_open(archive: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], mode: str = "r",
                 pwd: Optional[bytes] = None, *, original: Callable[..., IO[bytes]] = _ZIPFILE_OPEN,
                 **kwargs: Any) -> IO[bytes]:
    if mode == "r" and archive.fp is not None:
        info = name if isinstance(name, zipfile.ZipInfo) else archive.getinfo(name)
        if info.compress_type in LEGACY_METHODS:
            return _open_legacy(archive, name, info, pwd)
    return original(archive, name, mode, pwd, **kwargs)


class ZipFile(zipfile.ZipFile):
    """zipfile.ZipFile that also reads Shrink, Reduce and Implode members.

    open() returns a streaming reader for them; read(), extract(), extractall() and testzip()
    work for them as for any other member. Every other method, and all writing, is zipfile's."""

    def open(self, name: Union[str, zipfile.ZipInfo], mode: str = "r", pwd: Optional[bytes] = None,
             **kwargs: Any) -> IO[bytes]:
        return _routed_open(self, name, mode, pwd, original=super().open.__func__, **kwargs)


def _installed_open(self: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], mode: str = "r",
                    pwd: Optional[bytes] = None, **kwargs: Any) -> IO[bytes]:
    return _routed_open(self, name, mode, pwd, **kwargs)


_installed_open.__doc__ = _ZIPFILE_OPEN.__doc__


def install() -> None:
    """Teaches plain zipfile.ZipFile (and so `zipfile.main`, `python -m zipfile` run in this
    process, and every library that reads archives through zipfile) the legacy methods.

    zipfile has no hook for third-party decompressors in any Python up to 3.13, so this replaces
    zipfile.ZipFile.open with a function that sends members of methods 1 to 6 to zex and every
    other call to zipfile's own open. Calling it again changes nothing; uninstall() undoes it."""
    zipfile.ZipFile.open = _installed_open  # type: ignore[method-assign]


def uninstall() -> None:
    """Gives zipfile.ZipFile back its own open()."""
    zipfile.ZipFile.open = _ZIPFILE_OPEN  # type: ignore[method-assign]


def installed() -> bool:
    """Whether install() is in effect."""
    return zipfile.ZipFile.open is _installed_open
