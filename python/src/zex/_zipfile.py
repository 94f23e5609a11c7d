# SPDX-License-Identifier: MIT
"""zipfile.ZipFile with the legacy methods: Shrink (1), Reduce (2 to 5) and Implode (6).

zipfile lists such members but cannot decode them. Here zipfile still does everything it does for
any member (the local header and its name, the shared file and its lock), through its public
reader of a stored member: the member is opened as a stored member of its compressed size whose
CRC-32 is unknown, and zipfile hands over the compressed bytes as they lie in the archive.
zipfile would check the CRC-32 of the bytes it hands over and decrypt them only under its own
checks of decrypted bytes, so an encrypted member is opened as plain and its bytes decrypted here
(traditional PKWARE encryption). LegacyMemberReader decodes them with libzex's streaming form on
demand, so memory stays bounded whatever the member's size, and judges the result at the end of
the data: the CRC-32, and the size the headers declare.
"""

from __future__ import annotations

import copy
import io
import zipfile
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import IO, Any, Callable, Optional, Union

from . import _zex
from ._verdicts import ZexError, error

#: zipfile's own ZipFile.open, kept before install() replaces it.
_ZIPFILE_OPEN = zipfile.ZipFile.open

#: Methods that zex's own decoders handle: Shrink, Reduce with factors 1 to 4, Implode.
LEGACY_METHODS = frozenset(range(1, 7))

# Traditional encryption puts a 12-byte header in front of the compressed data.
_ENCRYPTION_HEADER = 12

# A seek forward is decoded this many bytes at a time.
_WHOLE_READ_CHUNK = 1 << 20

# The decoder runs this many bytes ahead of small reads, so that a loop of them lets the GIL go
# once per this many bytes rather than once per read.
_READAHEAD = 1 << 18

# The legacy methods' sizes are 32-bit: no archiver that wrote them knew of Zip64.
_LEGACY_SIZE_LIMIT = 0xFFFFFFFF

#: The name the package has used for ZexError raised by a member's reader; the same class.
BadMemberError = ZexError


def _crc_table() -> list:
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
        table.append(crc)
    return table


class _Decrypted:
    """The traditional PKWARE encryption undone over a reader of the encrypted bytes.

    Three 32-bit keys start from fixed values and are stirred by each byte of the password, then
    by each plain byte; a cipher byte is the plain byte XOR a byte drawn from the third key. The
    first 12 plain bytes are a header whose last byte repeats the high byte of the member's CRC-32
    (or, when the sizes follow the data in a descriptor, of its DOS time): a wrong password is
    told by it, with a chance of 1 in 256 to pass anyway, as in every reader of this format."""

    _TABLE: Optional[list] = None

    def __init__(self, raw: IO[bytes], password: bytes) -> None:
        if _Decrypted._TABLE is None:
            _Decrypted._TABLE = _crc_table()
        self._raw = raw
        self._keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self._stir(byte)

    def _stir(self, byte: int) -> None:
        table = self._TABLE
        assert table is not None
        k0, k1, k2 = self._keys
        k0 = (k0 >> 8) ^ table[(k0 ^ byte) & 0xFF]
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = (k2 >> 8) ^ table[(k2 ^ (k1 >> 24)) & 0xFF]
        self._keys = [k0, k1, k2]

    def decrypt(self, data: bytes) -> bytes:
        table = self._TABLE
        assert table is not None
        k0, k1, k2 = self._keys
        out = bytearray(len(data))
        for index, byte in enumerate(data):
            temp = (k2 | 2) & 0xFFFF
            byte ^= ((temp * (temp ^ 1)) >> 8) & 0xFF
            out[index] = byte
            k0 = (k0 >> 8) ^ table[(k0 ^ byte) & 0xFF]
            k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
            k2 = (k2 >> 8) ^ table[(k2 ^ (k1 >> 24)) & 0xFF]
        self._keys = [k0, k1, k2]
        return bytes(out)

    def read(self, n: int = -1) -> bytes:
        return self.decrypt(self._raw.read(n))

    def close(self) -> None:
        self._raw.close()


class LegacyMemberReader(io.BufferedIOBase):
    """A legacy member's decoded bytes, as ZipFile.open returns them: a readable, buffered,
    file-like object, seekable when the archive is (a backward seek decodes again from the
    start). A member that fails its check raises ZexError (a zipfile.BadZipFile) from the read
    that reaches the end of its data.

    ``raw`` gives the member's compressed bytes; ``reopen``, when given, gives them again from the
    start for a backward seek (without it, raw itself is sought back to its start)."""

    def __init__(self, raw: IO[bytes], info: zipfile.ZipInfo, compressed_size: int,
                 reopen: Optional[Callable[[], IO[bytes]]] = None) -> None:
        super().__init__()
        self._raw = raw
        self._reopen = reopen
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
                raise error(code, reason, self.name)
        return data

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._reopen is not None or self._raw.seekable()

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
            if self._reopen is not None:
                self._raw.close()
                self._raw = self._reopen()
            else:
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


def _check_byte(info: zipfile.ZipInfo) -> int:
    """What the last byte of the encryption header repeats: the CRC-32's high byte, or the DOS
    time's when the sizes and CRC-32 follow the data (flag bit 3)."""
    if info.flag_bits & 0x8:
        _, _, _, hour, minute, second = info.date_time
        return (hour << 11 | minute << 5 | second // 2) >> 8
    return info.CRC >> 24


def _stored_view(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> IO[bytes]:
    """zipfile's reader of the member's bytes as they lie in the archive (the encryption header
    included): the member seen as a plain stored member of its compressed size whose CRC-32 is
    not known, which zipfile reads without a check. zipfile still checks the local header."""
    view = copy.copy(info)
    view.compress_type = zipfile.ZIP_STORED
    view.file_size = info.compress_size
    view.flag_bits = info.flag_bits & ~0x1
    if hasattr(view, "CRC"):
        del view.CRC
    return _ZIPFILE_OPEN(archive, view, "r")


def _legacy_sizes_refused(info: zipfile.ZipInfo) -> Optional[str]:
    """Why a legacy member's sizes cannot be decoded, or None. A Zip64 extra field can give sizes
    past 4 GiB; the legacy methods come from archivers that never wrote one."""
    if info.file_size > _LEGACY_SIZE_LIMIT or info.compress_size > _LEGACY_SIZE_LIMIT:
        return ("Bad size for file %r: %d bytes declared, past the 4 GiB of method %d"
                % (info.filename, max(info.file_size, info.compress_size), info.compress_type))
    return None


def _open_legacy(archive: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], info: zipfile.ZipInfo,
                 pwd: Optional[bytes]) -> LegacyMemberReader:
    refusal = _legacy_sizes_refused(info)
    if refusal is not None:
        raise zipfile.BadZipFile(refusal)
    encrypted = bool(info.flag_bits & 0x1)
    password = (pwd or archive.pwd) if encrypted else None
    if encrypted:
        if password and not isinstance(password, bytes):
            raise TypeError("pwd: expected bytes, got %s" % type(password).__name__)
        if not password:
            # zipfile's own words, with the name as the caller gave it.
            raise RuntimeError("File %r is encrypted, password required for extraction" % name)
    compressed_size = max(info.compress_size - (_ENCRYPTION_HEADER if encrypted else 0), 0)

    def open_raw() -> IO[bytes]:
        raw = _stored_view(archive, info)
        if password is None:
            return raw
        plain = _Decrypted(raw, password)
        try:
            header = plain.read(_ENCRYPTION_HEADER)
            if len(header) < _ENCRYPTION_HEADER or header[-1] != _check_byte(info):
                raise RuntimeError("Bad password for file %r" % info.orig_filename)
        except BaseException:
            plain.close()
            raise
        return plain  # type: ignore[return-value]

    raw = open_raw()
    try:
        return LegacyMemberReader(raw, info, compressed_size, open_raw)
    except BaseException:
        raw.close()
        raise


def _routed_open(archive: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], mode: str = "r",
                 pwd: Optional[bytes] = None, *, original: Callable[..., IO[bytes]] = _ZIPFILE_OPEN,
                 **kwargs: Any) -> IO[bytes]:
    try:
        if mode == "r" and archive.fp is not None:
            info = name if isinstance(name, zipfile.ZipInfo) else archive.getinfo(name)
            if info.compress_type in LEGACY_METHODS:
                return _open_legacy(archive, name, info, pwd)
        return original(archive, name, mode, pwd, **kwargs)
    except UnicodeDecodeError as failure:
        # zipfile reads the local header's name as UTF-8 when that header's flag bit 11 says so;
        # bytes that are not UTF-8 are a damaged header, for every method.
        raise zipfile.BadZipFile("File name in local header %r is not UTF-8" % failure.object) from None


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
