# SPDX-License-Identifier: MIT
"""`python -m zex` held to what the repository's README says of it: each exit status from a real
run, the words of the `test` lines, and the verdicts of the scan report. The numbers and words here
are copied from the README, never taken from the package, and the last tests read the README and
find each of them there, so that a change on either side fails."""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import zlib

import pytest

from conftest import LEGACY, Entry, build_zip, legacy_entry, stored_entry, zipcrypto

README = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md"))
IMPLODE = next(m for m in LEGACY if m.archive == "zip2__implode.zip")

# The README's section "Python": "Exit status: 0 every member sound; 1 a member failed or was
# skipped; 2 usage; 3 an archive cannot be read ...; 4 an output cannot be written ...; 130
# interrupted."
DOCUMENTED_STATUSES = {0: "every member sound", 1: "a member failed or was skipped", 2: "usage",
                       3: "an archive cannot be read", 4: "an output cannot be written", 130: "interrupted"}
# Its list of the scan's verdicts.
DOCUMENTED_VERDICTS = ["ok", "crc-mismatch", "size-mismatch", "truncated", "damaged", "read-error", "bad-header",
                       "encrypted", "bad-password", "unsupported"]


def run(*args, cwd, stdout=subprocess.PIPE, **kwargs):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=300, **kwargs)
    return done.returncode, (done.stdout or b"").decode("utf-8"), done.stderr.decode("utf-8")


def write(path, entries):
    path.write_bytes(build_zip(entries))
    return path


def sound(tmp_path):
    return write(tmp_path / "sound.zip", [legacy_entry(IMPLODE)])


def bad_crc(tmp_path):
    return write(tmp_path / "crc.zip", [legacy_entry(IMPLODE, crc32=IMPLODE.crc32 ^ 1)])


def encrypted(tmp_path):
    content = b"secret text\r\n"
    data = zipcrypto(content, b"pw", (zlib.crc32(content) >> 24) & 0xFF)
    return write(tmp_path / "enc.zip", [Entry(b"SECRET.TXT", 0, data, zlib.crc32(content), len(content), flags=1)])


def unsupported(tmp_path):
    return write(tmp_path / "other.zip", [Entry(b"PPMD.BIN", 98, b"\x00" * 16, 0x12345678, 40)])


def truncated(tmp_path):
    whole = legacy_entry(IMPLODE)
    return write(tmp_path / "cut.zip", [legacy_entry(IMPLODE, data=whole.data[:len(whole.data) // 3])])


def size_mismatch(tmp_path):
    content = b"eight by"
    return write(tmp_path / "size.zip", [Entry(b"SIZE.TXT", 0, content, zlib.crc32(content), len(content) + 4)])


def bad_header(tmp_path):
    entry = stored_entry(b"A.TXT", b"text\r\n")
    data = bytearray(build_zip([entry]))
    data[0:4] = b"XXXX"  # the local header's signature
    path = tmp_path / "header.zip"
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("status, command, make", [
    (0, "test", sound),
    (1, "test", bad_crc),
    (1, "test", encrypted),
    (3, "test", lambda tmp_path: tmp_path / "missing.zip"),
    (3, "test", lambda tmp_path: tmp_path),
    (3, "list", lambda tmp_path: (tmp_path / "text.zip").write_bytes(b"no end record here\n") and tmp_path / "text.zip"),
], ids=["sound", "crc", "encrypted", "missing", "directory", "not-zip"])
def test_statuses_of_real_runs(tmp_path, status, command, make):
    archive = make(tmp_path)
    got, out, err = run(command, archive, cwd=tmp_path)
    assert got == status, (out, err)
    assert "Traceback" not in err


def test_status_2_for_usage(tmp_path):
    archive = str(sound(tmp_path))
    for args in ([], ["frobnicate"], ["test"], ["list", "--encoding", "cp1252", archive],
                 ["scan", "--resume", archive], ["scan", "--jobs", "-1", archive]):
        got, out, err = run(*args, cwd=tmp_path)
        assert got == 2, (args, out, err)
        assert "Traceback" not in err


def test_status_4_when_standard_output_cannot_be_written(tmp_path):
    with open("/dev/full", "wb") as full:
        got, _, err = run("list", sound(tmp_path), cwd=tmp_path, stdout=full)
    assert got == 4, err
    assert "Traceback" not in err


def huge_archive(tmp_path):
    """A sound member, then a stored member of 3.75 GiB whose data is a hole in a sparse file: the
    test of the second takes seconds, and the archive takes no disk space."""
    first = legacy_entry(IMPLODE)
    head = build_zip([first])
    local_part = head[:head.index(b"PK\x01\x02")]
    size = 0xF0000000
    big_offset = len(local_part)
    big_local = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 10, 0, 0, 0x6000, 0x1A21, 0, size, size, 7, 0) + b"BIG.BIN"
    central = head[head.index(b"PK\x01\x02"):head.index(b"PK\x05\x06")]
    central += struct.pack("<4sBBHHHHHIIIHHHHHII", b"PK\x01\x02", 10, 0, 10, 0, 0, 0x6000, 0x1A21, 0, size, size, 7,
                           0, 0, 0, 0, 0x20, big_offset) + b"BIG.BIN"
    start = big_offset + len(big_local) + size
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 2, 2, len(central), start, 0)
    path = tmp_path / "huge.zip"
    with open(path, "wb") as stream:
        stream.write(local_part + big_local)
        stream.seek(start)
        stream.write(central + end)
    return path


def test_status_130_when_interrupted(tmp_path):
    archive = huge_archive(tmp_path)
    child = subprocess.Popen([sys.executable, "-m", "zex", "test", str(archive)], cwd=tmp_path,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, PYTHONUNBUFFERED="1"))
    try:
        first_line = child.stdout.readline()  # the sound member's line: the huge one is being read now
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert first_line, err
    assert child.returncode == 130, (first_line, err)
    assert b"Traceback" not in err


def test_the_test_lines_say_the_documented_words(tmp_path):
    # The README quotes two of the lines that `test` gives a member: "CRC-32 mismatch" and
    # "encrypted, skipped".
    _, out, _ = run("test", bad_crc(tmp_path), cwd=tmp_path)
    assert "CRC-32 mismatch" in out
    _, out, _ = run("test", encrypted(tmp_path), cwd=tmp_path)
    assert "encrypted, skipped" in out


@pytest.mark.parametrize("verdict, make", [
    ("ok", sound), ("crc-mismatch", bad_crc), ("encrypted", encrypted), ("unsupported", unsupported),
    ("truncated", truncated), ("size-mismatch", size_mismatch), ("bad-header", bad_header),
])
def test_scan_verdicts(tmp_path, verdict, make):
    archive = make(tmp_path)
    report = tmp_path / "report.jsonl"
    got, out, err = run("scan", "--jobs", "1", "-o", report, archive, cwd=tmp_path)
    assert "Traceback" not in err
    records = [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()]
    verdicts = [r["verdict"] for r in records if r.get("type") != "archive"]
    assert verdicts == [verdict], records
    assert got == (0 if verdict == "ok" else 1), err


def _readme_python_section():
    with open(README, encoding="utf-8") as stream:
        text = stream.read()
    start = text.index("\n## Python")
    return text[start:text.index("\n## ", start + 1)]


def test_the_readme_gives_these_statuses_and_verdicts():
    section = " ".join(_readme_python_section().split())
    statuses = re.search(r"Exit status: (.*?)\. Bad input", section).group(1)
    for number, meaning in DOCUMENTED_STATUSES.items():
        assert re.search(r"(^|; )%d %s" % (number, re.escape(meaning)), statuses), (number, statuses)
    assert sorted(int(n) for n in re.findall(r"(?:^|; )(\d+) ", statuses)) == sorted(DOCUMENTED_STATUSES)
    verdicts = re.search(r"Verdicts: (.*?)\.", section).group(1)
    assert re.findall(r"`([a-z-]+)`", verdicts) == DOCUMENTED_VERDICTS
    assert '"CRC-32 mismatch"' in section and '"encrypted, skipped"' in section
