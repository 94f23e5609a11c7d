# SPDX-License-Identifier: MIT
"""The two converters, zextra convert and python -m zex convert (the installed package's), judged
by a user's tools: every corpus archive converted is read by Python's zipfile (testzip, and each
member's bytes against the corpus manifest), listed by bsdtar and tested by 7-Zip, with its
members' names, order, dates, attributes and comments kept.

The native program is found through the environment variable ZEXTRA (its path); without it its
cases are skipped, with that said."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

from conftest import ARCHIVES, CORPUS, MANIFEST, Entry, build_zip, raw_member, zipcrypto

ZEXTRA = os.environ.get("ZEXTRA")

# The one corpus member whose method (7, Tokenized) nothing decodes: convert refuses it.
UNCONVERTIBLE = {("commons-compress__moby.zip", 0)}


@pytest.fixture(params=["zextra", "python"])
def converter(request):
    """The command line that starts the converter, and the name its messages begin with."""
    if request.param == "zextra":
        if not ZEXTRA:
            pytest.skip("ZEXTRA (the path of the zextra program) is not set")
        return [ZEXTRA], b"zextra"
    return [sys.executable, "-m", "zex"], b"zex"


def pieces_as_documented(content):
    """content deflated as the manual says convert does: in pieces of an eighth of its size,
    rounded up to a whole 4 KiB, no less than 32 KiB and no more than 64 KiB; each a raw deflate
    at level 6 primed with the 32 KiB before it, ended with a sync flush, the last with finish."""
    size = min(max(((len(content) + 7) // 8 + 4095) // 4096 * 4096, 32 << 10), 64 << 10)
    out = b""
    start = 0
    while True:
        last = start + size > len(content)
        options = {"zdict": content[start - (32 << 10):start]} if start else {}
        packer = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY, **options)
        out += packer.compress(content[start:start + size]) + packer.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)
        if last:
            return out
        start += size


def run_convert(converter, old, new, *options):
    return subprocess.run([*converter[0], "convert", *options, str(old), str(new)], capture_output=True)


def metadata(info):
    """What convert keeps of a member: all of its central record but the method and sizes."""
    return (info.orig_filename, info.date_time, info.create_system, info.create_version, info.external_attr,
            info.comment, info.flag_bits & 0x800, info.CRC, info.file_size)


@pytest.mark.parametrize("archive", ARCHIVES)
def test_every_corpus_archive_converts_into_one_that_modern_tools_read(converter, archive, tmp_path):
    old = os.path.join(CORPUS, archive)
    new = tmp_path / "new.zip"
    members = [m for m in MANIFEST if m.archive == archive]
    bad = [m for m in members if (m.archive, m.index) in UNCONVERTIBLE]
    done = run_convert(converter, old, new, "--skip-bad") if bad else run_convert(converter, old, new)
    assert done.returncode == (1 if bad else 0), done.stderr
    assert done.stderr == b""
    lines = done.stdout.decode().splitlines()
    assert len(lines) == len(members) + 1
    assert lines[-1].startswith("%s: %d member" % (new, len(members) - len(bad)))
    kept = [m for m in members if m not in bad]

    with zipfile.ZipFile(old) as before, zipfile.ZipFile(new) as after:
        assert after.testzip() is None
        assert after.comment == before.comment
        old_infos = [i for index, i in enumerate(before.infolist()) if (archive, index) not in UNCONVERTIBLE]
        new_infos = after.infolist()
        assert [metadata(i) for i in new_infos] == [metadata(i) for i in old_infos]
        for member, info in zip(kept, new_infos):
            assert info.compress_type in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED)
            if 1 <= member.method <= 6:
                assert info.compress_type == zipfile.ZIP_DEFLATED
            content = after.read(info)
            assert hashlib.sha256(content).hexdigest() == member.sha256, info.filename
            assert info.flag_bits & 0x8 == 0  # sizes in the local header, no data descriptor
            if 1 <= member.method <= 6:
                assert raw_member(str(new), new_infos.index(info))[0] == pieces_as_documented(content), info.filename

    listing = subprocess.run(["bsdtar", "-tf", str(new)], capture_output=True)
    assert listing.returncode == 0, listing.stderr
    assert len(listing.stdout.splitlines()) == len(kept)
    tested = subprocess.run(["7zz", "t", str(new)], capture_output=True)
    assert tested.returncode == 0, tested.stdout


def test_names_comments_directories_and_attributes_are_kept(converter, tmp_path):
    # A member of every kind convert keeps: a CP437 name, a name flagged UTF-8, a directory, a
    # Unix mode, MS-DOS attributes, a member's comment and the archive's.
    def stored(name, data, **fields):
        import zlib
        return Entry(name=name, method=0, data=data, crc32=zlib.crc32(data), size=len(data), **fields)

    entries = [stored(b"R\x82SUM\x82.TXT", b"cp437 name\r\n", external=0x21, comment=b"its comment"),
               stored("naïve/ünï.txt".encode(), b"utf-8 name\n", flags=0x800, host=3, external=0o100640 << 16),
               stored(b"EMPTY/", b"", external=0x10, dos_date=0x0021, dos_time=0xBF7D)]
    old = tmp_path / "old.zip"
    old.write_bytes(build_zip(entries, comment=b"the archive's comment"))
    new = tmp_path / "new.zip"
    done = run_convert(converter, old, new)
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout == ("R\u00e9SUM\u00e9.TXT: copied, Stored\nnaïve/ünï.txt: copied, Stored\nEMPTY/: copied, Stored\n"
                           "%s: 3 members: 0 re-encoded, 3 copied, 0 left out\n" % new).encode()
    with zipfile.ZipFile(old) as before, zipfile.ZipFile(new) as after:
        assert after.comment == b"the archive's comment"
        assert [metadata(i) for i in after.infolist()] == [metadata(i) for i in before.infolist()]
        assert [i.orig_filename for i in after.infolist()] == ["R\u00e9SUM\u00e9.TXT", "naïve/ünï.txt", "EMPTY/"]
        assert [i.flag_bits & 0x800 for i in after.infolist()] == [0, 0x800, 0]
        assert after.read("naïve/ünï.txt") == b"utf-8 name\n"
    # The stored name bytes themselves, as the central directory holds them.
    data = new.read_bytes()
    assert b"R\x82SUM\x82.TXT" in data and "naïve/ünï.txt".encode() in data


def test_a_legacy_member_that_fails_its_check_is_never_written(converter, tmp_path):
    # The corpus's Shrink member with one byte of its CRC-32 changed in both headers.
    source = os.path.join(CORPUS, "zip2__shrink.zip")
    data = bytearray(open(source, "rb").read())
    with zipfile.ZipFile(source) as archive:
        crc = archive.infolist()[0].CRC
    field = struct.pack("<I", crc)
    assert data.count(field) == 2
    data = data.replace(field, struct.pack("<I", crc ^ 1))
    old = tmp_path / "bad.zip"
    old.write_bytes(bytes(data))
    done = run_convert(converter, old, tmp_path / "new.zip")
    assert done.returncode == 1
    assert done.stdout == b""
    assert done.stderr.endswith(b": CRC-32 mismatch; nothing written (--skip-bad leaves it out)\n")
    assert sorted(os.listdir(tmp_path)) == ["bad.zip"]
    done = run_convert(converter, old, tmp_path / "new.zip", "--skip-bad")
    assert done.returncode == 1
    assert done.stdout.endswith(b": CRC-32 mismatch, left out\n%s: 0 members: 0 re-encoded, 0 copied, 1 left out\n"
                                % str(tmp_path / "new.zip").encode())
    with zipfile.ZipFile(tmp_path / "new.zip") as after:
        assert after.infolist() == []
    assert sorted(os.listdir(tmp_path)) == ["bad.zip", "new.zip"]


def test_the_output_never_replaces_the_input_nor_an_existing_file_untold(converter, tmp_path):
    old = tmp_path / "old.zip"
    shutil.copy(os.path.join(CORPUS, "zip2__implode.zip"), old)
    original = old.read_bytes()
    for target, options, message in ((old, (), b"is the archive being converted; not replaced"),
                                     (old, ("--overwrite", "always"), b"is the archive being converted; not replaced"),
                                     (tmp_path / "link.zip", ("--overwrite", "always"),
                                      b"is the archive being converted; not replaced")):
        if target.name == "link.zip":
            os.link(old, target)
        done = run_convert(converter, old, target, *options)
        assert (done.returncode, done.stdout) == (4, b"")
        assert done.stderr == b"%s: %s: %s\n" % (converter[1], str(target).encode(), message)
        assert old.read_bytes() == original
    other = tmp_path / "other.zip"
    other.write_bytes(b"keep me")
    done = run_convert(converter, old, other)
    assert (done.returncode, done.stderr) == (4, b"%s: %s: exists; not replaced (--overwrite always replaces it)\n"
                                              % (converter[1], str(other).encode()))
    assert other.read_bytes() == b"keep me"
    done = run_convert(converter, old, other, "--overwrite", "always")
    assert done.returncode == 0, done.stderr
    with zipfile.ZipFile(other) as after:
        assert after.testzip() is None
    assert sorted(os.listdir(tmp_path)) == ["link.zip", "old.zip", "other.zip"]


def test_each_member_is_deflated_in_the_pieces_the_manual_gives(converter, tmp_path):
    # Encrypted Deflate members are decoded and deflated anew: sizes at the edges of the piece
    # rule, where a piece is 32 KiB, an eighth of the member (40 KiB for 300001 bytes), or 64 KiB.
    import random

    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"\r\n", b" ", b"0123456789"]
    entries, contents = [], []
    for number, size in enumerate([0, 1, 32767, 32768, 32769, 65536, 100000, 262144, 262145, 300001, 524289]):
        pick = random.Random(number)
        content = b"".join(pick.choice(words) for _ in range(size))[:size]
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        data = zipcrypto(packer.compress(content) + packer.flush(), b"pw", zlib.crc32(content) >> 24)
        entries.append(Entry(b"M%d.TXT" % number, 8, data, zlib.crc32(content), size, flags=1))
        contents.append(content)
    old = tmp_path / "old.zip"
    old.write_bytes(build_zip(entries))
    new = tmp_path / "new.zip"
    done = run_convert(converter, old, new, "--password", "pw", "--jobs", "3")
    assert done.returncode == 0, done.stderr
    for index, content in enumerate(contents):
        data, info = raw_member(str(new), index)
        assert info.compress_type == zipfile.ZIP_DEFLATED
        assert data == pieces_as_documented(content), len(content)


def test_the_bytes_written_depend_on_no_number_of_threads(converter, tmp_path):
    # PKZ110's largest member is deflated in some forty pieces: one thread or several, the same archive.
    old = os.path.join(CORPUS, "defacto2-server__PKZ110.ZIP")
    written = []
    for jobs in ("1", "3"):
        new = tmp_path / ("new-%s.zip" % jobs)
        done = run_convert(converter, old, new, "--jobs", jobs)
        assert (done.returncode, done.stderr) == (0, b"")
        written.append(new.read_bytes())
    assert written[0] == written[1]
    done = run_convert(converter, old, tmp_path / "other.zip", "--jobs", "0")
    assert done.returncode == 2 and b"--jobs" in done.stderr
    assert not (tmp_path / "other.zip").exists()
