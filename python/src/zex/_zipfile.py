# SPDX-License-Identifier: MIT
"""zipfile.ZipFile whose members are decoded by libzex: Stored (0), Shrink (1), Reduce (2 to 5),
Implode (6) and Deflate (8), encrypted or not.

zipfile still reads the central directory and gives the ZipInfo objects, the names and the
writing. libzex's archive reader opens the same archive beside it (through the file's descriptor
with pread, or through zipfile's own file under its lock) and refuses what it refuses for the
whole archive, entries whose data overlap among it. A member is then opened by the library: its
local header checked, its data deciphered when the member is encrypted (PKWARE's traditional
encryption, with the password given to open() or setpassword()) and decoded on demand, so memory
stays bounded whatever the member's size, and judged at the end of its data by the CRC-32 and the
size the headers declare. The one engine gives one verdict, the same as every other client of the
library. Methods the library does not decode (BZip2, LZMA) stay zipfile's.

Opened with salvage=True, the archive is read by the library's salvage mode, which walks a damaged
archive for every member it still holds; the ZipInfo objects are then the library's entries.
"""

from __future__ import annotations

import copy
import errno
import io
import os
import zipfile
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import IO, Any, Callable, Dict, List, Optional, Tuple, Union

from . import _zex
from ._verdicts import PasswordError, ZexError, error

#: zipfile's own ZipFile.open, kept before install() replaces it.
_ZIPFILE_OPEN = zipfile.ZipFile.open

#: Methods that zex's own decoders handle: Shrink, Reduce with factors 1 to 4, Implode.
LEGACY_METHODS = frozenset(range(1, 7))

#: Methods that libzex decodes, and so every method zex.ZipFile hands to it: Stored, the legacy
#: methods, and Deflate.
LIBRARY_METHODS = frozenset(range(0, 7)) | frozenset((8,))

# A seek forward is decoded this many bytes at a time.
_WHOLE_READ_CHUNK = 1 << 20

# The decoder runs this many bytes ahead of small reads, so that a loop of them lets the GIL go
# once per this many bytes rather than once per read.
_READAHEAD = 1 << 18

# A Stored member's decode is a copy at memory speed, as fast as the copy out of the readahead
# that each small read makes with the GIL held; so its decoder runs further ahead, and threads
# reading at once hand the GIL on a quarter as often (8 threads in 64 KiB reads went from 0.6 to
# 1.3 times one thread's speed). The extension keeps buffers of this size for the next member.
_READAHEAD_STORED = 1 << 20

# The sizes of the methods the library decodes are 32-bit here: no archiver that wrote the legacy
# ones knew of Zip64, and the library reads no Zip64 sizes.
_LEGACY_SIZE_LIMIT = 0xFFFFFFFF

#: The name the package has used for ZexError raised by a member's reader; the same class.
BadMemberError = ZexError


class LegacyMemberReader(io.BufferedIOBase):
    """A legacy member's decoded bytes, as ZipFile.open returns them: a readable, buffered,
    file-like object, seekable when the archive is (a backward seek decodes again from the
    start). A member that fails its check raises ZexError (a zipfile.BadZipFile) from the read
    that reaches the end of its data.

    ``start`` opens the member's stream from its start (a libzex Stream); it is called again for
    a backward seek."""

    def __init__(self, start: Callable[[], Any], info: zipfile.ZipInfo) -> None:
        super().__init__()
        self._open_stream = start
        self._info = info
        self.name = info.filename
        self.mode = "r"
        self._start()

    def _start(self) -> None:
        self._stream = self._open_stream()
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
        return True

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
            self._start()
        while self._position < target and not (self._eof and not self._pending):
            self.read(min(target - self._position, _WHOLE_READ_CHUNK))
        return self._position

    def close(self) -> None:
        if not self.closed:
            self._stream = None
            super().close()

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return "<zex.LegacyMemberReader %s name=%r method=%d>" % (state, self.name, self._info.compress_type)


def _legacy_sizes_refused(info: zipfile.ZipInfo) -> Optional[str]:
    """Why a member's sizes cannot be decoded by the library, or None. A Zip64 extra field can give
    sizes past 4 GiB; the legacy methods come from archivers that never wrote one."""
    if info.file_size > _LEGACY_SIZE_LIMIT or info.compress_size > _LEGACY_SIZE_LIMIT:
        return ("Bad size for file %r: %d bytes declared, past the 4 GiB of method %d"
                % (info.filename, max(info.file_size, info.compress_size), info.compress_type))
    return None


class _Library:
    """libzex's reader of an archive that zipfile has open, and the index of each entry by the
    offset of its local header (the one field both readers agree on whatever the names' code
    page)."""

    def __init__(self, archive: Any) -> None:
        self.archive = archive
        self.index: Dict[int, int] = {}
        for position in range(archive.count()):
            offset = archive.entry(position)[14]
            self.index.setdefault(offset, position)

    def find(self, info: zipfile.ZipInfo) -> Optional[int]:
        position = self.index.get(info.header_offset)
        if position is None or self.archive.entry(position)[3] != info.compress_type:
            return None
        return position


def _source(archive: zipfile.ZipFile) -> Tuple[Any, int]:
    """How the library reads the archive zipfile has open, and its size: the file's descriptor
    (read with pread, no lock needed), or zipfile's file itself under zipfile's lock."""
    fp = archive.fp
    assert fp is not None
    fileno = getattr(fp, "fileno", None)
    if os.name == "posix" and fileno is not None:
        try:
            fd = fileno()
            size = os.fstat(fd).st_size
            return fd, size
        except (OSError, ValueError, io.UnsupportedOperation):
            pass
    lock = archive._lock  # type: ignore[attr-defined]

    def read_at(offset: int, size: int) -> bytes:
        with lock:
            fp.seek(offset)
            return fp.read(size)

    with lock:
        position = fp.tell()
        size = fp.seek(0, io.SEEK_END)
        fp.seek(position)
    return read_at, size


def _archive_error(code: int) -> zipfile.BadZipFile:
    """The library's refusal of a whole archive, as zipfile's callers expect it."""
    return ZexError(_zex.code_text(code), code)


def _open_library(archive: zipfile.ZipFile, flags: int = 0) -> Tuple[int, Optional[_Library]]:
    source, size = _source(archive)
    code, opened = _zex.open_archive(source, size, 0, flags, None, 0)
    return code, (_Library(opened) if opened is not None else None)


def _library(archive: zipfile.ZipFile) -> Optional[_Library]:
    """The library's reader beside zipfile's, made at the first need (for a plain zipfile.ZipFile
    after install()), or None when the archive is not open for reading or the library does not
    read it (zipfile then handles its members, and the legacy ones as before)."""
    if archive.mode != "r" or archive.fp is None:
        return None
    cached = archive.__dict__.get("_zex_library", False)
    if cached is False:
        code, cached = _open_library(archive)
        if code == _zex.OVERLAPPING_ENTRIES:
            raise _archive_error(code)
        archive.__dict__["_zex_library"] = cached
    return cached


def _password(archive: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], info: zipfile.ZipInfo,
              pwd: Optional[bytes]) -> Optional[bytes]:
    """The password of an encrypted member, checked as zipfile checks it; None for a plain one."""
    if not info.flag_bits & 0x1:
        return None
    password = pwd or archive.pwd
    if password and not isinstance(password, bytes):
        raise TypeError("pwd: expected bytes, got %s" % type(password).__name__)
    if not password:
        # zipfile's own words, with the name as the caller gave it.
        raise RuntimeError("File %r is encrypted, password required for extraction" % name)
    return password


def _refusal(code: int, info: zipfile.ZipInfo) -> BaseException:
    """The library's refusal to open a member, as zipfile's callers expect it: a wrong password as
    zipfile words it (a RuntimeError), the archive's read error as an OSError, and every fault of
    the local header or the archive as a BadZipFile carrying the library's code."""
    if code == _zex.BAD_PASSWORD:
        return PasswordError("Bad password for file %r" % info.orig_filename, code)
    if code == _zex.READ_ERROR:
        return OSError(errno.EIO, "read error")
    return ZexError(_zex.code_text(code), code)


def _open_library_member(library: _Library, position: int, info: zipfile.ZipInfo,
                         password: Optional[bytes]) -> Optional[LegacyMemberReader]:
    """The member opened by the library, or None when the library does not decode its method."""
    refusal = _legacy_sizes_refused(info)
    if refusal is not None:
        raise zipfile.BadZipFile(refusal)
    # The decoder may produce one byte past the declared size, and the verdict then says the size
    # is wrong: Shrink and Stored have no end of their own but the end of their data.
    limit = info.file_size + 1

    def start() -> Any:
        readahead = _READAHEAD_STORED if info.compress_type == zipfile.ZIP_STORED else _READAHEAD
        code, stream = library.archive.open(position, password, limit, readahead)
        if stream is None:
            raise _refusal(code, info)
        return stream

    try:
        return LegacyMemberReader(start, info)
    except ZexError as failure:
        if failure.code == _zex.UNSUPPORTED_METHOD:
            return None
        raise


def _stored_view(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> IO[bytes]:
    """zipfile's reader of the member's bytes as they lie in the archive: the member seen as a
    plain stored member of its compressed size whose CRC-32 is not known, which zipfile reads
    without a check. zipfile still checks the local header."""
    view = copy.copy(info)
    view.compress_type = zipfile.ZIP_STORED
    view.file_size = info.compress_size
    if hasattr(view, "CRC"):
        del view.CRC
    return _ZIPFILE_OPEN(archive, view, "r")


def _open_legacy_by_zipfile(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> LegacyMemberReader:
    """A legacy member of an archive the library's reader does not have open (one being written,
    or one the library does not read): its compressed bytes through zipfile, decoded by the
    library's decoder. An encrypted one needs the library's reader to be deciphered."""
    refusal = _legacy_sizes_refused(info)
    if refusal is not None:
        raise zipfile.BadZipFile(refusal)
    if info.flag_bits & 0x1:
        raise NotImplementedError("File %r is encrypted, and libzex's reader does not read this archive"
                                  % info.orig_filename)
    size = info.file_size
    raws = []

    def start() -> Any:
        for raw in raws:
            raw.close()
        raw = _stored_view(archive, info)
        raws[:] = [raw]
        return _zex.Stream(raw.read, info.compress_type, info.flag_bits, info.compress_size, size, info.CRC,
                           size + 1, _READAHEAD)

    return LegacyMemberReader(start, info)


def _routed_open(archive: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], mode: str = "r",
                 pwd: Optional[bytes] = None, *, original: Callable[..., IO[bytes]] = _ZIPFILE_OPEN,
                 **kwargs: Any) -> IO[bytes]:
    try:
        if mode == "r" and archive.fp is not None:
            info = name if isinstance(name, zipfile.ZipInfo) else archive.getinfo(name)
            library = _library(archive) if info.compress_type in LIBRARY_METHODS else None
            position = library.find(info) if library is not None else None
            if library is not None and position is not None:
                reader = _open_library_member(library, position, info, _password(archive, name, info, pwd))
                if reader is not None:
                    return reader
            elif info.compress_type in LEGACY_METHODS:
                _password(archive, name, info, pwd)
                return _open_legacy_by_zipfile(archive, info)
        return original(archive, name, mode, pwd, **kwargs)
    except UnicodeDecodeError as failure:
        # zipfile reads the local header's name as UTF-8 when that header's flag bit 11 says so;
        # bytes that are not UTF-8 are a damaged header, for every method.
        raise zipfile.BadZipFile("File name in local header %r is not UTF-8" % failure.object) from None


def _salvaged_infos(archive: zipfile.ZipFile, library: _Library) -> None:
    """Fills zipfile's directory from the library's salvaged entries, as zipfile fills it from
    the central directory."""
    archive.filelist = []
    archive.NameToInfo = {}
    for position in range(library.archive.count()):
        (_, raw_name, comment, method, flags, compressed, size, crc, dos_date, dos_time, host, made, needed,
         attributes, offset, _, _) = library.archive.entry(position)
        filename = raw_name.decode("utf-8" if flags & 0x800 else "cp437", "replace")
        info = zipfile.ZipInfo(filename)
        info.orig_filename = filename
        info.date_time = ((dos_date >> 9) + 1980, (dos_date >> 5) & 0xF, dos_date & 0x1F, dos_time >> 11,
                          (dos_time >> 5) & 0x3F, (dos_time & 0x1F) * 2)
        info.compress_type = method
        info.flag_bits = flags
        info.CRC = crc
        info.compress_size = compressed
        info.file_size = size
        info.header_offset = offset
        info.external_attr = attributes
        info.create_system = host
        info.create_version = made & 0xFF
        info.extract_version = needed
        info.comment = comment
        archive.filelist.append(info)
        archive.NameToInfo.setdefault(info.filename, info)


class ZipFile(zipfile.ZipFile):
    """zipfile.ZipFile whose members of the methods libzex decodes (Stored, Shrink, Reduce,
    Implode, Deflate) are read by libzex, encrypted ones among them.

    open() returns a streaming reader for them; read(), extract(), extractall() and testzip()
    work as for any other member. An archive whose entries' data overlap is refused at the open
    (zex.ZexError, a BadZipFile). With salvage=True a damaged archive is opened for every member
    it still holds (mode "r" only): salvage_info() tells each member's verdict and evidence.
    salvage="unproven" is for a caller that reads every member whole anyway: a sound archive's
    members are then not decoded at the open, salvage_unproven() is True, and each "recovered"
    verdict holds once the member's read ends without an error; when one does not, the archive
    is not sound, and opened again with salvage=True it is read for what a walk finds of it.
    Every other method, and all writing, is zipfile's."""

    def __init__(self, file: Any, mode: str = "r", *args: Any, salvage: Union[bool, str] = False,
                 **kwargs: Any) -> None:
        if salvage not in (False, True, "unproven"):
            raise ValueError("salvage is True, False or \"unproven\"")
        if salvage and mode != "r":
            raise ValueError("salvage=True reads an archive: mode must be 'r'")
        self._zex_salvage = salvage
        super().__init__(file, mode, *args, **kwargs)

    def _RealGetContents(self) -> None:  # noqa: N802 (zipfile's name)
        if self._zex_salvage:
            flags = _zex.OPEN_SALVAGE | (_zex.OPEN_SALVAGE_UNPROVEN if self._zex_salvage == "unproven" else 0)
            code, library = _open_library(self, flags)
            if library is None:
                raise _archive_error(code)
            _salvaged_infos(self, library)
            self.__dict__["_zex_library"] = library
            return
        super()._RealGetContents()  # type: ignore[misc]
        if self.mode == "r":
            _library(self)

    def salvage_summary(self) -> Optional[Dict[str, Any]]:
        """What salvage found of the archive as a whole: "unreadable_central_entries", the central
        headers that could not be read in line and name no member found, left out of the
        members. None for an archive not opened with salvage=True."""
        library = self.__dict__.get("_zex_library")
        if not self._zex_salvage or not library:
            return None
        found = library.archive.salvage_summary()
        if found is None:
            return None
        return {"unreadable_central_entries": found[0]}

    def salvage_unproven(self) -> bool:
        """Whether the archive, opened with salvage="unproven", was taken for sound with its
        members' decodes left to the caller as their proof."""
        library = self.__dict__.get("_zex_library")
        found = library.archive.salvage_summary() if self._zex_salvage and library else None
        return bool(found and found[1])

    def salvage_info(self, member: Union[str, zipfile.ZipInfo]) -> Optional[Dict[str, Any]]:
        """What salvage found of a member: its verdict ("recovered", "repaired", "partial",
        "lost" or "unchecked"), the reason, where it was found, the CRC-32 and sizes its headers
        give and what its data gave, the good bytes, and the repairs made. None for an archive not
        opened with salvage=True."""
        info = member if isinstance(member, zipfile.ZipInfo) else self.getinfo(member)
        library = self.__dict__.get("_zex_library")
        if not self._zex_salvage or not library:
            return None
        position = self.filelist.index(info) if info in self.filelist else library.find(info)
        if position is None:
            return None
        found = library.archive.salvage_info(position)
        if found is None:
            return None
        (verdict, reason, header_offset, data_offset, has_central, method, crc, compressed, size, compressed_found,
         output_crc, good_size, repair_kind, repair_offsets, gave_up, repair_count) = found
        return {
            "verdict": _SALVAGE_WORDS.get(verdict, "lost"), "reason": reason, "header_offset": header_offset,
            "data_offset": data_offset, "central_header": bool(has_central), "method": method,
            "crc32": "%08x" % crc, "compressed_size": compressed, "size": size,
            "compressed_found": compressed_found, "output_crc32": "%08x" % output_crc, "good_size": good_size,
            "repairs": [{"kind": _repair_kind(repair_kind), "offset": offset} for offset in repair_offsets],
            "search_gave_up": bool(gave_up), "repair_count": repair_count,
            "repair_kinds": _repair_kinds(repair_kind),
        }

    def open(self, name: Union[str, zipfile.ZipInfo], mode: str = "r", pwd: Optional[bytes] = None,
             **kwargs: Any) -> IO[bytes]:
        return _routed_open(self, name, mode, pwd, original=super().open.__func__, **kwargs)


_SALVAGE_WORDS = {
    _zex.SALVAGE_RECOVERED: "recovered", _zex.SALVAGE_REPAIRED: "repaired", _zex.SALVAGE_PARTIAL: "partial",
    _zex.SALVAGE_LOST: "lost", _zex.SALVAGE_UNCHECKED: "unchecked",
}


def _repair_kinds(kind: int) -> List[str]:
    """The kinds of repair made, in words: what a text-mode transfer did that was undone."""
    return [word for bit, word in ((_zex.REPAIR_CR_RESTORED, "cr-restored"), (_zex.REPAIR_NUL_RESTORED, "nul-restored"),
                                   (_zex.REPAIR_CR_REMOVED, "cr-removed"), (_zex.REPAIR_NUL_REMOVED, "nul-removed"))
            if kind & bit]


def _repair_kind(kind: int) -> str:
    return "+".join(_repair_kinds(kind)) or "none"


def _installed_open(self: zipfile.ZipFile, name: Union[str, zipfile.ZipInfo], mode: str = "r",
                    pwd: Optional[bytes] = None, **kwargs: Any) -> IO[bytes]:
    return _routed_open(self, name, mode, pwd, **kwargs)


_installed_open.__doc__ = _ZIPFILE_OPEN.__doc__


def install() -> None:
    """Teaches plain zipfile.ZipFile (and so `zipfile.main`, `python -m zipfile` run in this
    process, and every library that reads archives through zipfile) the legacy methods, and hands
    it libzex's reader for every method libzex decodes.

    zipfile has no hook for third-party decompressors in any Python up to 3.13, so this replaces
    zipfile.ZipFile.open with a function that sends members of methods 0 to 6 and 8 to zex and
    every other call to zipfile's own open. Calling it again changes nothing; uninstall() undoes
    it."""
    zipfile.ZipFile.open = _installed_open  # type: ignore[method-assign]


def uninstall() -> None:
    """Gives zipfile.ZipFile back its own open()."""
    zipfile.ZipFile.open = _ZIPFILE_OPEN  # type: ignore[method-assign]


def installed() -> bool:
    """Whether install() is in effect."""
    return zipfile.ZipFile.open is _installed_open
