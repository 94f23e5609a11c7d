# SPDX-License-Identifier: MIT
"""zex.ZipFile, zex.install() and the low-level forms, on every legacy member of the real corpus
and on archives built here around the corpus's own compressed bytes."""

import hashlib
import io
import os
import tracemalloc
import zipfile

import pytest

import zex
from conftest import (LEGACY, Entry, build_zip, deflate_entry, legacy_entry, member_id, raw_member, stored_entry,
                      zipcrypto)


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def read_in_pieces(reader, size: int) -> bytes:
    parts = []
    while True:
        piece = reader.read(size)
        if not piece:
            return b"".join(parts)
        assert len(piece) <= size
        parts.append(piece)


@pytest.mark.parametrize("member", LEGACY, ids=member_id)
def test_every_legacy_member_reads_to_its_manifest_content(member):
    with zex.ZipFile(member.path) as archive:
        info = archive.infolist()[member.index]
        assert info.compress_type == member.method
        assert sha256(archive.read(info)) == member.sha256
        # Read sizes that pause the decoder at every byte, at odd places and at window-sized steps.
        for size in (1, 7, 8192):
            if size == 1 and member.size > 200_000:
                continue  # the large members are read byte by byte below, over their first part
            with archive.open(info) as reader:
                assert sha256(read_in_pieces(reader, size)) == member.sha256, size


@pytest.mark.parametrize("member", [m for m in LEGACY if m.size > 200_000], ids=member_id)
def test_large_members_byte_by_byte_then_the_rest(member):
    with zex.ZipFile(member.path) as archive, archive.open(archive.infolist()[member.index]) as reader:
        head = b"".join(reader.read(1) for _ in range(150_000))
        assert reader.tell() == 150_000
        assert sha256(head + reader.read()) == member.sha256


@pytest.mark.parametrize("archive_name", sorted({m.archive for m in LEGACY}))
def test_extractall_writes_every_member(tmp_path, archive_name, manifest):
    path = os.path.join(os.path.dirname(LEGACY[0].path), archive_name)
    with zex.ZipFile(path) as archive:
        archive.extractall(tmp_path)
        assert archive.testzip() is None
    for member in (m for m in manifest if m.archive == archive_name):
        if member.name.endswith("/"):
            assert (tmp_path / member.name).is_dir()
            continue
        assert sha256((tmp_path / member.name).read_bytes()) == member.sha256, member.name


def test_reader_is_a_buffered_file_like_object():
    member = next(m for m in LEGACY if m.archive == "commons-compress__lorem-ipsum-implode.zip")
    with zex.ZipFile(member.path) as archive:
        whole = archive.read(member.name)
        with archive.open(member.name) as reader:
            assert isinstance(reader, io.BufferedIOBase) and reader.readable() and reader.seekable()
            assert reader.peek(10)[:10] == whole[:10]
            assert reader.read(5) == whole[:5]
            buffer = bytearray(100)
            assert reader.readinto(buffer) == 100 and bytes(buffer) == whole[5:105]
            assert reader.seek(-10, io.SEEK_END) == len(whole) - 10
            assert reader.read() == whole[-10:]
            assert reader.seek(1000) == 1000  # backwards: decoded again from the start
            assert reader.read(20) == whole[1000:1020]
            lines = io.TextIOWrapper(reader, encoding="latin-1").readlines()
        assert "".join(lines).encode("latin-1") == whole[1020:]
        assert reader.closed
        with pytest.raises(ValueError):
            reader.read(1)


def test_the_extension_is_the_stable_abi_build_and_needs_no_library():
    import zex._zex

    assert zex._zex.__file__.endswith(".abi3.so")
    with open(zex._zex.__file__, "rb") as stream:
        image = stream.read()
    assert b"libzex.so" not in image and b"libstdc++" not in image
    assert zex.LIBRARY_VERSION.startswith("1.")


def test_the_package_is_versioned_as_the_library_it_carries():
    import importlib.metadata

    assert zex.__version__ == importlib.metadata.version("zex") == zex.LIBRARY_VERSION


def test_a_streaming_read_holds_no_more_than_its_pieces():
    member = next(m for m in LEGACY if m.size > 2_000_000)
    with zex.ZipFile(member.path) as archive, archive.open(archive.infolist()[member.index]) as reader:
        digest = hashlib.sha256()
        tracemalloc.start()
        try:
            while True:
                piece = reader.read(65536)
                if not piece:
                    break
                digest.update(piece)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    assert digest.hexdigest() == member.sha256
    assert peak < 512 * 1024, peak  # a few pieces of 64 KB, not the 2.4 MB member


# ------------------------------------------------------------------------------------------------
# Damaged members: the verdict comes at the end of the data, as zipfile gives it.

IMPLODE = next(m for m in LEGACY if m.archive == "zip2__implode.zip")
SHRINK = next(m for m in LEGACY if m.archive == "zip2__shrink.zip")
REDUCE = next(m for m in LEGACY if m.archive == "zip2__reduce.zip")


def flipped(entry: Entry, at: int) -> Entry:
    data = bytearray(entry.data)
    data[at] ^= 0x55
    entry.data = bytes(data)
    return entry


DAMAGED_CASES = {
    # name: (entry, what the error says)
    "wrong crc": (legacy_entry(IMPLODE, crc32=IMPLODE.crc32 ^ 1), "Bad CRC-32 for file 'first.txt'"),
    "implode byte flipped": (flipped(legacy_entry(IMPLODE), 200), "for file 'first.txt'"),
    "shrink byte flipped": (flipped(legacy_entry(SHRINK), 300), "for file 'FIRST.TXT'"),
    "reduce byte flipped": (flipped(legacy_entry(REDUCE), 300), "for file 'first.txt'"),
    "shrink declares one byte": (legacy_entry(SHRINK, size=1), "Bad size for file 'FIRST.TXT'"),
    "shrink declares nothing": (legacy_entry(SHRINK, size=0), "Bad size for file 'FIRST.TXT'"),
    "implode cut short": (legacy_entry(IMPLODE, data=legacy_entry(IMPLODE).data[:100]), "for file 'first.txt'"),
}


@pytest.mark.parametrize("case", sorted(DAMAGED_CASES))
def test_damaged_members_raise_bad_zip_file_at_the_end(case):
    entry, words = DAMAGED_CASES[case]
    data = build_zip([entry])
    with zex.ZipFile(io.BytesIO(data)) as archive:
        info = archive.infolist()[0]
        with pytest.raises(zipfile.BadZipFile, match=words.replace("(", r"\(")):
            archive.read(info)
        assert archive.testzip() == info.filename
        # Read in small pieces, every byte before the end comes out; the error comes with the end.
        with archive.open(info) as reader:
            got = 0
            with pytest.raises(zex.BadMemberError) as raised:
                while True:
                    piece = reader.read(7)
                    if not piece:
                        break
                    got += len(piece)
            assert got <= info.file_size
            assert raised.value.code in (zex.CRC_MISMATCH, zex.SIZE_MISMATCH, zex.LIMIT_REACHED, zex.TRUNCATED,
                                         zex.DAMAGED)


def test_a_member_larger_than_declared_is_stopped_at_the_declared_size():
    # 1092 bytes decode from a Shrink member that declares 1: the decoder stops after that byte.
    data = build_zip([legacy_entry(SHRINK, size=1)])
    with zex.ZipFile(io.BytesIO(data)) as archive, archive.open("FIRST.TXT") as reader:
        with pytest.raises(zex.BadMemberError) as raised:
            reader.read()
        assert raised.value.code in (zex.SIZE_MISMATCH, zex.LIMIT_REACHED)
    raw, _ = raw_member(SHRINK.path, SHRINK.index)
    decompressor = zex.Decompressor(raw, 1, 0, len(raw), 1, SHRINK.crc32)
    with pytest.raises(zex.ZexError):
        decompressor.read(1 << 20)
    assert decompressor.report()["bytes_out"] == 1


def test_an_archive_cut_short_while_open_raises_eof_as_zipfile_does(tmp_path):
    # The directory was read; then the file lost its end (a failing disk, a copy in progress).
    member = next(m for m in LEGACY if m.archive == "commons-compress__lorem-ipsum-implode.zip")
    path = tmp_path / "cut.zip"
    path.write_bytes(open(member.path, "rb").read())
    with zex.ZipFile(path) as archive:
        info = archive.infolist()[0]
        os.truncate(path, info.header_offset + 30 + len(info.filename) + 1000)
        with pytest.raises(EOFError):
            archive.read(info)
        with archive.open(info) as reader:
            with pytest.raises(EOFError):
                read_in_pieces(reader, 8192)


# ------------------------------------------------------------------------------------------------
# Mixed archives: every method the library decodes goes to it.

def mixed_archive() -> bytes:
    return build_zip([
        deflate_entry(b"DEFLATED.TXT", b"deflated text " * 500),
        legacy_entry(IMPLODE),
        stored_entry(b"STORED.TXT", b"stored"),
        legacy_entry(SHRINK),
        legacy_entry(REDUCE, name=b"REDUCED.TXT"),
    ])


def test_mixed_archives_decode_every_member_through_the_right_decoder():
    with zex.ZipFile(io.BytesIO(mixed_archive())) as archive:
        assert archive.read("DEFLATED.TXT") == b"deflated text " * 500
        assert archive.read("STORED.TXT") == b"stored"
        assert sha256(archive.read("first.txt")) == IMPLODE.sha256
        assert sha256(archive.read("FIRST.TXT")) == SHRINK.sha256
        assert sha256(archive.read("REDUCED.TXT")) == REDUCE.sha256
        assert archive.testzip() is None
        # Deflate and Stored go to the library's reader, as the legacy methods do.
        for name in ("DEFLATED.TXT", "STORED.TXT"):
            with archive.open(name) as reader:
                assert isinstance(reader, zex.LegacyMemberReader)
        with archive.open("first.txt") as reader:
            assert isinstance(reader, zex.LegacyMemberReader)


def test_plain_zipfile_refuses_legacy_members_until_install():
    data = mixed_archive()
    assert not zex.installed()
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        with pytest.raises(NotImplementedError):
            archive.read("first.txt")
    zex.install()
    try:
        zex.install()  # twice changes nothing
        assert zex.installed()
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            assert sha256(archive.read("first.txt")) == IMPLODE.sha256
            assert archive.read("DEFLATED.TXT") == b"deflated text " * 500
            assert archive.testzip() is None
    finally:
        zex.uninstall()
    assert not zex.installed()


def test_zipfile_command_line_tests_and_extracts_old_archives_once_installed(tmp_path, capsys):
    member = next(m for m in LEGACY if m.archive == "sharpcompress__Zip.reduce3.zip" and m.name == "TEST.EXE")
    zex.install()
    try:
        zipfile.main(["-t", member.path])
        assert "Done testing" in capsys.readouterr().out
        zipfile.main(["-e", member.path, str(tmp_path)])
    finally:
        zex.uninstall()
    assert sha256((tmp_path / "TEST.EXE").read_bytes()) == member.sha256


# ------------------------------------------------------------------------------------------------
# Encrypted legacy members: as zipfile treats encrypted members.

def encrypted_archive(password: bytes = b"secret", descriptor: bool = False) -> bytes:
    # The header's last byte repeats the CRC-32's high byte, or with the sizes in a data
    # descriptor (flag bit 3) the DOS time's.
    entry = legacy_entry(IMPLODE)
    entry.data = zipcrypto(entry.data, password, entry.dos_time >> 8 if descriptor else IMPLODE.crc32 >> 24)
    entry.flags |= 0x9 if descriptor else 0x1
    return build_zip([entry, deflate_entry(b"PLAIN.TXT", b"plain")])


@pytest.mark.parametrize("descriptor", [False, True])
def test_encrypted_legacy_members_need_the_password_as_in_zipfile(descriptor):
    with zex.ZipFile(io.BytesIO(encrypted_archive(descriptor=descriptor))) as archive:
        with pytest.raises(RuntimeError, match="File 'first.txt' is encrypted, password required for extraction"):
            archive.read("first.txt")
        with pytest.raises(RuntimeError, match="Bad password for file"):
            archive.read("first.txt", pwd=b"wrong password")
        assert sha256(archive.read("first.txt", pwd=b"secret")) == IMPLODE.sha256
        archive.setpassword(b"secret")
        with archive.open("first.txt") as reader:
            assert sha256(read_in_pieces(reader, 7)) == IMPLODE.sha256
            assert reader.seek(10) == 10  # backwards: opened, decrypted and decoded again
            assert sha256(reader.read(IMPLODE.size)) == sha256(archive.read("first.txt")[10:])


# ------------------------------------------------------------------------------------------------
# The low-level forms.

@pytest.mark.parametrize("member", [IMPLODE, SHRINK, REDUCE] + [m for m in LEGACY if m.archive.startswith("sharp")],
                         ids=member_id)
def test_decompress_and_decompressor_give_the_manifest_content(member):
    data, info = raw_member(member.path, member.index)
    assert sha256(zex.decompress(data, member.method, member.flags, member.size, member.crc32)) == member.sha256
    stream = io.BytesIO(data)
    decompressor = zex.Decompressor(stream.read, member.method, member.flags, len(data), member.size, member.crc32)
    pieces = []
    while not decompressor.eof:
        pieces.append(decompressor.read(4097))
    assert sha256(b"".join(pieces)) == member.sha256
    report = decompressor.report()
    assert report["code"] == zex.OK and report["bytes_out"] == member.size and report["crc32"] == member.crc32


def test_decompress_reports_what_is_wrong():
    data, _ = raw_member(IMPLODE.path, IMPLODE.index)
    with pytest.raises(zex.ZexError) as raised:
        zex.decompress(data, 6, IMPLODE.flags, IMPLODE.size, IMPLODE.crc32 ^ 1)
    assert raised.value.code == zex.CRC_MISMATCH
    with pytest.raises(zex.ZexError) as raised:
        zex.decompress(data, 6, IMPLODE.flags, IMPLODE.size - 1, IMPLODE.crc32)
    assert raised.value.code in (zex.SIZE_MISMATCH, zex.LIMIT_REACHED, zex.CRC_MISMATCH)
    # Deflate64 (method 9) is a method the library names but does not decode.
    with pytest.raises(ValueError, match="method 9"):
        zex.decompress(data, 9, 0, 10, 0)


def test_a_source_that_fails_passes_its_exception_on():
    data, _ = raw_member(IMPLODE.path, IMPLODE.index)
    calls = []

    def failing(n):
        calls.append(n)
        if len(calls) > 1:
            raise OSError(5, "disk gone")
        return data[:100]

    decompressor = zex.Decompressor(failing, 6, IMPLODE.flags, len(data), IMPLODE.size, IMPLODE.crc32)
    with pytest.raises(OSError, match="disk gone"):
        decompressor.read(IMPLODE.size)


def test_a_stream_in_the_middle_of_a_read_refuses_other_calls():
    # The source is called from inside a read, with the decoder mid-step: a read or a report made
    # from there (as from another thread in that window) is refused, and the refusal reaches the
    # reader as the source's exception. The decoder is left sound.
    data, _ = raw_member(IMPLODE.path, IMPLODE.index)
    refused = []
    for call in ("read", "report"):
        stream = None

        def source(n, call=call):
            try:
                getattr(stream, call)(*((1,) if call == "read" else ()))
            except RuntimeError as error:
                refused.append(str(error))
                raise
            return data[:n]

        stream = zex._zex.Stream(source, 6, IMPLODE.flags, len(data), IMPLODE.size, IMPLODE.crc32)
        with pytest.raises(RuntimeError, match="in the middle of a read"):
            stream.read(IMPLODE.size)
        assert stream.report()[0] == zex.READ_ERROR
    assert refused == ["the Stream is in the middle of a read"] * 2
