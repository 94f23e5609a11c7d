# SPDX-License-Identifier: MIT
"""python -m zex salvage as a user runs it, over corpus archives damaged here: every member the
damage left intact or reversible comes back with the manifest's bytes and its date, a member cut
short gives its good prefix only under a name that says so, and nothing is written outside the
target or over an existing file unless asked.

The README's words: a line "NAME: VERDICT, WHAT WAS DONE" per member and the summary
"ARCHIVE: W written, S skipped, F failed or lost"; status 0 when every member was recovered or
repaired and written, 1 when one is partial, lost or skipped."""

import hashlib
import io
import json
import os
import re
import subprocess
import sys
import time
import zipfile
import zlib

import pytest

from conftest import CORPUS, DAMAGES, MANIFEST, Entry, build_zip, damaged_archive, unreadable_central_archive

import zex


def zex_run(*args, cwd):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def members_of(archive):
    return [m for m in MANIFEST if m.archive == archive]


def sound_dates(archive):
    """The DOS date and time of each member of the sound archive, as a local time stamp."""
    with zipfile.ZipFile(os.path.join(CORPUS, archive)) as sound:
        return [time.mktime(info.date_time + (0, 0, -1)) for info in sound.infolist()]


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


LINE = re.compile(r"^(.*): (recovered|repaired \((\d+) bytes? put back or taken out\)|partial|lost|unchecked), (.*)$")


@pytest.mark.parametrize("kind", sorted(DAMAGES))
def test_salvage_gives_back_every_member_the_damage_left_intact_or_reversible(tmp_path, kind):
    damage = DAMAGES[kind]
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    status, out, err = zex_run("salvage", "-d", "out", "damaged.zip", cwd=tmp_path)
    assert err == ""
    lines = out.splitlines()
    members, dates = members_of(damage.archive), sound_dates(damage.archive)
    verdicts = {}
    for line in lines[:-1]:
        found = LINE.match(line)
        assert found, line
        verdicts[found.group(1)] = (found.group(2).split(" ")[0], found.group(4))
    for index in damage.whole:
        member = members[index]
        assert verdicts[member.name] in (("recovered", "extracted"), ("repaired", "extracted")), member.name
        path = tmp_path / "out" / member.name
        assert sha256(path.read_bytes()) == member.sha256, member.name
        assert path.stat().st_mtime == dates[index], member.name
    for index in damage.partial:
        assert verdicts[members[index].name][0] == "partial"
    # Only what was proven is written, and nothing that says it is partial without --partial.
    assert files_under(tmp_path / "out") == sorted(members[i].name for i in damage.whole)
    written = sum(1 for verdict, what in verdicts.values() if what == "extracted")
    skipped = sum(1 for verdict, what in verdicts.values() if verdict in ("partial", "unchecked"))
    assert lines[-1] == "damaged.zip: %d written, %d skipped, %d failed or lost" % (
        written, skipped, len(verdicts) - written - skipped)
    every_member_back = all(verdict in ("recovered", "repaired") and what == "extracted"
                            for verdict, what in verdicts.values())
    assert status == (0 if every_member_back else 1)


def true_content(archive, index):
    """A member's content from the sound archive, proven by the manifest's SHA-256."""
    with zex.ZipFile(os.path.join(CORPUS, archive)) as sound:
        data = sound.read(sound.infolist()[index])
    assert sha256(data) == members_of(archive)[index].sha256
    return data


@pytest.mark.parametrize("kind", ["truncated", "zeroed sector"])
def test_partial_writes_only_the_good_prefix_under_a_name_that_says_so(tmp_path, kind):
    damage = DAMAGES[kind]
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    (index,) = damage.partial
    name = members_of(damage.archive)[index].name
    status, out, _ = zex_run("salvage", "-d", "plain", "damaged.zip", cwd=tmp_path)
    good = int(re.search(r"^%s: partial, (\d+) good bytes, not written \(--partial writes them\)$" % re.escape(name),
                         out, re.M).group(1))
    assert status == 1 and not (tmp_path / "plain" / (name + ".partial")).exists()

    status, out, _ = zex_run("salvage", "--partial", "-d", "out", "damaged.zip", cwd=tmp_path)
    assert status == 1
    assert "%s: partial, first %d bytes written to %s.partial\n" % (name, good, name) in out
    content = true_content(damage.archive, index)
    prefix = (tmp_path / "out" / (name + ".partial")).read_bytes()
    assert 0 < len(prefix) == good < len(content)
    assert prefix == content[:good]
    assert not (tmp_path / "out" / name).exists()


JSON_FIELDS = {"type", "archive", "index", "name", "verdict", "reason", "method", "header_offset", "data_offset",
               "central", "crc32", "output_crc32", "compressed_size", "compressed_found", "size", "good_size",
               "repairs", "repair_kinds", "repair_offsets", "file", "outcome"}


def test_json_gives_each_members_verdict_and_evidence(tmp_path):
    kind = "text mode to Unix"
    damage = DAMAGES[kind]
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    status, out, err = zex_run("salvage", "--json", "-d", "out", "damaged.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    records = [json.loads(line) for line in out.splitlines()]
    assert [r["index"] for r in records] == list(range(len(records)))
    by_name = {r["name"]: r for r in records}
    members = members_of(damage.archive)
    for record in records:
        assert set(record) == JSON_FIELDS
        assert record["type"] == "member" and record["archive"] == "damaged.zip"
        assert record["verdict"] in ("recovered", "repaired", "partial", "lost", "unchecked")
        assert set(record["repair_kinds"]) <= {"cr-restored", "nul-restored", "cr-removed", "nul-removed"}
        if record["verdict"] == "lost":
            assert record["file"] is None and record["reason"]
    for index in damage.whole:
        record = by_name[members[index].name]
        assert record["file"] == members[index].name and record["outcome"] == "extracted"
        assert record["crc32"] == record["output_crc32"] == "%08x" % members[index].crc32
        assert record["size"] == record["good_size"] == members[index].size
        if record["verdict"] == "repaired":
            # The transfer took CR from CR LF and NUL from CR NUL: salvage put them back.
            assert record["repairs"] == len(record["repair_offsets"]) > 0
            assert record["repair_kinds"] and set(record["repair_kinds"]) <= {"cr-restored", "nul-restored"}
        else:
            assert record["verdict"] == "recovered" and record["repairs"] == 0 and record["repair_offsets"] == []
    repaired = [r for r in records if r["verdict"] == "repaired"]
    assert repaired, "the damage must call for repairs"


def test_salvage_keeps_inside_the_target_and_overwrites_only_when_told(tmp_path):
    entries = [Entry(name, 0, content, zlib.crc32(content), len(content))
               for name, content in ((b"../ESCAPE.TXT", b"out\n"), (b"/ABS.TXT", b"abs\n"), (b"DIR/OK.TXT", b"ok\n"),
                                     (b"LINK/IN.TXT", b"in\n"))]
    sound = build_zip(entries)
    (tmp_path / "cut.zip").write_bytes(sound[:sound.find(b"PK\x01\x02") + 4])
    target = tmp_path / "out"
    target.mkdir()
    (tmp_path / "elsewhere").mkdir()
    os.symlink(tmp_path / "elsewhere", target / "LINK")
    status, out, err = zex_run("salvage", "-d", "out", "cut.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "../ESCAPE.TXT: recovered, '..' in the path, skipped",
        "/ABS.TXT: recovered, absolute path, skipped",
        "DIR/OK.TXT: recovered, extracted",
        "LINK/IN.TXT: recovered, LINK is a link or not a directory, skipped",
        "cut.zip: 1 written, 3 skipped, 0 failed or lost"]
    assert files_under(tmp_path) == ["cut.zip", "out/DIR/OK.TXT"]
    (target / "DIR" / "OK.TXT").write_bytes(b"mine\n")
    status, out, _ = zex_run("salvage", "-d", "out", "cut.zip", cwd=tmp_path)
    assert status == 1 and "DIR/OK.TXT: recovered, exists, skipped (--overwrite replaces, --skip-existing keeps)\n" in out
    assert (target / "DIR" / "OK.TXT").read_bytes() == b"mine\n"
    status, out, _ = zex_run("salvage", "--overwrite", "-d", "out", "cut.zip", cwd=tmp_path)
    assert "DIR/OK.TXT: recovered, extracted\n" in out
    assert (target / "DIR" / "OK.TXT").read_bytes() == b"ok\n"


def member_ranges(sound):
    """Where each member of a sound archive lies: from its local header to the next one's (or
    the central directory)."""
    with zipfile.ZipFile(io.BytesIO(sound)) as archive:
        starts = [info.header_offset for info in archive.infolist()]
        end = archive.start_dir
    return list(zip(starts, starts[1:] + [end]))


@pytest.mark.parametrize("zeroed, before, overwrite, tree", [
    (None, None, False, ["EXE/", "EXE/TEST.EXE", "JPG/", "JPG/TEST.JPG", "\u0393\u00d1\u00df\u0393.txt"]),
    (0, None, False, ["JPG/", "JPG/TEST.JPG", "\u0393\u00d1\u00df\u0393.txt"]),
    (1, None, False, ["EXE/", "EXE/TEST.EXE", "\u0393\u00d1\u00df\u0393.txt"]),
    (1, 2, False, ["EXE/", "EXE/TEST.EXE", "\u0393\u00d1\u00df\u0393.txt"]),
    (1, 0, True, ["EXE/", "EXE/TEST.EXE", "\u0393\u00d1\u00df\u0393.txt"]),
])
@pytest.mark.parametrize("as_json", [False, True])
def test_a_member_that_fails_after_the_directory_reads_sound_leaves_nothing_of_it_behind(
        tmp_path, zeroed, before, overwrite, tree, as_json):
    """A sound-looking archive is salvaged member by member as it is written; when a member then
    fails its check, the archive is salvaged again as a walk finds it. Either way each member is
    told once, and the directory holds what the verdicts say: the members written with their
    manifest bytes, a file that was there and is kept, and nothing of a member not written."""
    archive = "sharpcompress__Zip.implode.zip"
    members = members_of(archive)
    names = [m.name for m in members]
    assert len(names) == 3
    sound = open(os.path.join(CORPUS, archive), "rb").read()
    damaged = bytearray(sound)
    if zeroed is not None:
        start, end = member_ranges(sound)[zeroed]
        middle = (start + end) // 2
        damaged[middle:middle + 512] = bytes(512)
    (tmp_path / "damaged.zip").write_bytes(bytes(damaged))
    target = tmp_path / "out"
    if before is not None:
        (target / os.path.dirname(names[before]) if "/" in names[before] else target).mkdir(parents=True)
        (target / names[before]).write_bytes(b"mine")
    args = ["salvage"] + (["--json"] if as_json else []) + (["--overwrite"] if overwrite else [])
    status, out, err = zex_run(*args, "-d", "out", "damaged.zip", cwd=tmp_path)
    assert err == ""
    assert status == (0 if zeroed is None else 1)
    found = sorted(os.path.relpath(os.path.join(d, n), target) + ("/" if n in dirs else "")
                   for d, dirs, files in os.walk(target) for n in dirs + files)
    assert found == tree
    for index, name in enumerate(names):
        path = target / name
        if path.exists():
            expected = b"mine" if index == before and not overwrite else None
            data = path.read_bytes()
            assert data == expected if expected else sha256(data) == members[index].sha256
    told = [json.loads(line)["name"] for line in out.splitlines()] if as_json else \
        [LINE.match(line).group(1) for line in out.splitlines()[:-1]]
    assert told == names
    if not as_json:
        for index, line in enumerate(out.splitlines()[:-1]):
            if index == zeroed:
                assert line.startswith((names[index] + ": partial, ", names[index] + ": lost, "))
            elif index == before and not overwrite:
                assert line == names[index] + \
                    ": recovered, exists, skipped (--overwrite replaces, --skip-existing keeps)"
            else:
                assert line == names[index] + ": recovered, extracted"


def test_a_file_that_holds_no_member_is_one_line_and_status_3(tmp_path):
    (tmp_path / "text.zip").write_bytes(b"no archive here\n" * 40)
    status, out, err = zex_run("salvage", "-d", "out", "text.zip", "missing.zip", cwd=tmp_path)
    assert status == 3 and out == ""
    assert err.splitlines() == ["zex: text.zip: no member found, nothing salvaged", "zex: missing.zip: no such file"]
    assert not (tmp_path / "out").exists()


def test_salvage_undoes_a_transfer_from_unix_over_a_small_shrink_archive(tmp_path):
    # Its end record and central directory move too: every member is found by walking.
    archive = "zip2__shrink.zip"
    data = open(os.path.join(CORPUS, archive), "rb").read()
    (tmp_path / "damaged.zip").write_bytes(re.sub(rb"(?<!\r)\n", b"\r\n", data))
    status, out, err = zex_run("salvage", "-d", "out", "damaged.zip", cwd=tmp_path)
    assert (status, err) == (0, "") and out.endswith("damaged.zip: %d written, 0 skipped, 0 failed or lost\n" % len(
        members_of(archive)))
    assert {m.name: m.sha256 for m in members_of(archive)} == {
        name: sha256((tmp_path / "out" / name).read_bytes()) for name in files_under(tmp_path / "out")}


# ------------------------------------------------------------------------------------------------
# test and scan: an archive whose records are too damaged to open says how much salvage finds.


@pytest.mark.parametrize("kind, found, members", [("truncated", 6, 7), ("central directory cut", 15, 15)])
def test_test_and_scan_count_the_members_a_damaged_archive_still_holds(tmp_path, kind, found, members):
    (tmp_path / "damaged.zip").write_bytes(damaged_archive(kind))
    words = "damaged archive: %d of %d members salvageable" % (found, members)
    for arguments in (["test", "damaged.zip"], ["test", "--json", "damaged.zip"]):
        status, out, err = zex_run(*arguments, cwd=tmp_path)
        assert (status, out, err) == (3, "", "zex: damaged.zip: %s\n" % words)
    status, out, err = zex_run("scan", "--jobs", "1", "damaged.zip", cwd=tmp_path)
    assert status == 3
    assert [json.loads(line) for line in out.splitlines()] == [
        {"type": "archive", "archive": "damaged.zip", "members": 0, "verdict": "unreadable", "error": words}]
    assert zex.scan_archive(str(tmp_path / "damaged.zip"))[-1]["error"] == words


def test_an_archive_without_members_and_overlapping_entries_keep_their_words(tmp_path):
    (tmp_path / "text.zip").write_bytes(b"no archive here\n" * 40)
    # Two central entries that share one local header: refused whole, never salvaged around.
    sound = build_zip([Entry(b"A.TXT", 0, b"first\n", zlib.crc32(b"first\n"), 6)])
    central = sound.find(b"PK\x01\x02")
    end = sound.find(b"PK\x05\x06")
    record = sound[central:end]
    tail = bytearray(sound[end:])
    tail[8:12] = (2).to_bytes(2, "little") * 2
    tail[12:16] = (2 * len(record)).to_bytes(4, "little")
    (tmp_path / "twice.zip").write_bytes(sound[:central] + record * 2 + bytes(tail))
    status, out, err = zex_run("test", "text.zip", "twice.zip", cwd=tmp_path)
    assert (status, out) == (3, "")
    assert err.splitlines() == ["zex: text.zip: not a ZIP archive", "zex: twice.zip: damaged archive: overlapping entries"]


def test_an_unreadable_central_entry_is_counted_never_named(tmp_path):
    (tmp_path / "damaged.zip").write_bytes(unreadable_central_archive())
    status, out, err = zex_run("salvage", "-d", "out", "damaged.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out == ("KEPT.TXT: recovered, extracted\n"
                   "damaged.zip: 1 written, 0 skipped, 0 failed or lost\n"
                   "damaged.zip: 1 central entry unreadable\n")
    assert sorted(os.listdir(tmp_path / "out")) == ["KEPT.TXT"]
    status, out, err = zex_run("salvage", "--json", "-d", "again", "damaged.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    records = [json.loads(line) for line in out.splitlines()]
    assert [r.get("name") for r in records] == ["KEPT.TXT", None]
    assert records[-1] == {"type": "archive", "archive": "damaged.zip", "unreadable_central_entries": 1}
    with zex.ZipFile(str(tmp_path / "damaged.zip"), salvage=True) as archive:
        assert archive.namelist() == ["KEPT.TXT"]
        assert archive.salvage_summary() == {"unreadable_central_entries": 1}
