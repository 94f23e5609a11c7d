# SPDX-License-Identifier: MIT
"""python -m zex scan, list, test and extract --nested: the members named *.zip read as archives,
their members reported with their path inside ("outer.zip!inner.zip!NAME"), within the library's
bound on depth; extract writes the members of A/B.ZIP under A/B.ZIP.d/."""

import json
import subprocess
import sys
import zipfile

import pytest

from conftest import ARCHIVES, CORPUS, MANIFEST


def scan(arguments, cwd):
    done = subprocess.run([sys.executable, "-m", "zex", "scan", "--nested"] + arguments, capture_output=True, cwd=cwd)
    return done.returncode, [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()], done.stderr


@pytest.mark.parametrize("jobs", [["--jobs", "1"], ["--jobs", "2"]], ids=" ".join)
def test_corpus_archives_inside_an_archive_decode_exactly(tmp_path, jobs):
    # Every corpus archive stored in one outer archive, two of them one level deeper still.
    with zipfile.ZipFile(tmp_path / "deeper.zip", "w") as writer:
        for archive in ARCHIVES[:2]:
            writer.write("%s/%s" % (CORPUS, archive), archive)
    with zipfile.ZipFile(tmp_path / "outer.zip", "w") as writer:
        for archive in ARCHIVES:
            writer.write("%s/%s" % (CORPUS, archive), "in/" + archive)
        writer.write(tmp_path / "deeper.zip", "DEEPER.ZIP")
    status, records, _ = scan(jobs + ["outer.zip"], tmp_path)
    assert status in (0, 1)
    expected = {}
    for member in MANIFEST:
        expected["in/%s!%s" % (member.archive, member.name)] = (member.index, member.sha256)
        if member.archive in ARCHIVES[:2]:
            expected["DEEPER.ZIP!%s!%s" % (member.archive, member.name)] = (member.index, member.sha256)
    # The members of the corpus archives (not DEEPER.ZIP's two archives themselves).
    inner = {record["name"]: record for record in records if record["type"] == "member" and "!" in record["name"]
             and record["name"].rsplit("!", 1)[1] not in ARCHIVES}
    assert set(inner) == set(expected)
    for name, (index, digest) in expected.items():
        record = inner[name]
        assert (record["archive"], record["index"], record["depth"]) == ("outer.zip", index, name.count("!"))
        if record["verdict"] == "ok":
            assert record["sha256"] == digest, name
    assert sum(record["verdict"] == "ok" for record in inner.values()) >= len(MANIFEST)
    assert records[-1] == {"type": "archive", "archive": "outer.zip", "members": len(records) - 1,
                           "verdict": "read", "error": None}


def test_a_chain_ten_deep_ends_at_depth_eight(tmp_path):
    with zipfile.ZipFile(tmp_path / "l0.zip", "w") as writer:
        writer.writestr("end.txt", b"end")
    for level in range(1, 11):
        with zipfile.ZipFile(tmp_path / ("l%d.zip" % level), "w") as writer:
            writer.write(tmp_path / ("l%d.zip" % (level - 1)), "l%d.zip" % (level - 1))
    status, records, stderr = scan(["l10.zip"], tmp_path)
    assert status == 3
    members = [record for record in records if record["type"] == "member"]
    assert [record["depth"] for record in members] == list(range(9))
    assert members[-1]["name"] == "!".join("l%d.zip" % level for level in range(9, 0, -1))
    assert records[-2] == {"type": "archive", "archive": "!".join("l%d.zip" % level for level in range(10, 0, -1)),
                           "members": 0, "verdict": "unreadable",
                           "error": "nested too deep, not opened: 8 archives within archives at most"}
    assert stderr.startswith(b"scan: 1 archive (1 unreadable), 9 members\n")


def test_a_fake_inner_archive_and_a_directory(tmp_path):
    with zipfile.ZipFile(tmp_path / "outer.zip", "w") as writer:
        writer.writestr("FAKE.ZIP", b"not an archive at all")
        writer.writestr("dir.zip/", b"")
    status, records, _ = scan(["outer.zip"], tmp_path)
    assert status == 3
    assert [(record["type"], record.get("name"), record["archive"], record.get("error")) for record in records] == [
        ("member", "FAKE.ZIP", "outer.zip", None),
        ("archive", None, "outer.zip!FAKE.ZIP", "not a ZIP archive"),
        ("member", "dir.zip/", "outer.zip", None),
        ("archive", None, "outer.zip", None)]
    # Without --nested the same archive is two sound members, with no depth.
    plain = subprocess.run([sys.executable, "-m", "zex", "scan", "outer.zip"], capture_output=True, cwd=tmp_path)
    assert plain.returncode == 0
    assert all("depth" not in json.loads(line) for line in plain.stdout.splitlines())


def corpus_inside(folder, archives):
    """outer.zip holding the corpus archives under in/, every other one Deflated."""
    with zipfile.ZipFile(folder / "outer.zip", "w") as writer:
        for number, archive in enumerate(archives):
            writer.write("%s/%s" % (CORPUS, archive), "in/" + archive,
                         zipfile.ZIP_DEFLATED if number % 2 else zipfile.ZIP_STORED)


def test_list_nested_opens_every_inner_archive(tmp_path):
    # Each inner archive is opened afresh: what an earlier one used of the bound on the bytes
    # held, or its size, does not refuse the next.
    corpus_inside(tmp_path, ARCHIVES)
    done = subprocess.run([sys.executable, "-m", "zex", "list", "--nested", "--json", "outer.zip"],
                          capture_output=True, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, b"")
    listed = {record["name"]: record for record in map(json.loads, done.stdout.decode("utf-8").splitlines())}
    for member in MANIFEST:
        record = listed["in/%s!%s" % (member.archive, member.name)]
        assert (record["depth"], record["index"], record["crc32"], record["size"]) == (
            1, member.index, "%08x" % member.crc32, member.size)
    assert len(listed) == len(MANIFEST) + len(ARCHIVES)


def test_extract_nested_writes_inner_members_beside_their_archive(tmp_path):
    import hashlib
    import os
    import time

    chosen = [archive for archive in ARCHIVES if "shrink" in archive.lower() or "reduce1" in archive]
    corpus_inside(tmp_path, chosen)
    done = subprocess.run([sys.executable, "-m", "zex", "extract", "--nested", "-d", "out", "outer.zip"],
                          capture_output=True, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, b"")
    members = [member for member in MANIFEST if member.archive in chosen]
    lines = done.stdout.decode("utf-8").splitlines()
    assert lines[-1] == "outer.zip: %d extracted, 0 skipped, 0 failed" % (len(members) + len(chosen))
    for member in members:
        assert "in/%s!%s: extracted" % (member.archive, member.name) in lines
        path = tmp_path / "out" / "in" / (member.archive + ".d") / member.name
        assert hashlib.sha256(path.read_bytes()).hexdigest() == member.sha256
    # The directory of an inner archive's members has the date of its member in outer.zip.
    with zipfile.ZipFile(tmp_path / "outer.zip") as outer:
        for info in outer.infolist():
            stamp = time.mktime(info.date_time + (0, 0, -1))
            assert os.stat(tmp_path / "out" / (info.filename + ".d")).st_mtime == stamp
            assert os.stat(tmp_path / "out" / info.filename).st_mtime == stamp


def test_a_stored_inner_archive_is_read_where_it_lies(tmp_path):
    # A Stored inner archive is read in place in the outer file, past its local header's name and
    # extra field; here the extra field (12 bytes) is in the local header alone, as some
    # archivers write it, so only the local header's lengths place the data.
    import struct
    import zlib

    archive = ARCHIVES[0]
    members = [member for member in MANIFEST if member.archive == archive]
    with open("%s/%s" % (CORPUS, archive), "rb") as stream:
        inner = stream.read()
    name, extra, crc = b"IN.ZIP", b"\xfe\xca\x08\x00extra...", zlib.crc32(inner)
    local = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 10, 0, 0, 0, 0x1C21, crc, len(inner), len(inner), len(name),
                        len(extra)) + name + extra + inner
    central = struct.pack("<4sBBHHHHHIIIHHHHHII", b"PK\x01\x02", 10, 0, 10, 0, 0, 0, 0x1C21, crc, len(inner),
                          len(inner), len(name), 0, 0, 0, 0, 0x20, 0) + name
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 1, 1, len(central), len(local), 0)
    (tmp_path / "outer.zip").write_bytes(local + central + end)
    done = subprocess.run([sys.executable, "-m", "zex", "test", "--nested", "--json", "outer.zip"],
                          capture_output=True, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, b"")
    found = {record["name"]: record for record in map(json.loads, done.stdout.decode("utf-8").splitlines())}
    assert len(found) == len(members) + 1
    for member in members:
        assert found["IN.ZIP!" + member.name]["sha256"] == member.sha256
