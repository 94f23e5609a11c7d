# SPDX-License-Identifier: MIT
"""Shared fixtures: the real corpus with its manifest, and small archives built here.

The tests run against the installed package (the wheel in a fresh virtual environment), never the
source tree: the first fixture checks where zex was imported from."""

import csv
import io
import os
import re
import struct
import zlib
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_PACKAGE = os.path.normpath(os.path.join(HERE, "..", "src"))
CORPUS = os.environ.get("ZEX_CORPUS") or os.path.normpath(os.path.join(HERE, "..", "..", "tests", "corpus"))


def pytest_configure(config):
    import zex

    location = os.path.dirname(os.path.abspath(zex.__file__))
    if location.startswith(SOURCE_PACKAGE) and not os.environ.get("ZEX_TEST_SOURCE_TREE"):
        raise pytest.UsageError("zex was imported from the source tree (%s); install the wheel and run there" % location)


@dataclass(frozen=True)
class Member:
    archive: str  # file name in the corpus
    index: int
    raw_name: bytes
    method: int
    flags: int
    host: int
    size: int
    crc32: int
    sha256: str

    @property
    def path(self) -> str:
        return os.path.join(CORPUS, self.archive)

    @property
    def name(self) -> str:
        return self.raw_name.decode("cp437")


def _unescape(name: str) -> bytes:
    return re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), name).encode("latin-1")


def load_manifest() -> List[Member]:
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), newline="", encoding="utf-8") as stream:
        rows = list(csv.DictReader(stream, delimiter="\t"))
    return [Member(row["archive"], int(row["index"]), _unescape(row["name"]), int(row["method"]),
                   int(row["flags"], 16), int(row["host"]), int(row["size"]), int(row["crc32"], 16), row["sha256"]) for row in rows]


MANIFEST = load_manifest()
LEGACY = [m for m in MANIFEST if 1 <= m.method <= 6]
ARCHIVES = sorted({m.archive for m in MANIFEST})


def member_id(member: Member) -> str:
    return "%s:%s" % (member.archive, member.name)


# ------------------------------------------------------------------------------------------------
# Archives built in the tests: a small writer that stores given compressed bytes under any method.


@dataclass
class Entry:
    name: bytes
    method: int
    data: bytes           # the compressed bytes as stored (encrypted ones included)
    crc32: int
    size: int
    flags: int = 0
    dos_time: int = 0x6000  # 12:00:00
    dos_date: int = 0x1A21  # 1993-01-01
    host: int = 0
    external: int = 0x20
    local_size: Optional[int] = None  # a local compressed size other than the data's
    local_crc: Optional[int] = None
    central_size: Optional[int] = None  # a central compressed size other than the data's
    comment: bytes = b""  # the member's comment, in the central directory
    local_flags: Optional[int] = None  # local general purpose flags other than the central ones
    central_extra: bytes = b""  # the central header's extra field


def build_zip(entries: List[Entry], comment: bytes = b"") -> bytes:
    out = bytearray()
    central = bytearray()
    for entry in entries:
        offset = len(out)
        local_size = len(entry.data) if entry.local_size is None else entry.local_size
        local_crc = entry.crc32 if entry.local_crc is None else entry.local_crc
        local_flags = entry.flags if entry.local_flags is None else entry.local_flags
        out += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 10, local_flags, entry.method, entry.dos_time,
                           entry.dos_date, local_crc, local_size, entry.size, len(entry.name), 0)
        out += entry.name + entry.data
        central += struct.pack("<4sBBHHHHHIIIHHHHHII", b"PK\x01\x02", 10, entry.host, 10, entry.flags, entry.method,
                               entry.dos_time, entry.dos_date, entry.crc32,
                               len(entry.data) if entry.central_size is None else entry.central_size, entry.size,
                               len(entry.name), len(entry.central_extra), len(entry.comment), 0, 0, entry.external,
                               offset)
        central += entry.name + entry.central_extra + entry.comment
    start = len(out)
    out += central
    out += struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(entries), len(entries), len(central), start,
                       len(comment)) + comment
    return bytes(out)


def raw_member(path: str, index: int) -> Tuple[bytes, "zipfile.ZipInfo"]:
    """A corpus member's compressed bytes as stored, read straight from its local header."""
    import zipfile

    with zipfile.ZipFile(path) as archive:
        info = archive.infolist()[index]
    with open(path, "rb") as stream:
        stream.seek(info.header_offset)
        header = stream.read(30)
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        stream.seek(info.header_offset + 30 + name_length + extra_length)
        return stream.read(info.compress_size), info


def legacy_entry(member: Member, **changes) -> Entry:
    data, info = raw_member(member.path, member.index)
    entry = Entry(member.raw_name, member.method, data, member.crc32, member.size, flags=member.flags)
    for key, value in changes.items():
        setattr(entry, key, value)
    return entry


def deflate_entry(name: bytes, content: bytes) -> Entry:
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = packer.compress(content) + packer.flush()
    return Entry(name, 8, data, zlib.crc32(content), len(content))


def stored_entry(name: bytes, content: bytes) -> Entry:
    return Entry(name, 0, content, zlib.crc32(content), len(content))


def _crc_byte(crc: int, byte: int) -> int:
    return zlib.crc32(bytes([byte]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def zipcrypto(data: bytes, password: bytes, check_byte: int) -> bytes:
    """Traditional PKWARE encryption of data, with its 12-byte header ending in check_byte."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte: int) -> None:
        keys[0] = _crc_byte(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc_byte(keys[2], keys[1] >> 24)

    for byte in password:
        update(byte)
    out = bytearray()
    for byte in bytes(range(11)) + bytes([check_byte]) + data:
        temp = (keys[2] | 2) & 0xFFFF
        out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
        update(byte)
    return bytes(out)


@pytest.fixture(scope="session")
def manifest() -> List[Member]:
    return MANIFEST


@pytest.fixture
def corpus_by_name() -> Dict[str, Member]:
    return {member_id(m): m for m in MANIFEST}


# ------------------------------------------------------------------------------------------------
# Damaged archives: corpus archives put through the damage old collections met, each with the
# members that the damage left intact or reversible (by index), which salvage must give back
# exactly (their SHA-256 is in the manifest).


def _to_unix(data: bytes) -> bytes:
    # An FTP "ASCII" transfer to a Unix host: CR LF became LF, and CR NUL became CR.
    return data.replace(b"\r\n", b"\n").replace(b"\r\0", b"\r")


def _from_unix(data: bytes) -> bytes:
    # A transfer the other way: a CR before every LF that had none.
    return re.sub(rb"(?<!\r)\n", b"\r\n", data)


def _member_span(data: bytes, index: int) -> Tuple[int, int]:
    """Where the index-th local header begins and its data ends in the sound archive."""
    import zipfile

    with zipfile.ZipFile(io.BytesIO(data)) as sound:
        info = sound.infolist()[index]
    name, extra = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    return info.header_offset, info.header_offset + 30 + name + extra + info.compress_size


def _truncated(data: bytes) -> bytes:
    # Cut inside the data of member 6 (TEST.EXE), at a 512-byte boundary: an interrupted download.
    start, end = _member_span(data, 6)
    return data[:(start + (end - start) * 2 // 3) // 512 * 512]


def _zeroed(data: bytes) -> bytes:
    # A 512-byte sector zeroed inside the data of member 6 (TEST.EXE).
    start, end = _member_span(data, 6)
    at = (start + end) // 2 // 512 * 512
    return data[:at] + bytes(512) + data[at + 512:]


def _central_cut(data: bytes) -> bytes:
    return data[:data.find(b"PK\x01\x02") + 10]


def _stub_and_junk(data: bytes) -> bytes:
    return b"MZ" + bytes(range(256)) * 4 + data + b"\x1a junk after the archive \x00" * 20


@dataclass(frozen=True)
class Damage:
    archive: str
    make: object          # the damage: bytes -> bytes
    whole: Tuple[int, ...]  # the members that must come back exactly, by index
    partial: Tuple[int, ...] = ()  # the members cut short: a good prefix, no more


PKZ110 = "defacto2-server__PKZ110.ZIP"
PKZ80B1 = "defacto2-server__PKZ80B1.ZIP"
# In both archives member 6, TEST.EXE, is the large one, and the text-mode damage changes more
# bytes inside it than a repair puts back; every other member is whole or repairable.
DAMAGES: Dict[str, Damage] = {
    "text mode to Unix": Damage(PKZ110, _to_unix, tuple(i for i in range(15) if i != 6)),
    "text mode from Unix": Damage("commons-compress__SHRUNK.ZIP", _from_unix, (0, 1)),
    "truncated": Damage(PKZ110, _truncated, tuple(range(6)), (6,)),
    "zeroed sector": Damage(PKZ80B1, _zeroed, tuple(i for i in range(15) if i != 6), (6,)),
    "central directory cut": Damage(PKZ80B1, _central_cut, tuple(range(15))),
    "stub and junk": Damage(PKZ110, _stub_and_junk, tuple(range(15))),
}


def damaged_archive(kind: str) -> bytes:
    damage = DAMAGES[kind]
    with open(os.path.join(CORPUS, damage.archive), "rb") as stream:
        return damage.make(stream.read())  # type: ignore[operator]


def unreadable_central_archive() -> bytes:
    """KEPT.TXT whole; GONE.TXT's local header signature zeroed and four bytes of its central
    header's fixed part (its CRC-32) gone, more than salvage puts back."""
    sound = build_zip([Entry(name, 0, name + b"\n", zlib.crc32(name + b"\n"), len(name) + 1)
                       for name in (b"KEPT.TXT", b"GONE.TXT")])
    gone = sound.find(b"GONE.TXT") - 30
    central = sound.find(b"PK\x01\x02", sound.find(b"PK\x01\x02") + 1)
    assert sound[central + 46:central + 54] == b"GONE.TXT"
    damaged = bytearray(sound)
    damaged[gone:gone + 4] = bytes(4)
    del damaged[central + 16:central + 20]
    return bytes(damaged)

