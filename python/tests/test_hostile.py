# SPDX-License-Identifier: MIT
"""Archives made to hurt: forged headers and damaged copies of the corpus. The API raises
zipfile.BadZipFile (or what zipfile itself raises for the same damage); every command gives one
line per member, goes on with the next member, and never a traceback."""

import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import zipfile

import pytest

import zex
from conftest import CORPUS, LEGACY, MANIFEST, build_zip, legacy_entry, stored_entry

IMPLODE = next(m for m in LEGACY if m.archive == "zip2__implode.zip")
SHRINK = next(m for m in LEGACY if m.archive == "zip2__shrink.zip")

BIG = 5 << 30  # a Zip64 size past the 4 GiB that the legacy methods' 32-bit sizes reach


def utf8_local(entry):
    """The local header alone says its name is UTF-8, and the name is not."""
    entry.local_flags = entry.flags | 0x800
    return entry


def zip64_size(entry):
    """The central header sends the uncompressed size to a Zip64 extra field, which gives BIG."""
    entry.size = 0xFFFFFFFF
    entry.central_extra = struct.pack("<HHQ", 1, 8, BIG)
    return entry


HOSTILE = {
    # name: the member, after which a sound member follows
    "implode, Zip64 size": zip64_size(legacy_entry(IMPLODE, name=b"BIG.TXT")),
    "shrink, Zip64 size": zip64_size(legacy_entry(SHRINK, name=b"BIG.TXT")),
}


@pytest.mark.parametrize("case", sorted(HOSTILE))
def test_the_api_raises_bad_zip_file_for_forged_headers(case):
    data = build_zip([HOSTILE[case], legacy_entry(SHRINK, name=b"LAST.TXT")])
    with zex.ZipFile(io.BytesIO(data)) as archive:
        bad, last = archive.infolist()
        with pytest.raises(zipfile.BadZipFile):
            archive.read(bad)
        with pytest.raises(zipfile.BadZipFile):
            with archive.open(bad) as reader:
                reader.read()
        assert archive.testzip() == bad.filename
        assert hashlib.sha256(archive.read(last)).hexdigest() == SHRINK.sha256


@pytest.mark.parametrize("entry, content", [
    (utf8_local(stored_entry(b"BAD\x81.TXT", b"bad")), b"bad"),
    (utf8_local(legacy_entry(SHRINK, name=b"BAD\x81.TXT")), None),
])
def test_a_local_name_wrongly_flagged_utf8_is_read_as_the_library_reads_it(entry, content):
    # zipfile would decode the local name as UTF-8 and fail inside; the library compares the
    # name's bytes with the central header's, which match, and decodes the member.
    data = build_zip([entry])
    with zex.ZipFile(io.BytesIO(data)) as archive:
        got = archive.read(archive.infolist()[0])
    assert got == content if content is not None else hashlib.sha256(got).hexdigest() == SHRINK.sha256


def test_a_zip64_size_on_a_legacy_member_is_refused_in_words():
    data = build_zip([HOSTILE["implode, Zip64 size"]])
    with zex.ZipFile(io.BytesIO(data)) as archive:
        with pytest.raises(zipfile.BadZipFile, match=r"Bad size for file 'BIG.TXT': 5368709120 bytes declared"):
            archive.open("BIG.TXT")


def hostile_archive():
    return build_zip([
        stored_entry(b"A.TXT", b"first"),
        utf8_local(legacy_entry(SHRINK, name=b"BAD\x81.TXT")),
        stored_entry(b"NUL\x00SUFFIX.TXT", b"nul"),
        zip64_size(legacy_entry(IMPLODE, name=b"BIG.TXT")),
        legacy_entry(SHRINK, name=b"LAST.TXT"),
    ])


def zex_run(*args, cwd):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


BAD_NAME = b"BAD\x81.TXT".decode("cp850")
TOO_BIG = "bad header: Bad size for file 'BIG.TXT': 5368709120 bytes declared, past the 4 GiB of method 6"


def test_test_names_each_forged_member_and_goes_on(tmp_path):
    (tmp_path / "hostile.zip").write_bytes(hostile_archive())
    status, out, err = zex_run("test", "--encoding", "cp850", "hostile.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "A.TXT: ok",
        "%s: ok" % BAD_NAME,
        "NUL: ok",
        "BIG.TXT: %s" % TOO_BIG,
        "LAST.TXT: ok",
        "hostile.zip: 5 members: 4 ok, 1 failed, 0 skipped",
    ]


def test_extract_names_each_forged_member_and_extracts_the_rest(tmp_path):
    (tmp_path / "hostile.zip").write_bytes(hostile_archive())
    status, out, err = zex_run("extract", "--encoding", "cp850", "-d", "out", "hostile.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "A.TXT: extracted",
        "%s: extracted" % BAD_NAME,
        "NUL: extracted",
        "BIG.TXT: %s, skipped" % TOO_BIG,
        "LAST.TXT: extracted",
        "hostile.zip: 4 extracted, 1 skipped, 0 failed",
    ]
    # A name ends at its NUL, in every code page: nothing of what follows it is used.
    assert sorted(os.listdir(tmp_path / "out")) == sorted(["A.TXT", BAD_NAME, "LAST.TXT", "NUL"])
    assert (tmp_path / "out" / "NUL").read_bytes() == b"nul"
    assert hashlib.sha256((tmp_path / "out" / "LAST.TXT").read_bytes()).hexdigest() == SHRINK.sha256
    assert sorted(os.listdir(tmp_path)) == ["hostile.zip", "out"]


def test_list_and_scan_take_the_forged_members_in_their_stride(tmp_path):
    (tmp_path / "hostile.zip").write_bytes(hostile_archive())
    status, out, err = zex_run("list", "--encoding", "cp850", "--json", "hostile.zip", cwd=tmp_path)
    assert (status, err) == (0, "")
    assert [json.loads(line)["name"] for line in out.splitlines()] == ["A.TXT", BAD_NAME, "NUL", "BIG.TXT", "LAST.TXT"]
    status, out, err = zex_run("scan", "--encoding", "cp850", "--jobs", "1", "hostile.zip", cwd=tmp_path)
    assert status == 1 and "Traceback" not in err
    records = [json.loads(line) for line in out.splitlines()]
    assert [(r.get("name"), r["verdict"], r["error"]) for r in records] == [
        ("A.TXT", "ok", None), (BAD_NAME, "ok", None), ("NUL", "ok", None), ("BIG.TXT", "bad-header", TOO_BIG),
        ("LAST.TXT", "ok", None), (None, "read", None)]


# ------------------------------------------------------------------------------------------------
# Damaged copies of the corpus: cut short, or with a sector of zeros.

DAMAGED_SOURCES = ["zip2__implode.zip", "zip2__shrink.zip", "sharpcompress__Zip.implode.zip",
                   "defacto2-server__PKZ110.ZIP"]


def damaged_copies(folder):
    """Each source cut at a quarter, half, nine tenths and one byte short, and with 512 zero
    bytes at a tenth, at half, and over the start of its central directory."""
    made = []
    for source in DAMAGED_SOURCES:
        data = open(os.path.join(CORPUS, source), "rb").read()
        stem = source.rsplit(".", 1)[0]
        central = data.find(b"PK\x01\x02")
        copies = {"cut%d" % (100 * cut // 40): data[:len(data) * cut // 40] for cut in (10, 20, 36)}
        copies["cut-1"] = data[:-1]
        for label, at in (("zero10", len(data) // 10), ("zero50", len(data) // 2), ("zerodir", central)):
            zeroed = bytearray(data)
            zeroed[at:at + 512] = bytes(len(zeroed[at:at + 512]))
            copies[label] = bytes(zeroed)
        for label, content in copies.items():
            path = folder / ("%s-%s.zip" % (stem, label))
            path.write_bytes(content)
            made.append(path)
    return made


def test_every_command_over_damaged_archives_gives_lines_not_tracebacks(tmp_path):
    folder = tmp_path / "damaged"
    folder.mkdir()
    paths = damaged_copies(folder)
    names = [os.path.join("damaged", p.name) for p in paths]
    runs = [("list",) + tuple(names), ("list", "--json") + tuple(names), ("test",) + tuple(names),
            ("test", "--json") + tuple(names), ("scan", "--jobs", "1", "damaged")]
    runs += [("extract", "-d", "out-%d" % index, name) for index, name in enumerate(names)]
    for args in runs:
        status, out, err = zex_run(*args, cwd=tmp_path)
        assert "Traceback" not in err and "Traceback" not in out, (args, err)
        assert status in (0, 1, 3), (args, status, err)
        assert all(line.startswith("zex: ") for line in err.splitlines() if args[0] != "scan"), (args, err)


def test_legacy_members_of_damaged_archives_raise_only_what_zipfile_would(tmp_path):
    # A member either reads to its manifest content or fails as zipfile fails a member: with
    # BadZipFile, or EOFError where the archive ends inside its data.
    expected = {(m.archive.rsplit(".", 1)[0], m.name): m.sha256 for m in MANIFEST}
    for path in damaged_copies(tmp_path):
        stem = path.name.rsplit("-", 1)[0]
        try:
            archive = zex.ZipFile(path)
        except zipfile.BadZipFile:
            continue
        with archive:
            for info in archive.infolist():
                if info.compress_type not in zex.LEGACY_METHODS:
                    continue
                try:
                    data = archive.read(info)
                except (zipfile.BadZipFile, EOFError):
                    continue
                assert hashlib.sha256(data).hexdigest() == expected[(stem, info.filename)], (path.name, info.filename)
