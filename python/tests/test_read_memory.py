# SPDX-License-Identifier: MIT
"""Whole reads and small reads: a read of a whole member takes no more memory than its data fills,
whatever size its headers declare, and reads of any size give the same bytes and the same verdict,
at the same place."""

import hashlib
import os
import random
import subprocess
import sys
import textwrap
import zipfile
import zlib

import pytest

import zex
from conftest import LEGACY, build_zip, legacy_entry, raw_member

LARGE = [m for m in LEGACY if m.size > 2_000_000]  # TEST.EXE in both large archives, Reduce and Implode
SMALL_SHRINK = next(m for m in LEGACY if m.method == 1 and 10_000 < m.size < 100_000)
# Past 16 MiB a whole read no longer fits the buffer made for it up front, and grows.
BIG = bytes(range(256)) * (21 * 4096) + b"end"


def test_a_lying_size_takes_no_memory_the_data_does_not_fill(tmp_path):
    # Sizes of nearly 4 GiB on members of 2.4 MB, decoded with the address space held to what the
    # interpreter already has plus 256 MiB: a reader that allocated the declared size would fail
    # with MemoryError; the member's own verdict is a size mismatch.
    member = LARGE[1]
    lying = 0xFFFFFFF0
    archive = tmp_path / "LYING.ZIP"
    archive.write_bytes(build_zip([legacy_entry(member, size=lying)]))
    data, _ = raw_member(member.path, member.index)
    (tmp_path / "member.bin").write_bytes(data)
    script = textwrap.dedent("""
        import resource, sys, zex
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20),) * 2)
        data = open("member.bin", "rb").read()
        for read in (lambda: zex.decompress(data, %d, %d, %d, %d),
                     lambda: zex.ZipFile("LYING.ZIP").read("TEST.EXE"),
                     lambda: zex.ZipFile("LYING.ZIP").open("TEST.EXE").read(%d)):
            try:
                read()
                print("read")
            except zex.ZexError as error:
                print(error.code)
    """) % (member.method, member.flags, lying, member.crc32, lying)
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.stderr == "" and done.returncode == 0
    assert done.stdout.split() == [str(zex.SIZE_MISMATCH)] * 3


@pytest.mark.parametrize("declared, code", [
    (len(BIG), None),
    (len(BIG) + 1, zex.SIZE_MISMATCH),
    ((len(BIG) // 2) * 3, zex.SIZE_MISMATCH),
    (len(BIG) - 1, zex.LIMIT_REACHED),
], ids=["exact", "one-more", "half-again", "one-less"])
def test_a_whole_read_past_its_first_buffer_grows_with_the_data(declared, code):
    crc = zlib.crc32(BIG)
    if code is None:
        assert zex.decompress(BIG, 0, 0, declared, crc) == BIG
    else:
        with pytest.raises(zex.ZexError) as raised:
            zex.decompress(BIG, 0, 0, declared, crc)
        assert raised.value.code == code
    decompressor = zex.Decompressor(BIG, 0, 0, len(BIG), len(BIG), crc, limit=0)
    assert decompressor.read() == BIG and decompressor.eof


@pytest.mark.parametrize("piece", [1000, 65536, 262143, 262144, 262145, 1 << 20, 3_000_000])
@pytest.mark.parametrize("member", LARGE + [SMALL_SHRINK], ids=lambda m: "%s-%d" % (m.archive, m.method))
def test_reads_of_any_size_give_the_members_bytes(member, piece):
    with zex.ZipFile(member.path) as archive, archive.open(archive.infolist()[member.index]) as reader:
        digest = hashlib.sha256()
        sizes = []
        while True:
            data = reader.read(piece)
            if not data:
                break
            sizes.append(len(data))
            digest.update(data)
        assert reader.tell() == member.size
    assert digest.hexdigest() == member.sha256
    # Every read but the last is whole: a reader ahead of its caller hands out nothing short.
    assert all(size == piece for size in sizes[:-1])


@pytest.mark.parametrize("piece", [65536, 262144, 300_000, 1 << 22])
def test_a_bad_crc_is_raised_by_the_read_that_reaches_the_end_and_not_before(tmp_path, piece):
    member = LARGE[0]
    archive = tmp_path / "BADCRC.ZIP"
    archive.write_bytes(build_zip([legacy_entry(member, crc32=member.crc32 ^ 1)]))
    with zex.ZipFile(archive) as opened, opened.open("TEST.EXE") as reader:
        received = bytearray()
        with pytest.raises(zex.BadMemberError) as raised:
            while True:
                data = reader.read(piece)
                assert data, "the member ended without its verdict"
                received += data
    assert raised.value.code == zex.CRC_MISMATCH
    # All that came before the failing read is the member's own content, every read whole.
    assert len(received) == (member.size - 1) // piece * piece
    with zex.ZipFile(member.path) as sound:
        assert received == sound.read(sound.infolist()[member.index])[:len(received)]


# Each member opened gets a decoder of about 215 KB, and a large one read in small pieces a
# readahead buffer of 256 KiB (1 MiB for Stored). An allocator told to trim its heap, as Dask's
# workers tell it, hands every fresh one out as a new mapping whose pages fault in again (a dozen
# pages a small member, a hundred or more a large one); kept from member to member, they cost none. The members are read twice:
# the second pass faults in (next to) nothing.
REUSE_CASES = {
    "135 small Implode members": ("commons-compress__moby-imploded.zip", None, 1 << 16),
    "a large Reduce member, 8 times, in 16 KiB reads": ("defacto2-server__PKZ80B1.ZIP", "TEST.EXE", 1 << 14),
    # A Stored member's decoder runs 1 MiB ahead: past the heap's mapping threshold.
    "a large Stored member, 8 times, in 64 KiB reads": ("stored", "large.bin", 1 << 16),
}


def _reuse_archive(tmp_path, archive_name):
    """The case's archive: from the corpus, or for "stored" one made here of 3 MiB of varied bytes."""
    if archive_name != "stored":
        return os.path.join(os.path.dirname(LEGACY[0].path), archive_name)
    path = str(tmp_path / "stored.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as made:
        made.writestr("large.bin", random.Random(29).randbytes(3 << 20))
    return path


@pytest.mark.parametrize("case", sorted(REUSE_CASES))
def test_member_after_member_reuses_the_decoder_memory(tmp_path, case):
    archive_name, member_name, piece = REUSE_CASES[case]
    script = textwrap.dedent("""
        import resource, sys, zex
        archive = zex.ZipFile(sys.argv[1])
        infos = [info for info in archive.infolist() if sys.argv[2] in ("", info.filename)]
        infos = infos if sys.argv[2] == "" else infos * 8
        def read_all():
            for info in infos:
                with archive.open(info) as member:
                    while member.read(int(sys.argv[3])):
                        pass
        read_all()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        read_all()
        print(len(infos), resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
    """)
    path = _reuse_archive(tmp_path, archive_name)
    done = subprocess.run([sys.executable, "-c", script, path, member_name or "", str(piece)], cwd=tmp_path,
                          capture_output=True, text=True, env=dict(os.environ, MALLOC_TRIM_THRESHOLD_="65536"),
                          timeout=300)
    assert done.returncode == 0, done.stderr
    members, faults = map(int, done.stdout.split())
    assert members == (135 if member_name is None else 8) and faults < members, (members, faults)
