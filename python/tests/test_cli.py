# SPDX-License-Identifier: MIT
"""python -m zex as a user runs it: in a fresh directory, checking the exit status, the exact
output, and the files made with their bytes, dates and modes."""

import errno
import hashlib
import io
import json
import os
import subprocess
import sys
import time
import zipfile
import zlib

import pytest

from conftest import (ARCHIVES, CORPUS, LEGACY, MANIFEST, Entry, build_zip, deflate_entry, legacy_entry,
                      stored_entry, zipcrypto)

IMPLODE = next(m for m in LEGACY if m.archive == "zip2__implode.zip")
SHRINK = next(m for m in LEGACY if m.archive == "zip2__shrink.zip")


def zex_run(*args, cwd):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def corpus(name):
    return os.path.join(CORPUS, name)


# ------------------------------------------------------------------------------------------------
# list

def test_list_prints_the_table(tmp_path):
    status, out, err = zex_run("list", corpus("sharpcompress__Zip.implode.zip"), cwd=tmp_path)
    assert (status, err) == (0, "")
    assert out == (
        "      Size  Method          Packed  Saved  Date        Time      CRC-32    Attributes  Name\n"
        "----------  ---------  ----------  -----  ----------  --------  --------  ----------  ----\n"
        "     45056  Imploded        19828    56%  2022-08-01 19:23:04  cfb109c8  ----a       EXE/TEST.EXE\n"
        "     40372  Stored          40372     0%  2022-08-01 19:23:04  088814e3  ----a       JPG/TEST.JPG\n"
        "     15498  Imploded         2942    81%  2022-08-01 19:23:04  9bd160fa  ----a       \u0393\u00d1\u00df\u0393.txt\n"
        "----------             ----------  -----                                             ----\n"
        "    100926                  63142    37%                                                 3 members\n")


def test_list_reads_names_in_the_code_page_asked(tmp_path):
    status, out, _ = zex_run("list", "--encoding", "cp866", corpus("sharpcompress__Zip.implode.zip"), cwd=tmp_path)
    assert status == 0 and "  \u0442\u0435\u0441\u0442.txt\n" in out
    status, _, err = zex_run("list", "--encoding", "no-such-page", corpus("zip2__shrink.zip"), cwd=tmp_path)
    assert status == 2 and "unknown code page 'no-such-page'" in err


def test_list_json_agrees_with_the_manifest_for_every_archive(tmp_path):
    status, out, err = zex_run("list", "--json", *[corpus(a) for a in ARCHIVES], cwd=tmp_path)
    assert (status, err) == (0, "")
    records = [json.loads(line) for line in out.splitlines()]
    assert [(os.path.basename(r["archive"]), r["index"], r["name"], r["method"], r["flags"], r["host"], r["size"],
             int(r["crc32"], 16)) for r in records] == \
        [(m.archive, m.index, m.name, m.method, m.flags, m.host, m.size, m.crc32) for m in
         sorted(MANIFEST, key=lambda m: (ARCHIVES.index(m.archive), m.index))]
    moby = next(r for r in records if r["archive"].endswith("moby.zip"))
    assert (moby["method_name"], moby["attributes"], moby["date"]) == ("Tokenized", "-rw-r--r--",
                                                                        "1985-07-25 03:25:04")


def test_list_json_reads_comments_in_the_names_code_page(tmp_path):
    # "тест" in CP866, then the same text flagged UTF-8 (bit 11), which no code page overrides.
    cp866, utf8 = "\u0442\u0435\u0441\u0442".encode("cp866"), "\u0442\u0435\u0441\u0442".encode("utf-8")
    entries = [stored_entry(cp866 + b".TXT", b"x"), stored_entry(utf8 + b".txt", b"y")]
    entries[0].comment, entries[1].comment = cp866, utf8
    entries[1].flags = 0x800
    (tmp_path / "ru.zip").write_bytes(build_zip(entries))
    for encoding, first in (("cp437", cp866.decode("cp437")), ("cp866", "\u0442\u0435\u0441\u0442")):
        status, out, err = zex_run("list", "--json", "--encoding", encoding, "ru.zip", cwd=tmp_path)
        assert (status, err) == (0, "")
        records = [json.loads(line) for line in out.splitlines()]
        assert [(r["name"], r["comment"]) for r in records] == [
            (first + ".TXT", first), ("\u0442\u0435\u0441\u0442.txt", "\u0442\u0435\u0441\u0442")], encoding


def test_names_with_control_characters_are_escaped_in_the_table(tmp_path):
    (tmp_path / "odd.zip").write_bytes(build_zip([stored_entry(b"BELL\x07\x1b[2J.TXT", b"x")]))
    status, out, _ = zex_run("list", "odd.zip", cwd=tmp_path)
    assert status == 0 and "BELL\\x07\\x1b[2J.TXT\n" in out


# ------------------------------------------------------------------------------------------------
# test

def test_test_agrees_with_the_manifest_on_every_archive(tmp_path):
    status, out, err = zex_run("test", "--json", *[corpus(a) for a in ARCHIVES], cwd=tmp_path)
    assert err == ""
    records = {(os.path.basename(r["archive"]), r["index"]): r for r in map(json.loads, out.splitlines())}
    assert len(records) == len(MANIFEST)
    for m in MANIFEST:
        record = records[(m.archive, m.index)]
        if m.method <= 6:
            assert (record["verdict"], record["sha256"]) == ("ok", m.sha256), m
            assert record["decoder"] == "zex"
        else:  # method 7, which neither zex nor zipfile decodes
            assert (record["verdict"], record["error"]) == ("unsupported", "method 7 (Tokenized) not supported, skipped")
    assert status == 1  # the one member skipped


@pytest.mark.parametrize("archive", [a for a in ARCHIVES if "moby.zip" not in a])
def test_test_says_ok_for_every_member_of_a_sound_archive(tmp_path, archive):
    status, out, err = zex_run("test", corpus(archive), cwd=tmp_path)
    members = [m for m in MANIFEST if m.archive == archive]
    expected = ["%s: ok" % m.name for m in members]
    expected.append("%s: %d member%s: %d ok, 0 failed, 0 skipped" % (
        corpus(archive), len(members), "" if len(members) == 1 else "s", len(members)))
    assert (status, err, out.splitlines()) == (0, "", expected)


def mixed_damaged_archive():
    bad = legacy_entry(IMPLODE, crc32=IMPLODE.crc32 ^ 0xFF)
    secret = legacy_entry(SHRINK, name=b"SECRET.TXT")
    secret.data = zipcrypto(secret.data, b"pw", SHRINK.crc32 >> 24)
    secret.flags |= 1
    tokenized = Entry(b"TOKEN.TXT", 7, b"\x00" * 10, 0, 20)
    deflated = deflate_entry(b"DEFLATED.TXT", b"text " * 100)
    data = bytearray(build_zip([legacy_entry(SHRINK), bad, secret, tokenized, deflated,
                                legacy_entry(IMPLODE, name=b"BROKEN.TXT")]))
    broken = data.rfind(b"PK\x03\x04")  # the last member's local header loses its signature
    data[broken + 3] = 5
    return bytes(data)


# The library's words for a local header that is not one (the README's "bad local header: ...").
DAMAGED_ARCHIVE = "damaged archive"


def test_test_names_what_went_wrong_with_each_member(tmp_path):
    (tmp_path / "mixed.zip").write_bytes(mixed_damaged_archive())
    status, out, err = zex_run("test", "mixed.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "FIRST.TXT: ok",
        "first.txt: CRC-32 mismatch",
        "SECRET.TXT: encrypted, skipped",
        "TOKEN.TXT: method 7 (Tokenized) not supported, skipped",
        "DEFLATED.TXT: ok",
        "BROKEN.TXT: bad local header: %s" % DAMAGED_ARCHIVE,
        "mixed.zip: 6 members: 2 ok, 2 failed, 2 skipped",
    ]


BAD_INPUT = {
    # name: (how to make it, the message after "zex: PATH: ")
    "missing": (None, "no such file"),
    "directory": ("dir", "is a directory"),
    "not a zip": (b"just some text\n" * 10, "not a ZIP archive"),
    "empty": (b"", "not a ZIP archive"),
    "damaged directory": ("damaged", "damaged archive: Bad magic number for central directory"),
    "fifo": ("fifo", "not a regular file"),
}
# test says what salvage still finds in an archive whose records are damaged (its one member's
# local header is whole); list and extract give the reason alone.
TEST_SALVAGE_COUNT = {"damaged directory": "damaged archive: 1 of 1 member salvageable"}


def make_bad_input(tmp_path, kind):
    how = BAD_INPUT[kind][0]
    path = tmp_path / "input.zip"
    if how == "dir":
        path.mkdir()
    elif how == "fifo":
        os.mkfifo(path)
    elif how == "damaged":
        data = bytearray(open(corpus("zip2__shrink.zip"), "rb").read())
        at = data.rfind(b"PK\x01\x02")
        data[at:at + 4] = b"XXXX"
        path.write_bytes(bytes(data))
    elif how is not None:
        path.write_bytes(how)
    return path


@pytest.mark.parametrize("command", ["list", "test", "extract"])
@pytest.mark.parametrize("kind", sorted(BAD_INPUT))
def test_bad_input_gets_one_line_and_status_3(tmp_path, command, kind):
    make_bad_input(tmp_path, kind)
    status, out, err = zex_run(command, "input.zip", cwd=tmp_path)
    words = TEST_SALVAGE_COUNT.get(kind, BAD_INPUT[kind][1]) if command == "test" else BAD_INPUT[kind][1]
    assert (status, out, err) == (3, "", "zex: input.zip: %s\n" % words)


FULL_OUTPUT = {
    # the command's arguments before the archive: the line on standard error when standard output
    # takes nothing
    "list": "zex: standard output: cannot write: No space left on device\n",
    "list --json": "zex: standard output: cannot write: No space left on device\n",
    "test": "zex: standard output: cannot write: No space left on device\n",
    "test --json": "zex: standard output: cannot write: No space left on device\n",
    "extract -d out": "zex: standard output: cannot write: No space left on device\n",
    "scan": "zex: standard output: cannot write the report: No space left on device\n",
}


@pytest.mark.parametrize("command", sorted(FULL_OUTPUT))
def test_a_standard_output_that_takes_nothing_is_one_line_and_status_4(tmp_path, command):
    with open("/dev/full", "wb") as full:
        done = subprocess.run([sys.executable, "-m", "zex", *command.split(), corpus("zip2__shrink.zip")],
                              cwd=tmp_path, stdout=full, stderr=subprocess.PIPE, timeout=300)
    assert (done.returncode, done.stderr.decode("utf-8")) == (4, FULL_OUTPUT[command])


def test_usage_errors_are_status_2(tmp_path):
    for args in ([], ["frobnicate"], ["test"], ["extract", "--overwrite", "--skip-existing", "a.zip"]):
        status, out, err = zex_run(*args, cwd=tmp_path)
        assert status == 2 and out == "" and "usage:" in err and "Traceback" not in err


# The command lines that list and test are read by, without the parser where they are plain; each
# must mean what the parser makes of it, and what the parser refuses must reach it.
COMMAND_LINES = [
    ["test", "a.zip"],
    ["test", "a.zip", "b.zip", "c d.zip", ""],
    ["list", "--json", "a.zip"],
    ["test", "a.zip", "--json"],
    ["test", "--json", "a.zip", "b.zip", "--json"],
    ["test", "--encoding", "IBM-850", "a.zip"],
    ["list", "--encoding=866", "--json", "a.zip"],
    ["test", "--encoding", "cp850", "--encoding", "cp866", "a.zip"],
    ["test", "a.zip", "--encoding", "ibm_850"],
    ["test", "a.zip", "--json", "b.zip"],  # names on both sides of an option: refused
    ["test", "--encoding", "no-such-page", "a.zip"],
    ["test", "--encoding", "--json", "a.zip"],
    ["test", "--encoding=", "a.zip"],
    ["test", "a.zip", "--encoding"],
    ["test", "--json"],
    ["test"],
    ["test", "--js", "a.zip"],  # the parser takes an unambiguous abbreviation
    ["test", "--", "-a.zip"],
    ["test", "-", "a.zip"],
    ["test", "-1.zip"],
    ["test", "--help"],
    ["list", "-h", "a.zip"],
    ["test", "--jobs", "2", "a.zip"],
    ["extract", "a.zip"],
    ["scan", "a.zip"],
    ["frobnicate", "a.zip"],
]


@pytest.mark.parametrize("argv", COMMAND_LINES, ids=" ".join)
def test_plain_command_lines_mean_what_the_parser_reads(argv):
    from zex import _cli

    plain = _cli.plain_arguments(argv)
    try:
        parsed = vars(_cli.parser().parse_args(argv))
    except SystemExit:
        parsed = None
    if parsed is None:
        assert plain is None
    elif plain is not None:
        assert vars(plain) == parsed


def test_a_plain_test_loads_neither_the_parser_nor_the_hash(tmp_path):
    # A small test starts in about the time zipfile takes to import; argparse and hashlib (with
    # OpenSSL) would add a third to it. The JSON record, which shows the SHA-256, still has it.
    done = subprocess.run([sys.executable, "-X", "importtime", "-m", "zex", "test", corpus("zip2__shrink.zip")],
                          cwd=tmp_path, capture_output=True, timeout=300)
    imported = {line.split("|")[-1].strip() for line in done.stderr.decode().splitlines()
                if line.startswith("import time:")}
    assert done.returncode == 0 and {"zipfile", "zex._cli"} <= imported
    assert not {"argparse", "hashlib", "_hashlib", "typing"} & imported
    status, out, _ = zex_run("test", "--json", corpus("zip2__shrink.zip"), cwd=tmp_path)
    assert (status, json.loads(out)["sha256"]) == (0, SHRINK.sha256)


# ------------------------------------------------------------------------------------------------
# extract

def dos_stamp(date, time_):
    year, month, day = 1980 + (date >> 9), (date >> 5) & 15, date & 31
    return time.mktime((year, month, day, time_ >> 11, (time_ >> 5) & 63, (time_ & 31) * 2, 0, 0, -1))


def test_extract_writes_every_member_with_its_bytes_and_date(tmp_path):
    archive = "defacto2-server__PKZ80B1.ZIP"
    status, out, err = zex_run("extract", "-d", "out", corpus(archive), cwd=tmp_path)
    assert (status, err) == (0, "")
    members = [m for m in MANIFEST if m.archive == archive]
    assert out.splitlines() == ["%s: extracted" % m.name for m in members] + [
        "%s: %d extracted, 0 skipped, 0 failed" % (corpus(archive), len(members))]
    import zipfile
    with zipfile.ZipFile(corpus(archive)) as z:
        for m, info in zip(members, z.infolist()):
            path = tmp_path / "out" / m.name
            assert hashlib.sha256(path.read_bytes()).hexdigest() == m.sha256
            assert path.stat().st_mtime == time.mktime(info.date_time + (0, 0, -1))


def test_extract_keeps_paths_inside_the_target_and_names_every_skip(tmp_path):
    entries = [
        stored_entry(b"/etc/ABSOLUTE.TXT", b"a"),
        stored_entry(b"../ESCAPE.TXT", b"b"),
        stored_entry(b"SUB/../../UP.TXT", b"c"),
        stored_entry(b"C:\\DRIVE.TXT", b"d"),
        stored_entry(b"DOS\\PATH.TXT", b"dos"),
        Entry(b"EMPTY/", 0, b"", 0, 0, external=0x10),
        legacy_entry(SHRINK, name=b"LINKED/FIRST.TXT"),
        legacy_entry(SHRINK, name=b"PLANTED.TXT"),
        legacy_entry(SHRINK, name=b"KEEP/FIRST.TXT", dos_date=0x2A55, dos_time=0x7C00),
    ]
    (tmp_path / "paths.zip").write_bytes(build_zip(entries))
    target = tmp_path / "out"
    target.mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "victim").write_bytes(b"untouched")
    os.symlink(elsewhere, target / "LINKED")
    os.symlink(elsewhere / "victim", target / "PLANTED.TXT")
    status, out, err = zex_run("extract", "-d", "out", "paths.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "/etc/ABSOLUTE.TXT: absolute path, skipped",
        "../ESCAPE.TXT: '..' in the path, skipped",
        "SUB/../../UP.TXT: '..' in the path, skipped",
        "C:\\DRIVE.TXT: absolute path, skipped",
        "DOS\\PATH.TXT: extracted",
        "EMPTY/: directory",
        "LINKED/FIRST.TXT: LINKED is a link or not a directory, skipped",
        "PLANTED.TXT: a link is in the way, skipped",
        "KEEP/FIRST.TXT: extracted",
        "paths.zip: 3 extracted, 6 skipped, 0 failed",
    ]
    assert (elsewhere / "victim").read_bytes() == b"untouched"
    assert sorted(os.listdir(elsewhere)) == ["victim"]
    assert not (tmp_path / "ESCAPE.TXT").exists() and not (tmp_path / "UP.TXT").exists()
    assert (target / "DOS" / "PATH.TXT").read_bytes() == b"dos"
    assert (target / "EMPTY").is_dir()
    kept = target / "KEEP" / "FIRST.TXT"
    assert hashlib.sha256(kept.read_bytes()).hexdigest() == SHRINK.sha256
    assert kept.stat().st_mtime == dos_stamp(0x2A55, 0x7C00)


def test_extract_never_overwrites_unless_told(tmp_path):
    (tmp_path / "one.zip").write_bytes(build_zip([legacy_entry(SHRINK)]))
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    existing = out_dir / "FIRST.TXT"
    existing.write_bytes(b"mine")
    os.link(existing, tmp_path / "other-name")
    status, out, _ = zex_run("extract", "-d", "out", "one.zip", cwd=tmp_path)
    assert status == 1 and existing.read_bytes() == b"mine"
    assert out.splitlines()[0] == "FIRST.TXT: exists, skipped (--overwrite replaces, --skip-existing keeps)"
    status, out, _ = zex_run("extract", "-d", "out", "--skip-existing", "one.zip", cwd=tmp_path)
    assert status == 0 and existing.read_bytes() == b"mine"
    assert out.splitlines()[0] == "FIRST.TXT: exists, skipped as asked"
    status, out, _ = zex_run("extract", "-d", "out", "--overwrite", "one.zip", cwd=tmp_path)
    assert status == 0 and out.splitlines()[0] == "FIRST.TXT: extracted"
    assert hashlib.sha256(existing.read_bytes()).hexdigest() == SHRINK.sha256
    assert (tmp_path / "other-name").read_bytes() == b"mine"  # a hard link keeps the old file
    # A replacement that fails its check leaves the file it would have replaced as it was.
    existing.write_bytes(b"kept")
    (tmp_path / "bad.zip").write_bytes(build_zip([legacy_entry(SHRINK, crc32=SHRINK.crc32 ^ 1)]))
    status, out, _ = zex_run("extract", "-d", "out", "--overwrite", "bad.zip", cwd=tmp_path)
    assert status == 1 and out.splitlines()[0] == "FIRST.TXT: CRC-32 mismatch, not kept"
    assert existing.read_bytes() == b"kept" and os.listdir(out_dir) == ["FIRST.TXT"]


def test_extract_skips_what_it_cannot_decode_and_keeps_no_damaged_file(tmp_path):
    (tmp_path / "mixed.zip").write_bytes(mixed_damaged_archive())
    status, out, err = zex_run("extract", "-d", "out", "mixed.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "FIRST.TXT: extracted",
        "first.txt: CRC-32 mismatch, not kept",
        "SECRET.TXT: encrypted, skipped",
        "TOKEN.TXT: method 7 (Tokenized) not supported, skipped",
        "DEFLATED.TXT: extracted",
        "BROKEN.TXT: bad local header: %s, skipped" % DAMAGED_ARCHIVE,
        "mixed.zip: 2 extracted, 3 skipped, 1 failed",
    ]
    assert sorted(os.listdir(tmp_path / "out")) == ["DEFLATED.TXT", "FIRST.TXT"]
    assert (tmp_path / "out" / "DEFLATED.TXT").read_bytes() == b"text " * 100


def test_extract_makes_no_directory_for_a_member_it_cannot_read(tmp_path):
    """A member that cannot be read is given up before anything is made for it: no file, and no
    directory of its path either (an empty one would keep the time of the run)."""
    good = b"good\n"
    (tmp_path / "t.zip").write_bytes(build_zip([Entry(b"NEW/TOKEN.TXT", 7, b"tokens", 0, 6),
                                                Entry(b"SUB/GOOD.TXT", 0, good, zlib.crc32(good), len(good))]))
    status, out, err = zex_run("extract", "-d", "out", "t.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == ["NEW/TOKEN.TXT: method 7 (Tokenized) not supported, skipped", "SUB/GOOD.TXT: extracted",
                                "t.zip: 1 extracted, 1 skipped, 0 failed"]
    assert sorted(os.listdir(tmp_path / "out")) == ["SUB"]
    assert os.listdir(tmp_path / "out" / "SUB") == ["GOOD.TXT"]


class FailingDisk(io.RawIOBase):
    """An archive file whose sectors from `bad` to `end` give EIO, as a failing disk does."""

    def __init__(self, data, bad, end):
        self.data, self.bad, self.end, self.position = data, bad, end, 0
        self.name = "failing.zip"

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.position = (offset, self.position + offset, len(self.data) + offset)[whence]
        return self.position

    def tell(self):
        return self.position

    def readinto(self, buffer):
        if self.bad <= self.position + len(buffer) and self.position < self.end:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        got = self.data[self.position:self.position + len(buffer)]
        buffer[:len(got)] = got
        self.position += len(got)
        return len(got)


@pytest.mark.parametrize("where", ["local header", "compressed data"])
def test_extract_names_a_read_error_of_the_archive_as_such_and_keeps_no_part(tmp_path, monkeypatch, capsys, where):
    # A sector of the first member cannot be read. What fails is the archive, not the target, so
    # it is worded as the test command words it, nothing of the member is left, and the run goes
    # on to the next members.
    import zex
    import zex._cli

    members = [m for m in MANIFEST if m.archive == "sharpcompress__Zip.implode.zip"]
    first, rest = members[0], members[1:]
    data = open(first.path, "rb").read()
    info = zipfile.ZipFile(first.path).infolist()[0]
    bad = info.header_offset + (10 if where == "local header" else 30 + len(info.orig_filename) + 4096)
    disk = FailingDisk(data, bad, bad + 1)
    monkeypatch.setattr(zex._cli, "open_archive", lambda path, password=None: zex.ZipFile(disk))
    monkeypatch.chdir(tmp_path)
    status = zex._cli.main(["extract", "-d", "out", "failing.zip"])
    out = capsys.readouterr().out
    assert status == 1
    assert out.splitlines() == (
        ["%s: read error: %s, not kept" % (first.name, os.strerror(errno.EIO))] +
        ["%s: extracted" % m.name for m in rest] +
        ["failing.zip: %d extracted, 0 skipped, 1 failed" % len(rest)])
    for m in rest:
        assert hashlib.sha256((tmp_path / "out" / m.name).read_bytes()).hexdigest() == m.sha256
    # A member whose local header cannot be read is given up before its directory is made; one
    # whose data fails is taken out of the directory it was written into.
    directory = tmp_path / "out" / os.path.dirname(first.name)
    if where == "local header":
        assert not directory.exists()
    else:
        assert os.listdir(directory) == []


def test_extract_selects_members_by_pattern(tmp_path):
    status, out, _ = zex_run("extract", "-d", "out", corpus("defacto2-server__PKZ110.ZIP"), "*.JP*", cwd=tmp_path)
    assert status == 0
    assert sorted(os.listdir(tmp_path / "out")) == ["TEST.JPG", "TEST~1.JPE"]


MODES = [
    # (name, host, external attributes, the file's mode under umask 022, 000 and 077)
    ("ALL.SH", 3, 0o100777 << 16, 0o644, 0o666, 0o600),
    ("SETID", 3, 0o106755 << 16, 0o644, 0o644, 0o600),
    ("STICKY", 3, 0o101777 << 16, 0o644, 0o666, 0o600),
    ("KEY", 3, 0o100600 << 16, 0o600, 0o600, 0o600),
    ("SHARED", 3, 0o100660 << 16, 0o640, 0o660, 0o600),
    ("READ.ME", 3, 0o100444 << 16, 0o444, 0o444, 0o400),
    ("RUN.ME", 3, 0o100500 << 16, 0o400, 0o400, 0o400),
    ("DOS.TXT", 0, 0x20, 0o644, 0o666, 0o600),
    ("DOSRO.TXT", 0, 0x21, 0o444, 0o444, 0o400),
    ("NTFS.TXT", 11, 0x20, 0o644, 0o666, 0o600),
]


@pytest.mark.parametrize("umask", [0o022, 0o000, 0o077])
def test_extract_modes_follow_the_member_and_the_umask_and_never_execute(tmp_path, umask):
    # The umask applies; execute, setuid, setgid and sticky bits never come; what a Unix host's
    # mode denies the group and others stays denied; without owner write the file is read-only.
    entries = []
    for name, host, external, *_ in MODES:
        entry = stored_entry(name.encode(), b"mode")
        entry.host, entry.external = host, external
        entries.append(entry)
    (tmp_path / "modes.zip").write_bytes(build_zip(entries))
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "ALL.SH").write_bytes(b"an older file")  # replaced, and given the new mode
    done = subprocess.run([sys.executable, "-m", "zex", "extract", "-d", "out", "--overwrite", "modes.zip"],
                          cwd=tmp_path, capture_output=True, timeout=300, preexec_fn=lambda: os.umask(umask))
    assert (done.returncode, done.stderr) == (0, b"")
    column = {0o022: 3, 0o000: 4, 0o077: 5}[umask]
    got = {row[0]: oct((tmp_path / "out" / row[0]).stat().st_mode & 0o7777) for row in MODES}
    assert got == {row[0]: oct(row[column]) for row in MODES}
    assert (tmp_path / "out" / "ALL.SH").read_bytes() == b"mode"


def test_an_unwritable_target_is_one_line_and_status_4(tmp_path):
    (tmp_path / "a-file").write_bytes(b"")
    status, out, err = zex_run("extract", "-d", "a-file/sub", corpus("zip2__shrink.zip"), cwd=tmp_path)
    assert (status, out) == (4, "")
    assert err == "zex: a-file/sub: cannot write here: Not a directory\n"
