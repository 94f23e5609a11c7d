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
    encrypted       encrypted; skipped
    unsupported     a method that neither zex nor this Python's zipfile decodes; skipped
"""

import hashlib
import os
import stat
import zipfile
from typing import Any, Dict, List, Optional

from ._methods import LEGACY_METHODS, method_name
from ._zipfile import BadMemberError, ZipFile
from . import _zex

SOUND = "ok"
SKIPPED_VERDICTS = frozenset({"encrypted", "unsupported"})

_VERDICT_OF_CODE = {
    _zex.CRC_MISMATCH: "crc-mismatch",
    _zex.SIZE_MISMATCH: "size-mismatch",
    _zex.LIMIT_REACHED: "size-mismatch",
    _zex.TRUNCATED: "truncated",
    _zex.DAMAGED: "damaged",
    _zex.READ_ERROR: "read-error",
}

_READ_CHUNK = 1 << 16


class ArchiveError(Exception):
    """An archive that cannot be read at all; the message says why in a few words."""


def open_archive(path: str) -> ZipFile:
    """Opens an archive for reading, or raises ArchiveError with the reason. Only regular files
    are opened: a FIFO or a device would block or never end."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode) and not os.path.isdir(path):
            raise ArchiveError("not a regular file")
        return ZipFile(path)
    except ArchiveError:
        raise
    except FileNotFoundError:
        raise ArchiveError("no such file") from None
    except IsADirectoryError:
        raise ArchiveError("is a directory") from None
    except zipfile.BadZipFile as error:
        if str(error) == "File is not a zip file":
            raise ArchiveError("not a ZIP archive") from None
        raise ArchiveError("damaged archive: %s" % error) from None
    except OSError as error:
        raise ArchiveError(error.strerror or str(error)) from None
    except Exception as error:  # zipfile meets damaged directories with assorted errors
        raise ArchiveError("damaged archive: %s: %s" % (type(error).__name__, error)) from None


def display_name(info: zipfile.ZipInfo, encoding: str = "cp437") -> str:
    """The member's name as text: UTF-8 when flag bit 11 says so, else read in the given code
    page (zipfile reads it in CP437, which gives every byte back unchanged)."""
    if info.flag_bits & 0x800 or encoding.lower().replace("-", "").replace("_", "") in ("cp437", "ibm437", "437"):
        return info.filename
    return info.orig_filename.encode("cp437").decode(encoding, "replace")


def comment_text(info: zipfile.ZipInfo, encoding: str = "cp437") -> str:
    """The member's comment as text, read as its name is: UTF-8 when flag bit 11 says so, else in
    the given code page."""
    return info.comment.decode("utf-8" if info.flag_bits & 0x800 else encoding, "replace")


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


def _failure(verdict: str, text: str, decoder: Optional[str]) -> Dict[str, Any]:
    return {"verdict": verdict, "error": text, "decoder": decoder, "sha256": None}


def _zex_failure(error: BadMemberError) -> Dict[str, Any]:
    verdict = _VERDICT_OF_CODE.get(error.code, "damaged")
    text = {"crc-mismatch": "CRC-32 mismatch", "size-mismatch": "size mismatch",
            "truncated": "compressed data ends early", "read-error": "read error"}.get(verdict)
    if text is None:
        text = "damaged data: %s" % (error.reason or "invalid data")
    return _failure(verdict, text, "zex")


def _verdict(archive: zipfile.ZipFile, info: zipfile.ZipInfo) -> Dict[str, Any]:
    decoder = "zex" if info.compress_type in LEGACY_METHODS else "zipfile"
    if info.flag_bits & 0x1:
        return _failure("encrypted", "encrypted, skipped", None)
    digest = hashlib.sha256()
    size = 0
    try:
        with archive.open(info) as member:
            while True:
                chunk = member.read(_READ_CHUNK)
                if not chunk:
                    break
                digest.update(chunk)
                size += len(chunk)
    except BadMemberError as error:
        return _zex_failure(error)
    except NotImplementedError:
        return _failure("unsupported", "method %d (%s) not supported, skipped" %
                        (info.compress_type, method_name(info.compress_type)), None)
    except zipfile.BadZipFile as error:
        if str(error).startswith("Bad CRC-32"):
            return _failure("crc-mismatch", "CRC-32 mismatch", decoder)
        return _failure("bad-header", "bad local header: %s" % error, decoder)
    except EOFError:
        return _failure("truncated", "compressed data ends early", decoder)
    except OSError as error:
        if error.errno is None:  # bz2 reports bad data so
            return _failure("damaged", "damaged data: %s" % error, decoder)
        return _failure("read-error", "read error: %s" % (error.strerror or error), decoder)
    except Exception as error:  # zlib.error, lzma.LZMAError and the like: data the decoder refuses
        return _failure("damaged", "damaged data: %s" % error, decoder)
    if size != info.file_size:
        return _failure("size-mismatch", "size mismatch: %d bytes decoded, %d declared" % (size, info.file_size),
                        decoder)
    return {"verdict": SOUND, "error": None, "decoder": decoder, "sha256": digest.hexdigest()}


def check_member(archive: zipfile.ZipFile, info: zipfile.ZipInfo, index: int = 0, path: Optional[str] = None,
                 encoding: str = "cp437") -> Dict[str, Any]:
    """Tests one member of an open archive: its record with the verdict, the error in words
    (None when sound), the decoder that handled it ("zex" or "zipfile") and, when sound, the
    SHA-256 of its content."""
    record = describe(path if path is not None else str(archive.filename), index, info, encoding)
    record.update(_verdict(archive, info))
    return record


def archive_record(path: str, members: int, error: Optional[str]) -> Dict[str, Any]:
    """The record that closes an archive's records: how many members it had, or why it could not
    be read."""
    return {"type": "archive", "archive": path, "members": members, "verdict": "unreadable" if error else "read",
            "error": error}


def scan_archive(path: str, encoding: str = "cp437") -> List[Dict[str, Any]]:
    """Tests every member of one archive. Returns a record per member, in the order of the
    central directory, then the archive's closing record (with the reason when the archive cannot
    be read at all). A plain function of plain values: a process pool, dask.bag.map or a Dask
    cluster can map it over paths."""
    path = os.fspath(path)
    try:
        archive = open_archive(path)
    except ArchiveError as error:
        return [archive_record(path, 0, str(error))]
    with archive:
        records = [check_member(archive, info, index, path, encoding) for index, info in enumerate(archive.infolist())]
    records.append(archive_record(path, len(records), None))
    return records
