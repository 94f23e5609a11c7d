# SPDX-License-Identifier: MIT
"""One contract for the two commands: zextra (the native program) and python -m zex give the
same records, verdict words, statuses and extracted files over the corpus.

The native program is found through the environment variable ZEXTRA (its path); without it the
tests are skipped, with that said."""

import glob
import hashlib
import json
import os
import stat
import subprocess
import sys
import time
import zipfile

import pytest

from conftest import CORPUS, DAMAGES, damaged_archive, unreadable_central_archive

ZEXTRA = os.environ.get("ZEXTRA")
pytestmark = pytest.mark.skipif(not ZEXTRA, reason="ZEXTRA (the path of the zextra program) is not set")

SHARED_CORPUS = os.environ.get("ZEX_SHARED_CORPUS") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "corpus"))


def archives():
    found = []
    for folder in (CORPUS, SHARED_CORPUS):
        found += sorted(glob.glob(os.path.join(folder, "*.[zZ][iI][pP]")))
    return found


ARCHIVES = archives()
# Python hands the methods that are not legacy ones (Stored, Deflated, ...) to zipfile, which may
# decode what the native program leaves unsupported: those members' verdicts are compared only
# when both decoded them.
ZIPFILE_FIELDS = ("verdict", "error", "decoder", "sha256")


def run_both(arguments, cwd=None):
    python = subprocess.run([sys.executable, "-m", "zex"] + arguments, capture_output=True, cwd=cwd)
    native = subprocess.run([ZEXTRA] + arguments, capture_output=True, cwd=cwd)
    return python, native


def records(output):
    return [json.loads(line) for line in output.decode("utf-8").splitlines()]


def test_the_corpus_is_there():
    assert len(glob.glob(os.path.join(CORPUS, "*.[zZ][iI][pP]"))) >= 10


@pytest.mark.parametrize("command", ["list", "test"])
@pytest.mark.parametrize("archive", ARCHIVES, ids=os.path.basename)
def test_json_records_agree(command, archive):
    python, native = run_both([command, "--json", archive])
    assert native.returncode == python.returncode, native.stderr
    ours, theirs = records(native.stdout), records(python.stdout)
    assert len(ours) == len(theirs)
    for mine, expected in zip(ours, theirs):
        # The decoder field names what decoded the member; both agree on all else that both decoded.
        by_zipfile = expected.get("decoder") == "zipfile"
        for key in expected:
            if by_zipfile and (key == "decoder" or (key in ZIPFILE_FIELDS and mine.get("verdict") != "ok")):
                continue
            assert mine.get(key) == expected[key], (expected["index"], key)
        assert set(mine) == set(expected)


def tree(root):
    """Every file and directory under root: its kind, bytes, permissions and time."""
    found = {}
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            content = None
            if stat.S_ISREG(status.st_mode):
                with open(path, "rb") as handle:
                    content = handle.read()
            found[os.path.relpath(path, root)] = (stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode),
                                                  int(status.st_mtime), content)
    return found


@pytest.mark.parametrize("archive", ARCHIVES, ids=os.path.basename)
def test_extraction_agrees(archive, tmp_path):
    python = subprocess.run([sys.executable, "-m", "zex", "extract", "-d", str(tmp_path / "python"), archive],
                            capture_output=True)
    native = subprocess.run([ZEXTRA, "extract", "-d", str(tmp_path / "native"), archive], capture_output=True)
    assert native.returncode == python.returncode, native.stderr
    assert native.stdout == python.stdout
    assert tree(tmp_path / "native") == tree(tmp_path / "python")


def test_names_that_hide_characters_are_saved_and_shown_alike(tmp_path):
    # A right-to-left override, a zero-width joiner and space, a tab, a line separator and a tag
    # character, in UTF-8-flagged names and in CP437 bytes (0x09 a tab, 0x7F DEL, 0xFF a no-break
    # space, which hides nothing and is kept in the saved name).
    archive = tmp_path / "names.zip"
    utf8 = ["invoice\u202etxt.exe", "a\u200db.txt", "tab\tn\xe4me.txt", "line\u2028sep.txt", "d\u200bir/f.txt",
            "tag\U000e0041.txt"]
    with zipfile.ZipFile(archive, "w") as writer:
        for name in utf8:
            writer.writestr(zipfile.ZipInfo(name, (1994, 2, 3, 4, 5, 6)), b"x")
        writer.writestr(zipfile.ZipInfo("TAB\t\x7f#.TXT", (1994, 2, 3, 4, 5, 6)), b"y")
    # zipfile flags every name that is not ASCII: the CP437 byte 0xFF is put in afterwards, in the
    # local and the central header alike.
    archive.write_bytes(archive.read_bytes().replace(b"\x7f#.TXT", b"\x7f\xff.TXT"))
    with zipfile.ZipFile(archive) as reader:
        assert [bool(info.flag_bits & 0x800) for info in reader.infolist()] == [True] * 6 + [False]
    expected = ("invoice\\u202etxt.exe: extracted\na\\u200db.txt: extracted\ntab\\x09n\xe4me.txt: extracted\n"
                "line\\u2028sep.txt: extracted\nd\\u200bir/f.txt: extracted\ntag\\ue0041.txt: extracted\n"
                "TAB\\x09\\x7f\\xa0.TXT: extracted\n%s: 7 extracted, 0 skipped, 0 failed\n" % archive).encode()
    results = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        done = subprocess.run(command + ["extract", "-d", str(tmp_path / tool), str(archive)], capture_output=True)
        assert (done.returncode, done.stdout, done.stderr) == (0, expected, b""), tool
        results[tool] = tree(tmp_path / tool)
    assert sorted(results["native"]) == sorted([
        "invoice[U+202E]txt.exe", "a[U+200D]b.txt", "tab[U+0009]n\xe4me.txt", "line[U+2028]sep.txt", "d[U+200B]ir",
        os.path.join("d[U+200B]ir", "f.txt"), "tag[U+E0041].txt", "TAB[U+0009][U+007F]\xa0.TXT"])
    assert results["native"] == results["python"]


def test_every_character_is_shown_alike(tmp_path):
    # Every code point that a UTF-8 name can hold (but NUL, which ends a name), 1024 to a member,
    # so that both commands' rules for what a line shows escaped agree on all of Unicode.
    archive = tmp_path / "all.zip"
    points = [p for p in range(1, 0x110000) if not 0xD800 <= p <= 0xDFFF]
    with zipfile.ZipFile(archive, "w") as writer:
        for start in range(0, len(points), 1024):
            writer.writestr("".join(chr(p) for p in points[start:start + 1024]), b"")
    python, native = run_both(["test", str(archive)])
    assert (native.returncode, python.returncode) == (0, 0), native.stderr
    assert native.stdout == python.stdout
    assert b"\\u202e" in native.stdout and b"\\x09" in native.stdout and b"\\ue0041" in native.stdout


def test_the_character_table_is_the_one_this_python_gives():
    # zextra's table of the characters it escapes and marks is generated from Python's character
    # database; the table committed must be what the generator writes now.
    import unicodedata
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "zextra")
    with open(os.path.join(folder, "unicode_table.cpp"), "rb") as handle:
        committed = handle.read()
    if b"from Unicode %s:" % unicodedata.unidata_version.encode() not in committed:
        pytest.skip("the table was generated from another Unicode version than this Python's")
    generated = subprocess.run([sys.executable, os.path.join(folder, "unicode_table.py")], capture_output=True,
                               check=True).stdout
    assert generated == committed


def test_text_outputs_agree_for_several_archives():
    chosen = ARCHIVES[:4]
    for command in ("list", "test"):
        python, native = run_both([command] + chosen)
        assert native.returncode == python.returncode
        assert native.stdout == python.stdout


def test_patterns_fold_case_for_names_from_one_case_hosts(tmp_path):
    # Names stored by MS-DOS (0), VMS (2), VM/CMS (4) and CP/M (9) archivers match a pattern in
    # either case; a Unix (3) or NTFS (11) name matches only in its own case.
    archive = tmp_path / "hosts.zip"
    with zipfile.ZipFile(archive, "w") as writer:
        for host, name in ((0, "README.TXT"), (2, "VMS.TXT"), (4, "CMS.TXT"), (9, "cpm.txt"),
                           (0, "NOTES.DOC"), (3, "UNIX.TXT"), (11, "NTFS.TXT"),
                           (3, "unix.txt"), (3, "Notes.doc")):
            info = zipfile.ZipInfo(name, (1993, 6, 1, 12, 0, 0))
            info.create_system = host
            writer.writestr(info, name.encode() + b"\n")
    expected = (b"README.TXT: extracted\nVMS.TXT: extracted\nCMS.TXT: extracted\ncpm.txt: extracted\n"
                b"NOTES.DOC: extracted\nunix.txt: extracted\n"
                b"%s: 6 extracted, 0 skipped, 0 failed\n" % str(archive).encode())
    results = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        out = tmp_path / tool
        done = subprocess.run(command + ["extract", "-d", str(out), str(archive), "*.txt", "[n]otes.d?c"],
                              capture_output=True)
        assert (done.returncode, done.stdout, done.stderr) == (0, expected, b""), tool
        results[tool] = tree(out)
    assert sorted(results["native"]) == ["CMS.TXT", "NOTES.DOC", "README.TXT", "VMS.TXT", "cpm.txt", "unix.txt"]
    assert results["native"] == results["python"]


def test_several_archives_split_from_patterns_alike(tmp_path):
    # The first operand and every later one named *.zip (any case) are archives; the rest, and
    # each -m's value, are patterns.
    for name, members in (("first.zip", ("A.TXT", "INNER.ZIP", "skip.dat")), ("SECOND.ZIP", ("B.TXT", "C.DOC"))):
        with zipfile.ZipFile(tmp_path / name, "w") as writer:
            for member in members:
                info = zipfile.ZipInfo(member, (1990, 1, 2, 3, 4, 6))
                info.create_system = 0
                writer.writestr(info, member.encode())
    expected = (b"A.TXT: extracted\nINNER.ZIP: extracted\nfirst.zip: 2 extracted, 0 skipped, 0 failed\n"
                b"B.TXT: extracted\nSECOND.ZIP: 1 extracted, 0 skipped, 0 failed\n")
    results = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        done = subprocess.run(command + ["extract", "-d", tool, "first.zip", "*.txt", "SECOND.ZIP", "-m", "inner.zip"],
                              capture_output=True, cwd=tmp_path)
        assert (done.returncode, done.stdout, done.stderr) == (0, expected, b""), tool
        results[tool] = tree(tmp_path / tool)
    assert sorted(results["native"]) == ["A.TXT", "B.TXT", "INNER.ZIP"]
    assert results["native"] == results["python"]


# ------------------------------------------------------------------------------------------------
# salvage: the same lines, records, statuses and files over corpus archives damaged here.


@pytest.mark.parametrize("options", [["--partial"], ["--json", "--partial"], []], ids=" ".join)
@pytest.mark.parametrize("kind", sorted(DAMAGES))
def test_salvage_agrees_over_damaged_archives(tmp_path, kind, options):
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    results = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        done = subprocess.run(command + ["salvage"] + options + ["-d", tool, "damaged.zip"], capture_output=True,
                              cwd=tmp_path)
        results[tool] = (done.returncode, done.stdout, tree(tmp_path / tool))
    assert results["native"][0] == results["python"][0]
    assert results["native"][1] == results["python"][1]
    assert results["native"][2] == results["python"][2]
    assert results["native"][2], "salvage must write something of every damage here"


@pytest.mark.parametrize("options", [[], ["--json"]], ids=" ".join)
def test_salvage_agrees_on_unreadable_central_entries(tmp_path, options):
    # A central header that stays out of line and names no member found: counted, never named.
    (tmp_path / "damaged.zip").write_bytes(unreadable_central_archive())
    results = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        done = subprocess.run(command + ["salvage"] + options + ["-d", tool, "damaged.zip"], capture_output=True,
                              cwd=tmp_path)
        results[tool] = (done.returncode, done.stdout, done.stderr, tree(tmp_path / tool))
    assert results["native"] == results["python"]
    assert results["native"][0] == 1
    assert b"unreadable" in results["native"][1]


@pytest.mark.parametrize("command", ["salvage", "test"])
def test_salvage_and_test_agree_on_archives_that_hold_nothing(tmp_path, command):
    (tmp_path / "text.zip").write_bytes(b"no archive here\n" * 40)
    arguments = [command] + (["-d", "out"] if command == "salvage" else []) + ["text.zip", "missing.zip"]
    python, native = run_both(arguments, cwd=tmp_path)
    assert (native.returncode, native.stdout) == (python.returncode, python.stdout)
    assert native.stderr.replace(b"zextra: ", b"zex: ") == python.stderr


@pytest.mark.parametrize("command", [["test"], ["test", "--json"], ["scan"]], ids=" ".join)
@pytest.mark.parametrize("kind", sorted(DAMAGES))
def test_test_and_scan_agree_over_damaged_archives(tmp_path, kind, command):
    # An archive too damaged to open says "damaged archive: N of M members salvageable" in both,
    # with the same status; one that opens gives the same records.
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    python, native = run_both(command + ["damaged.zip"], cwd=tmp_path)
    assert native.returncode == python.returncode, (native.stderr, python.stderr)
    if command == ["scan"]:
        ours, theirs = records(native.stdout), records(python.stdout)
        assert ours[-1] == theirs[-1]
        assert [(r.get("name"), r["verdict"]) for r in ours] == [(r.get("name"), r["verdict"]) for r in theirs]
        return
    assert native.stdout == python.stdout
    first = native.stderr.splitlines()[:1]
    assert [line.replace(b"zextra: ", b"zex: ", 1) for line in first] == python.stderr.splitlines()[:1]


@pytest.mark.parametrize("password", [None, "pw", "wrong"])
def test_scan_with_a_password_agrees(tmp_path, password):
    from conftest import LEGACY, build_zip, legacy_entry, zipcrypto

    shrink = next(m for m in LEGACY if m.archive == "zip2__shrink.zip")
    secret = legacy_entry(shrink, name=b"SECRET.TXT")
    secret.data = zipcrypto(secret.data, b"pw", shrink.crc32 >> 24)
    secret.flags |= 1
    (tmp_path / "secret.zip").write_bytes(build_zip([legacy_entry(shrink, name=b"PLAIN.TXT"), secret]))
    python, native = run_both(["scan"] + (["--password", password] if password else []) + ["secret.zip"], cwd=tmp_path)
    assert native.returncode == python.returncode
    assert records(native.stdout) == records(python.stdout)


def test_nested_scans_agree(tmp_path):
    # Corpus archives inside an archive, a fake inner archive, and a chain deeper than the bound.
    with zipfile.ZipFile(tmp_path / "outer.zip", "w") as writer:
        for archive in ARCHIVES[:6]:
            writer.write(archive, "in/" + os.path.basename(archive))
        writer.writestr("fake.zip", b"no archive")
    with zipfile.ZipFile(tmp_path / "c0.zip", "w") as writer:
        writer.writestr("end.txt", b"end")
    for level in range(1, 11):
        with zipfile.ZipFile(tmp_path / ("c%d.zip" % level), "w") as writer:
            writer.write(tmp_path / ("c%d.zip" % (level - 1)), "c%d.zip" % (level - 1))
    python, native = run_both(["scan", "--nested", "outer.zip", "c10.zip"], cwd=tmp_path)
    assert (python.returncode, python.stderr) == (native.returncode, native.stderr)
    assert records(python.stdout) == records(native.stdout)
    assert any(record.get("depth") == 8 for record in records(python.stdout))


def convert_both(tmp_path, arguments):
    """Both converters run alike in tmp_path, each writing NEW.ZIP into its own folder; their
    statuses, lines (standard error's with its program's name as "zex"), the files each left,
    and the bytes of each NEW.ZIP (None when none)."""
    results = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        (tmp_path / tool).mkdir()
        done = subprocess.run(command + ["convert"] + arguments + [os.path.join(tool, "NEW.ZIP")], capture_output=True,
                              cwd=tmp_path)
        new = tmp_path / tool / "NEW.ZIP"
        results[tool] = (done.returncode, done.stdout.replace(tool.encode() + b"/", b""),
                         done.stderr.replace(b"zextra: ", b"zex: ").replace(tool.encode() + b"/", b""),
                         sorted(os.listdir(tmp_path / tool)), new.read_bytes() if new.exists() else None)
    return results["python"], results["native"]


@pytest.mark.parametrize("archive", ARCHIVES, ids=os.path.basename)
def test_convert_writes_the_same_archive(tmp_path, archive):
    # The same pieces, flushes and zlib give the same bytes: the archives are compared whole.
    python, native = convert_both(tmp_path, ["--skip-bad", archive])
    assert native == python
    assert python[0] in (0, 1) and python[4] is not None


@pytest.mark.parametrize("options", [["--skip-bad"], []], ids=" ".join)
@pytest.mark.parametrize("kind", sorted(DAMAGES))
def test_convert_agrees_over_damaged_archives(tmp_path, kind, options):
    # A damaged archive: refused whole, or its failing members named and left out (or the run
    # stopped), alike, and the same archive written of what is sound.
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    python, native = convert_both(tmp_path, options + ["damaged.zip"])
    assert native == python
    assert python[0] in (0, 1, 3)


def test_convert_agrees_on_members_that_fail_and_on_passwords(tmp_path):
    from conftest import LEGACY, build_zip, legacy_entry, zipcrypto

    shrink = next(m for m in LEGACY if m.archive == "zip2__shrink.zip")
    bad = legacy_entry(shrink, name=b"BAD.TXT")
    bad.crc32 ^= 1
    secret = legacy_entry(shrink, name=b"SECRET.TXT")
    secret.data = zipcrypto(secret.data, b"pw", shrink.crc32 >> 24)
    secret.flags |= 1
    (tmp_path / "bad.zip").write_bytes(build_zip([legacy_entry(shrink, name=b"GOOD.TXT"), bad]))
    (tmp_path / "secret.zip").write_bytes(build_zip([legacy_entry(shrink, name=b"PLAIN.TXT"), secret]))
    cases = [(["bad.zip"], 1), (["--skip-bad", "bad.zip"], 1), (["secret.zip"], 1), (["--skip-bad", "secret.zip"], 1),
             (["--password", "pw", "secret.zip"], 0), (["--password", "wrong", "--skip-bad", "secret.zip"], 1),
             (["missing.zip"], 3)]
    for number, (arguments, status) in enumerate(cases):
        case = tmp_path / str(number)
        case.mkdir()
        python, native = convert_both(case, [os.path.join("..", a) if a.endswith(".zip") else a for a in arguments])
        assert native == python, arguments
        assert python[0] == status, (arguments, python)


# ------------------------------------------------------------------------------------------------
# --nested: list, test and extract read archives within archives alike.


def nested_fixtures(folder):
    """Archives within archives, built here: every corpus archive inside outer.zip (some Deflated),
    two of them one level deeper beside an inner archive whose member fails its CRC-32; a fake
    inner archive; corpus archives cut short, with their directory cut or behind a stub, as inner
    archives; hostile names inside an inner archive; a chain ten deep (c10.zip); and an encrypted
    inner archive (secret.zip, password "pw")."""
    from conftest import Entry, build_zip, stored_entry, zipcrypto

    bad = stored_entry(b"BADCRC.ZIP", build_zip([stored_entry(b"HIDDEN.TXT", b"hidden\n")]))
    bad.crc32 ^= 1
    with zipfile.ZipFile(folder / "deeper.zip", "w") as writer:
        for archive in ARCHIVES[:2]:
            writer.write(archive, os.path.basename(archive))
    deeper = build_zip([stored_entry(b"DEEPER.ZIP", (folder / "deeper.zip").read_bytes()), bad])
    escaped = build_zip([stored_entry(b"ESCAPED.TXT", b"out\n")])
    hostile = build_zip([stored_entry(name, b"x\n") for name in (b"../UP.TXT", b"/ABS.TXT", b"C:\\DRIVE.TXT",
                                                                 b"SUB\\OK.TXT")] +
                        [stored_entry(b"..\\UP.ZIP", escaped), stored_entry(b"/ABS.ZIP", escaped)])
    with zipfile.ZipFile(folder / "outer.zip", "w") as writer:
        seen = set()
        for number, archive in enumerate(ARCHIVES):
            if os.path.basename(archive) in seen:
                continue
            seen.add(os.path.basename(archive))
            writer.write(archive, "in/" + os.path.basename(archive),
                         zipfile.ZIP_DEFLATED if number % 2 else zipfile.ZIP_STORED)
        writer.writestr(zipfile.ZipInfo("LEVELS.ZIP", (1994, 3, 4, 5, 6, 8)), deeper)
        writer.writestr("FAKE.ZIP", b"no archive")
        writer.writestr("HOSTILE.ZIP", hostile)
        for kind in ("truncated", "central directory cut", "stub and junk"):
            writer.writestr("damaged/%s.zip" % kind.replace(" ", "_"), damaged_archive(kind))
    with zipfile.ZipFile(folder / "c0.zip", "w") as writer:
        writer.writestr("END.TXT", b"end")
    for level in range(1, 11):
        with zipfile.ZipFile(folder / ("c%d.zip" % level), "w") as writer:
            writer.write(folder / ("c%d.zip" % (level - 1)), "c%d.zip" % (level - 1))
    inner = build_zip([stored_entry(b"INSIDE.TXT", b"inside\n")])
    crc = zipfile.crc32(inner)
    secret = Entry(b"SECRET.ZIP", 0, zipcrypto(inner, b"pw", crc >> 24), crc, len(inner), flags=1)
    (folder / "secret.zip").write_bytes(build_zip([secret, stored_entry(b"PLAIN.TXT", b"plain\n")]))


NESTED_ARCHIVES = ["outer.zip", "c10.zip", "secret.zip"]
# (options, patterns): extract's patterns come after the archives.
NESTED_RUNS = [
    (["list", "--nested"], []),
    (["list", "--nested", "--json"], []),
    (["test", "--nested"], []),
    (["test", "--nested", "--json"], []),
    (["test", "--nested", "--password", "pw"], []),
    (["extract", "--nested"], []),
    (["extract", "--nested", "--password", "pw"], ["*.TXT", "-m", "*HIDDEN*"]),
    (["extract", "--nested"], ["-m", "*.[zZ][iI][pP]"]),
]


def run_ids(run):
    return " ".join(run[0] + run[1])


def assert_nested_words_agree(python, native):
    assert native.returncode == python.returncode, (native.stderr, python.stderr)
    # The inner archives that cannot be read are named on standard error, with status 3.
    assert native.returncode == 3
    assert native.stderr.replace(b"zextra: ", b"zex: ") == python.stderr
    assert b"zex: outer.zip!FAKE.ZIP: not a ZIP archive\n" in python.stderr
    assert (b"zex: c10.zip!c9.zip!c8.zip!c7.zip!c6.zip!c5.zip!c4.zip!c3.zip!c2.zip!c1.zip: nested too deep, not "
            b"opened: 8 archives within archives at most\n") in python.stderr


@pytest.mark.parametrize("run", [run for run in NESTED_RUNS if run[0][0] != "extract"], ids=run_ids)
def test_nested_listings_and_tests_agree(tmp_path, run):
    options, _ = run
    nested_fixtures(tmp_path)
    done = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        # Standard input closed: neither asks for a password.
        done[tool] = subprocess.run(command + options + NESTED_ARCHIVES, capture_output=True, cwd=tmp_path,
                                    stdin=subprocess.DEVNULL)
    python, native = done["python"], done["native"]
    assert_nested_words_agree(python, native)
    if "--json" in options:
        assert records(native.stdout) == records(python.stdout)
        assert max(record["depth"] for record in records(python.stdout)) == 8
    else:
        assert native.stdout == python.stdout
    # A member of an inner archive is named by its path; one whose archive failed its check, or
    # whose name is refused, is not there at all.
    assert b"LEVELS.ZIP!DEEPER.ZIP!" + os.path.basename(ARCHIVES[0]).encode() + b"!" in python.stdout
    assert b"HIDDEN.TXT" not in python.stdout and b"ESCAPED.TXT" in python.stdout
    assert (b"SECRET.ZIP!INSIDE.TXT" in python.stdout) == ("--password" in options)


def comparable(found):
    """A tree with the times of the directories that nothing dates left out (those made for a
    member's path run to run get the time they were made)."""
    return {path: (kind, mode, None if kind == stat.S_IFDIR and not path.endswith(".d") else when, content)
            for path, (kind, mode, when, content) in found.items()}


@pytest.mark.parametrize("run", [run for run in NESTED_RUNS if run[0][0] == "extract"], ids=run_ids)
def test_nested_extraction_writes_the_same_files(tmp_path, run):
    from conftest import MANIFEST

    options, patterns = run
    nested_fixtures(tmp_path)
    done = {}
    for tool, command in (("python", [sys.executable, "-m", "zex"]), ("native", [ZEXTRA])):
        done[tool] = subprocess.run(command + options + ["-d", tool] + NESTED_ARCHIVES + patterns,
                                    capture_output=True, cwd=tmp_path, stdin=subprocess.DEVNULL)
    python, native = done["python"], done["native"]
    assert_nested_words_agree(python, native)
    assert native.stdout == python.stdout
    written = tree(tmp_path / "native")
    assert comparable(written) == comparable(tree(tmp_path / "python"))
    # Nothing lands outside the target, whatever an inner archive names.
    assert sorted(os.listdir(tmp_path)) == sorted(["native", "python", "deeper.zip"] + NESTED_ARCHIVES +
                                                  ["c%d.zip" % level for level in range(10)])
    assert not any("UP" in path or "ABS" in path or "DRIVE" in path or "ESCAPED" in path for path in written)
    # The inner archive that fails its check is neither kept nor read.
    assert not any("BADCRC" in path or "HIDDEN" in path for path in written)
    chain = ["c%d.zip.d" % level for level in range(9, 1, -1)]
    if patterns[-1:] == ["*.[zZ][iI][pP]"]:
        # Only the inner archives' own files, at every level: the ninth of the chain is the
        # deepest, and is not opened.
        assert all(kind == stat.S_IFDIR or path.lower().endswith(".zip") for path, (kind, _, _, _) in written.items())
        assert os.path.join(*chain, "c1.zip") in written
        assert os.path.join(*chain, "c1.zip.d") not in written
        return
    # Every corpus member written inside its archive's directory has its manifest bytes.
    checked = 0
    for member in MANIFEST:
        path = os.path.join("in", member.archive + ".d", *member.name.split("/"))
        if path in written and written[path][3] is not None:
            assert hashlib.sha256(written[path][3]).hexdigest() == member.sha256, path
            checked += 1
    if not patterns:
        assert written[os.path.join("HOSTILE.ZIP.d", "SUB", "OK.TXT")][3] == b"x\n"
        assert written[os.path.join(*chain, "c1.zip")][3] is not None
        # A directory made for an inner archive's members has the date of the archive's member.
        assert written["LEVELS.ZIP.d"][:3] == (stat.S_IFDIR, 0o777 & ~current_umask(),
                                               int(time.mktime((1994, 3, 4, 5, 6, 8, 0, 0, -1))))
        assert not any(path.startswith("SECRET.ZIP.d") for path in written)
        # All but the members whose directory is a file an earlier member wrote, and the
        # non-ASCII name, which another test holds to its bytes.
        assert checked >= len([m for m in MANIFEST if m.method <= 6 and not m.name.endswith("/")]) - 2
    else:
        assert written[os.path.join("SECRET.ZIP.d", "INSIDE.TXT")][3] == b"inside\n"
        assert checked > 0 and all(path.upper().endswith(".TXT") or written[path][0] == stat.S_IFDIR
                                   for path in written)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
