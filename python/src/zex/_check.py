# SPDX-License-Identifier: MIT
"""What a collection check says about archives and members: opening an archive with one clear
reason when it cannot be read, describing each member, and testing it to a verdict.

Verdicts (the "verdict" field of a member's record):

    ok              decoded; the CRC-32 and the size match
    crc-mismatch    decoded, but the CRC-32 differs
    size-mismatch   the data decodes to another size than the headers declare
    truncated       the compressed data ends early
    damaged         the compressed data cannot be what its method writes
    read-error      the archive could not be read
    bad-header      the local header is missing, cut short, or names another member
    bad-password    encrypted, and the password given does not open it
    encrypted       encrypted, and no password given; skipped
    unsupported     a method that neither zex nor this Python's zipfile decodes; skipped

Every method that libzex decodes (Stored, Shrink, Reduce, Implode, Deflate) is judged by libzex,
as in every other client of the library; zipfile judges only the methods libzex leaves to it.
"""

from __future__ import annotations

import os
import stat
import zipfile
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import IO, Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _zex
from ._names import codepage, method_name
from ._verdicts import PasswordError, ZexError, describe as describe_verdict
from ._zipfile import LEGACY_METHODS, LIBRARY_METHODS, LegacyMemberReader, ZipFile, _Library, _legacy_sizes_refused

SOUND = "ok"
SKIPPED_VERDICTS = frozenset({"encrypted", "unsupported"})

_READ_CHUNK = 1 << 16


class ArchiveError(Exception):
    """An archive that cannot be read at all; the message says why in a few words."""


def open_archive(path: str, password: Optional[bytes] = None, salvage: Union[bool, str] = False) -> ZipFile:
    """Opens an archive for reading, or raises ArchiveError with the reason. Only regular files
    are opened: a FIFO or a device would block or never end. The password, when given, opens its
    encrypted members. With salvage, a damaged archive is read by the library's salvage mode for
    every member it still holds."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode) and not os.path.isdir(path):
            raise ArchiveError("not a regular file")
        archive = ZipFile(path, salvage=salvage)
        if password is not None:
            archive.setpassword(password)
        return archive
    except ArchiveError:
        raise
    except FileNotFoundError:
        raise ArchiveError("no such file") from None
    except IsADirectoryError:
        raise ArchiveError("is a directory") from None
    except zipfile.BadZipFile as error:
        # No end record at all is no archive; an end record with a damaged directory behind it
        # is a damaged archive.
        if not zipfile.is_zipfile(path):
            raise ArchiveError("not a ZIP archive") from None
        raise ArchiveError("damaged archive: %s" % error) from None
    except OSError as error:
        raise ArchiveError(error.strerror or str(error)) from None
    except Exception as error:  # zipfile meets damaged directories with assorted errors
        raise ArchiveError("damaged archive: %s: %s" % (type(error).__name__, error)) from None


def salvageable_text(path: str, password: Optional[bytes] = None) -> Optional[str]:
    """For an archive whose records are too damaged to open: "damaged archive: N of M members
    salvageable", the M members that the library's salvage mode still finds in it and the N of
    them that their CRC-32 proves (recovered or repaired); None when it finds none."""
    try:
        archive = open_archive(path, password, salvage=True)
    except ArchiveError:
        return None
    with archive:
        infos = archive.infolist()
        good = sum(1 for info in infos if archive.salvage_info(info)["verdict"] in ("recovered", "repaired"))
    if not infos:
        return None
    return "damaged archive: %d of %d member%s salvageable" % (good, len(infos), "" if len(infos) == 1 else "s")


def unreadable_reason(path: str, error: ArchiveError, password: Optional[bytes] = None) -> str:
    """Why an archive cannot be opened, in words: for records too damaged to read (no end record
    found, a broken directory) the count of members that salvage still finds in it, else the
    reason as it is. Overlapping entries are no damage to read past: their refusal is a bound on
    the work that a small archive can ask for."""
    reason = str(error)
    damaged = reason == "not a ZIP archive" or (reason.startswith("damaged archive: ") and
                                                reason != "damaged archive: overlapping entries")
    return (salvageable_text(path, password) or reason) if damaged else reason


def display_name(info: zipfile.ZipInfo, encoding: str = "cp437") -> str:
    """The member's name as text: UTF-8 when flag bit 11 says so, else read in the given code
    page (zipfile reads it in CP437, which gives every byte back unchanged). Like zipfile's own
    name, it ends before the first NUL: what follows one is no part of a name any system can use."""
    if info.flag_bits & 0x800 or codepage(encoding) == "cp437":
        return info.filename
    return info.orig_filename.encode("cp437").decode(codepage(encoding), "replace").split("\0", 1)[0]


def comment_text(info: zipfile.ZipInfo, encoding: str = "cp437") -> str:
    """The member's comment as text, read as its name is: UTF-8 when flag bit 11 says so, else in
    the given code page."""
    return info.comment.decode("utf-8" if info.flag_bits & 0x800 else codepage(encoding), "replace")


def attributes(info: zipfile.ZipInfo) -> str:
    """The member's attributes: the Unix mode as ls shows it when a Unix host stored one, else the
    MS-DOS attribute letters r (read-only), h (hidden), s (system), d (directory), a (archive)."""
    mode = info.external_attr >> 16
    if info.create_system == 3 and mode:
        return stat.filemode(mode)
    bits = info.external_attr & 0xFF
    return "".join(letter if bits & bit else "-" for letter, bit in
                   (("r", 0x01), ("h", 0x02), ("s", 0x04), ("d", 0x10), ("a", 0x20)))


def date_text(info: zipfile.ZipInfo) -> str:
    """The DOS date and time as stored, "YYYY-MM-DD HH:MM:SS" (not checked for validity)."""
    return "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time


def describe(path: str, index: int, info: zipfile.ZipInfo, encoding: str = "cp437") -> Dict[str, Any]:
    """A member's record without a verdict: where it is and what its central header says."""
    return {
        "type": "member",
        "archive": path,
        "index": index,
        "name": display_name(info, encoding),
        "method": info.compress_type,
        "method_name": method_name(info.compress_type),
        "flags": info.flag_bits,
        "compressed_size": info.compress_size,
        "size": info.file_size,
        "crc32": "%08x" % info.CRC,
        "date": date_text(info),
        "host": info.create_system,
        "attributes": attributes(info),
        "encrypted": bool(info.flag_bits & 0x1),
        "directory": info.filename.endswith("/"),
    }


class Failure(Exception):
    """A member that could not be read to a sound end: its verdict, the verdict in words, and
    the decoder that judged it (None when no decoder ran)."""

    def __init__(self, verdict: str, text: str, decoder: Optional[str]) -> None:
        super().__init__(text)
        self.verdict = verdict
        self.text = text
        self.decoder = decoder

    def record(self) -> Dict[str, Any]:
        return {"verdict": self.verdict, "error": self.text, "decoder": self.decoder, "sha256": None}


def _decoder(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> str:
    """What judges the member: zex for every method libzex decodes in an archive its reader has
    open (and for the legacy methods always), zipfile for the rest."""
    if info.compress_type in LEGACY_METHODS:
        return "zex"
    by_library = info.compress_type in LIBRARY_METHODS and archive.__dict__.get("_zex_library")
    return "zex" if by_library else "zipfile"


def reader_decoder(member: IO[bytes]) -> str:
    """What decodes an open member: zex for the library's reader, else zipfile."""
    return "zex" if isinstance(member, LegacyMemberReader) else "zipfile"


def open_member(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> IO[bytes]:
    """The member's reader, or Failure: a method that nothing here decodes, a local header that
    is missing, damaged or names another member, sizes that no legacy member can have, or the
    archive's own read error. Every error that an archive can cause is one of these."""
    if info.flag_bits & 0x1 and not archive.pwd:
        raise Failure("encrypted", "encrypted, skipped", None)
    refusal = _legacy_sizes_refused(info) if info.compress_type in LIBRARY_METHODS else None
    if refusal is not None:
        raise Failure("bad-header", "bad header: %s" % refusal, "zex")
    try:
        return archive.open(info)
    except NotImplementedError:
        raise Failure("unsupported", "method %d (%s) not supported, skipped" %
                      (info.compress_type, method_name(info.compress_type)), None) from None
    except PasswordError:
        raise Failure("bad-password", "wrong password", "zex") from None
    except RuntimeError as error:  # zipfile's own refusal of a password, for the methods it decodes
        if "password" not in str(error):
            raise Failure("bad-header", "bad local header: %s" % error, _decoder(archive, info)) from None
        raise Failure("bad-password", "wrong password", _decoder(archive, info)) from None
    except OSError as error:
        raise Failure("read-error", "read error: %s" % (error.strerror or error), _decoder(archive, info)) from None
    except Exception as error:  # zipfile.BadZipFile, and what else a forged local header brings
        raise Failure("bad-header", "bad local header: %s" % error, _decoder(archive, info)) from None


def member_chunks(member: IO[bytes], info: zipfile.ZipInfo) -> Iterator[bytes]:
    """The member's decoded bytes, a piece at a time, ending in Failure when its data is bad or
    the archive cannot be read. What the caller does with each piece is not caught here."""
    decoder = reader_decoder(member)
    while True:
        try:
            chunk = member.read(_READ_CHUNK)
        except ZexError as error:
            verdict, text = describe_verdict(error.code, error.reason)
            raise Failure(verdict, text, decoder) from None
        except zipfile.BadZipFile:
            # zipfile's readers raise it, once the data is read, for the CRC-32 alone.
            raise Failure(*describe_verdict(_zex.CRC_MISMATCH), decoder) from None
        except EOFError:
            raise Failure(*describe_verdict(_zex.TRUNCATED), decoder) from None
        except OSError as error:
            if error.errno is None:  # bz2 reports bad data so
                raise Failure("damaged", "damaged data: %s" % error, decoder) from None
            raise Failure("read-error", "read error: %s" % (error.strerror or error), decoder) from None
        except Exception as error:  # zlib.error, lzma.LZMAError and the like: data the decoder refuses
            raise Failure("damaged", "damaged data: %s" % error, decoder) from None
        if not chunk:
            return
        yield chunk


def prefix_chunks(member: IO[bytes], keep: int) -> Iterator[bytes]:
    """The first keep decoded bytes of a member that salvage found partial (cut short, or
    damaged past them), a piece at a time, read from the library's stream itself: the bytes it
    gave before the damage are good, and the verdict that ends the stream (truncated, damaged) is
    already known. Fewer come when the stream ends first."""
    stream = member._stream if isinstance(member, LegacyMemberReader) else None
    while keep > 0:
        if stream is None:
            try:
                data = member.read(min(keep, _READ_CHUNK))
            except Exception:  # what zipfile raises where the damage begins: the prefix ends there
                return
        else:
            if stream.verdict != _zex.MORE:
                return
            data = stream.read(min(keep, _READ_CHUNK))
        if not data:
            return
        data = data[:keep]
        keep -= len(data)
        yield data


def _verdict(archive: zipfile.ZipFile, info: zipfile.ZipInfo, hashed: bool) -> Dict[str, Any]:
    """The member decoded to its verdict. The decoders check the CRC-32 and the size themselves;
    the SHA-256 is only taken when hashed is true (a record that shows it), and hashlib, whose
    OpenSSL takes longer to load than the rest of a small test, is imported only then."""
    digest = None
    if hashed:
        import hashlib

        digest = hashlib.sha256()
    size = 0
    try:
        with open_member(archive, info) as member:
            decoder = reader_decoder(member)
            for chunk in member_chunks(member, info):
                if digest is not None:
                    digest.update(chunk)
                size += len(chunk)
    except Failure as failure:
        return failure.record()
    if size != info.file_size:
        return Failure("size-mismatch", "size mismatch: %d bytes decoded, %d declared" % (size, info.file_size),
                       decoder).record()
    return {"verdict": SOUND, "error": None, "decoder": decoder,
            "sha256": digest.hexdigest() if digest is not None else None}


def check_member(archive: zipfile.ZipFile, info: zipfile.ZipInfo, index: int = 0, path: Optional[str] = None,
                 encoding: str = "cp437") -> Dict[str, Any]:
    """Tests one member of an open archive: its record with the verdict, the error in words
    (None when sound), the decoder that handled it ("zex" or "zipfile") and, when sound, the
    SHA-256 of its content."""
    return member_record(archive, info, index, path, encoding, True)


def member_record(archive: zipfile.ZipFile, info: zipfile.ZipInfo, index: int, path: Optional[str], encoding: str,
                hashed: bool) -> Dict[str, Any]:
    """check_member's record; its "sha256" is None, the member not hashed, unless hashed is true."""
    record = describe(path if path is not None else str(archive.filename), index, info, encoding)
    record.update(_verdict(archive, info, hashed))
    return record


def archive_record(path: str, members: int, error: Optional[str]) -> Dict[str, Any]:
    """The record that closes an archive's records: how many members it had, or why it could not
    be read."""
    return {"type": "archive", "archive": path, "members": members, "verdict": "unreadable" if error else "read",
            "error": error}


def is_archive_name(info: zipfile.ZipInfo) -> bool:
    """Whether a member is read as an archive of its own by a nested scan: not a directory, and
    named *.zip in any case."""
    return not info.filename.endswith("/") and info.filename.lower().endswith(".zip")


# Why an inner archive cannot be opened, by the library's code; the rest are the words of the
# member verdicts, or "damaged archive: " and the library's text.
_NESTED_REFUSALS = {
    _zex.TOO_DEEP: "nested too deep, not opened: %d archives within archives at most" % _zex.NESTED_DEPTH_MAX,
    _zex.LIMIT_REACHED: "nested archives too large, not opened: 256 MiB together at most",
    _zex.NOT_AN_ARCHIVE: "not a ZIP archive",
    _zex.ENCRYPTED: "encrypted, not opened",
    _zex.BAD_PASSWORD: "wrong password",
    _zex.UNSUPPORTED_METHOD: "method not supported, not opened",
    _zex.NO_MEMORY: "out of memory",
}
_NESTED_AS_VERDICT = (_zex.CRC_MISMATCH, _zex.SIZE_MISMATCH, _zex.TRUNCATED, _zex.DAMAGED, _zex.READ_ERROR)


def open_nested(archive: zipfile.ZipFile, info: zipfile.ZipInfo,
                password: Optional[bytes]) -> "Tuple[Optional[ZipFile], Optional[str]]":
    """A member opened as an archive: by the library (Archive.open_nested), which holds the bounds
    on depth and on the bytes that nested archives hold together, and read by a ZipFile over the
    same bytes whose library reader is the nested one, so that its own members open within the
    same bounds. A Stored member's bytes are read in place; any other's are decoded again for
    zipfile. Returns the archive, or None and why it cannot be opened."""
    library = archive.__dict__.get("_zex_library")
    position = library.find(info) if library else None
    if position is None:
        return None, "damaged archive: %s" % _zex.code_text(_zex.DAMAGED)
    code, inner = library.archive.open_nested(position, password, 0, 0)
    if code != _zex.OK or inner is None:
        if code in _NESTED_REFUSALS:
            return None, _NESTED_REFUSALS[code]
        if code in _NESTED_AS_VERDICT:
            return None, describe_verdict(code)[1]
        return None, "damaged archive: %s" % _zex.code_text(code)
    try:
        opened = ZipFile(_stored_window(archive, info) or _in_memory(archive, info))
    except Exception as error:  # the library read it; zipfile may still refuse its records
        return None, "damaged archive: %s" % error
    if password is not None:
        opened.setpassword(password)
    opened.__dict__["_zex_library"] = _Library(inner)
    return opened, None


class _Window:
    """A read-only file over a span of another one, read under the lock of the archive that owns
    that file: the data of a Stored member, which is the inner archive itself as it lies there."""

    def __init__(self, fp: Any, lock: Any, start: int, size: int) -> None:
        self._fp = fp
        self._lock = lock
        self._start = start
        self._size = size
        self._position = 0

    def seekable(self) -> bool:
        return True

    def readable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        base = {0: 0, 1: self._position, 2: self._size}[whence]
        if base + offset < 0:
            raise ValueError("negative seek position")
        self._position = base + offset
        return self._position

    def tell(self) -> int:
        return self._position

    def read(self, size: int = -1) -> bytes:
        left = max(0, self._size - self._position)
        size = left if size is None or size < 0 else min(size, left)
        if size == 0:
            return b""
        with self._lock:
            self._fp.seek(self._start + self._position)
            data = self._fp.read(size)
        self._position += len(data)
        return data

    def close(self) -> None:
        pass


def _stored_window(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> Optional[_Window]:
    """The inner archive of a Stored, unencrypted member as a window on the outer archive's file,
    for zipfile to read its records from in place: its bytes are the member's data as stored,
    which the library has just read and checked against the CRC-32, so they need no second
    decode and no copy. None for any other member, or a local header that is not where the
    directory says (the member is then read whole, as zipfile reads it)."""
    if info.compress_type != zipfile.ZIP_STORED or info.flag_bits & 0x1 or archive.fp is None:
        return None
    import struct

    lock = archive._lock  # type: ignore[attr-defined]
    with lock:
        archive.fp.seek(info.header_offset)
        header = archive.fp.read(30)
    if len(header) != 30 or header[:4] != b"PK\x03\x04":
        return None
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    return _Window(archive.fp, lock, info.header_offset + 30 + name_length + extra_length, info.compress_size)


def _in_memory(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> Any:
    import io

    return io.BytesIO(archive.read(info))


def walk_members(archive: zipfile.ZipFile, opened_as: str, encoding: str, password: Optional[bytes], nested: bool,
                 visit: "Callable[[zipfile.ZipFile, int, zipfile.ZipInfo, str, int], bool]",
                 failed: "Callable[[str, str], None]", prefix: str = "", depth: int = 0) -> None:
    """Every member of an archive in the order of its central directory, and with nested, right
    after a member named *.zip, the members of that archive, depth first. visit gets the archive
    the member is in, its index and entry there, its name within the outermost archive (the inner
    archives' names joined by "!") and its depth (0 for the outermost archive's own members), and
    says whether the member, if it is named as an archive, is to be read as one (a member whose
    own test failed is not). failed gets the path of an inner archive that cannot be read
    (opened_as and the inner names, joined by "!") and why."""
    for index, info in enumerate(archive.infolist()):
        name = display_name(info, encoding)
        open_it = visit(archive, index, info, prefix + name, depth)
        if not (nested and open_it and is_archive_name(info)):
            continue
        path = opened_as + "!" + name
        inner, reason = open_nested(archive, info, password)
        if inner is None:
            failed(path, reason or "")
            continue
        with inner:
            walk_members(inner, path, encoding, password, nested, visit, failed, prefix + name + "!", depth + 1)


def _scan_level(archive: zipfile.ZipFile, path: str, encoding: str, password: Optional[bytes], nested: bool,
                records: List[Dict[str, Any]]) -> None:
    """The records of an archive's members; with nested, each sound member named *.zip is
    followed by its own members' records, or by the record of an archive that cannot be opened."""

    def visit(inner: zipfile.ZipFile, index: int, info: zipfile.ZipInfo, name: str, depth: int) -> bool:
        record = check_member(inner, info, index, path, encoding)
        if nested:
            record["name"] = name
            record = with_depth(record, depth)
        records.append(record)
        return bool(record["verdict"] == SOUND)

    def failed(inner_path: str, reason: str) -> None:
        records.append(archive_record(inner_path, 0, reason))

    walk_members(archive, path, encoding, password, nested, visit, failed)


def with_depth(record: Dict[str, Any], depth: int) -> Dict[str, Any]:
    """The record with its "depth" right after its "name", where a report shows it."""
    placed: Dict[str, Any] = {}
    for key, value in record.items():
        placed[key] = value
        if key == "name":
            placed["depth"] = depth
    return placed


def scan_archive(path: str, encoding: str = "cp437", password: Optional[bytes] = None,
                 nested: bool = False) -> List[Dict[str, Any]]:
    """Tests every member of one archive. Returns a record per member, in the order of the
    central directory, then the archive's closing record (with the reason when the archive cannot
    be read at all). The password, when given, opens encrypted members (else they are skipped).
    With nested, the members named *.zip that test sound are read as archives too: their members'
    records follow their own ("name" the path inside with "!" between levels, "depth" how deep),
    and an inner archive that cannot be opened gets a record of its own. A plain function of
    plain values: a process pool, dask.bag.map or a Dask cluster can map it over paths."""
    path = os.fspath(path)
    try:
        archive = open_archive(path, password)
    except ArchiveError as error:
        return [archive_record(path, 0, unreadable_reason(path, error, password))]
    records: List[Dict[str, Any]] = []
    with archive:
        _scan_level(archive, path, encoding, password, nested, records)
    members = sum(1 for record in records if record["type"] == "member")
    records.append(archive_record(path, members, None))
    return records
