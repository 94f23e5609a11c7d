# SPDX-License-Identifier: MIT
"""zex: the legacy ZIP methods for Python.

zex.ZipFile is zipfile.ZipFile that also reads members compressed with Shrink (method 1),
Reduce (2 to 5) and Implode (6), the methods of PKZIP 0.9 to 1.1, and reads Stored and Deflate
members and encrypted ones too through libzex's archive reader, so that libzex judges every
method it decodes:

    import zex
    with zex.ZipFile("OLD.ZIP") as archive:
        data = archive.read("README.TXT")

zex.install() teaches plain zipfile.ZipFile the same. zex.decompress and zex.Decompressor decode
compressed data without an archive; zex.scan_archive tests one archive for a collection scan
(`python -m zex scan`), and can be mapped by any parallel engine.
"""

from . import _zex
from ._codec import Decompressor, decompress
from ._names import METHOD_NAMES, method_name, visible_name
from ._verdicts import PasswordError, ZexError
from ._zipfile import LEGACY_METHODS, BadMemberError, LegacyMemberReader, ZipFile, install, installed, uninstall
from ._check import check_member, scan_archive

__version__ = "1.2.0"
#: The version of the libzex compiled into this package.
LIBRARY_VERSION: str = _zex.LIBRARY_VERSION

# libzex's verdicts, as ZexError.code carries them (BadMemberError is the same class).
OK: int = _zex.OK
CRC_MISMATCH: int = _zex.CRC_MISMATCH
TRUNCATED: int = _zex.TRUNCATED
DAMAGED: int = _zex.DAMAGED
READ_ERROR: int = _zex.READ_ERROR
SIZE_MISMATCH: int = _zex.SIZE_MISMATCH
LIMIT_REACHED: int = _zex.LIMIT_REACHED
BAD_PASSWORD: int = _zex.BAD_PASSWORD
OVERLAPPING_ENTRIES: int = _zex.OVERLAPPING_ENTRIES

__all__ = [
    "ZipFile", "install", "uninstall", "installed", "LegacyMemberReader", "BadMemberError", "decompress",
    "Decompressor", "ZexError", "PasswordError", "BAD_PASSWORD", "OVERLAPPING_ENTRIES", "scan_archive",
    "check_member", "LEGACY_METHODS", "METHOD_NAMES", "method_name", "visible_name",
    "LIBRARY_VERSION", "OK", "CRC_MISMATCH", "TRUNCATED", "DAMAGED", "READ_ERROR", "SIZE_MISMATCH", "LIMIT_REACHED",
]
