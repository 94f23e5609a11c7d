# SPDX-License-Identifier: MIT
"""One engine: every member of a method libzex decodes is decoded and judged by libzex, Stored
and Deflate as much as the legacy methods; encrypted members are deciphered by it; an archive of
overlapping entries is refused by it as a whole.

Expected bytes come from the corpus manifest (SHA-256) or from the content the test compressed."""

import hashlib
import io
import json
import os
import subprocess
import sys
import time
import zipfile

import pytest

from conftest import CORPUS, MANIFEST, Entry, build_zip, deflate_entry, legacy_entry, stored_entry, zipcrypto

import zex

DECODED = [m for m in MANIFEST if m.method in (0, 1, 2, 3, 4, 5, 6, 8)]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run(*args, cwd, stdin=None):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, capture_output=True, timeout=300,
                          stdin=stdin)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


@pytest.mark.parametrize("archive", sorted({m.archive for m in DECODED}))
def test_every_corpus_member_decodes_exactly_through_the_library(archive):
    members = [m for m in DECODED if m.archive == archive]
    with zex.ZipFile(os.path.join(CORPUS, archive)) as opened:
        infos = opened.infolist()
        for member in members:
            info = infos[member.index]
            with opened.open(info) as reader:
                assert isinstance(reader, zex.LegacyMemberReader), member.name
                assert sha256(reader.read()) == member.sha256, member.name
            record = zex.check_member(opened, info, member.index)
            assert (record["verdict"], record["decoder"], record["sha256"]) == ("ok", "zex", member.sha256)


DEFLATE_TEXT = b"Deflated through the library, " * 700


def test_deflate_members_are_judged_by_the_library():
    good = deflate_entry(b"GOOD.TXT", DEFLATE_TEXT)
    bad_crc = deflate_entry(b"BADCRC.TXT", DEFLATE_TEXT)
    bad_crc.crc32 ^= 1
    cut = deflate_entry(b"CUT.TXT", DEFLATE_TEXT)
    cut.data = cut.data[:len(cut.data) // 2]
    with zex.ZipFile(io.BytesIO(build_zip([good, bad_crc, cut]))) as archive:
        assert archive.read("GOOD.TXT") == DEFLATE_TEXT
        with pytest.raises(zex.ZexError) as raised:
            archive.read("BADCRC.TXT")
        assert raised.value.code == zex.CRC_MISMATCH and str(raised.value) == "Bad CRC-32 for file 'BADCRC.TXT'"
        # Data that ends early is the library's verdict, and the EOFError zipfile's callers expect.
        with pytest.raises(EOFError) as raised:
            archive.read("CUT.TXT")
        assert isinstance(raised.value, zex.ZexError) and raised.value.code == zex.TRUNCATED
        records = [zex.check_member(archive, info) for info in archive.infolist()]
    assert [(r["verdict"], r["decoder"]) for r in records] == [
        ("ok", "zex"), ("crc-mismatch", "zex"), ("truncated", "zex")]


def test_a_zipfile_opened_plainly_gets_the_library_once_installed():
    data = build_zip([deflate_entry(b"A.TXT", DEFLATE_TEXT)])
    zex.install()
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive, archive.open("A.TXT") as reader:
            assert isinstance(reader, zex.LegacyMemberReader) and reader.read() == DEFLATE_TEXT
    finally:
        zex.uninstall()


# ------------------------------------------------------------------------------------------------
# Passwords: members encrypted here, one of every method the library decodes.

PASSWORD = b"Secret 1990"


def one_of_each_method():
    """A plain entry of each method libzex decodes: the corpus's first member of each legacy
    method, and Stored and Deflate members made here. Each with the SHA-256 of its content."""
    entries = []
    for method in (1, 2, 3, 4, 5, 6):
        member = next(m for m in MANIFEST if m.method == method)
        entries.append((legacy_entry(member, name=b"M%d.BIN" % method), member.sha256))
    entries.append((stored_entry(b"M0.BIN", b"stored plain text\r\n" * 40), sha256(b"stored plain text\r\n" * 40)))
    entries.append((deflate_entry(b"M8.BIN", DEFLATE_TEXT), sha256(DEFLATE_TEXT)))
    return entries


def encrypted(entry, password=PASSWORD, descriptor=False):
    """The entry encrypted; with descriptor, flag bit 3 set, so that the check byte is the DOS
    time's high byte."""
    entry.flags |= 0x1 | (0x8 if descriptor else 0)
    entry.data = zipcrypto(entry.data, password, (entry.dos_time >> 8) if descriptor else entry.crc32 >> 24)
    return entry


def encrypted_archive(descriptor=False):
    made = one_of_each_method()
    return build_zip([encrypted(entry, descriptor=descriptor) for entry, _ in made]), {
        entry.name.decode(): digest for entry, digest in made}


@pytest.mark.parametrize("descriptor", [False, True], ids=["check byte of the CRC-32", "check byte of the time"])
def test_encrypted_members_of_every_method_decode_with_the_password(descriptor):
    data, expected = encrypted_archive(descriptor)
    with zex.ZipFile(io.BytesIO(data)) as archive:
        for name, digest in expected.items():
            assert sha256(archive.read(name, pwd=PASSWORD)) == digest, name
            with archive.open(name, pwd=PASSWORD) as reader:
                assert sha256(reader.read()) == digest, name
        archive.setpassword(PASSWORD)
        assert {name: sha256(archive.read(name)) for name in expected} == expected
        assert archive.testzip() is None


def test_a_wrong_or_missing_password_is_refused_as_zipfile_refuses_it():
    data, expected = encrypted_archive()
    with zex.ZipFile(io.BytesIO(data)) as archive:
        for name in expected:
            with pytest.raises(RuntimeError, match=r"^File %r is encrypted, password required for extraction$" % name):
                archive.read(name)
            # A wrong password is told by the check byte (at 255 in 256 passwords; this one is).
            with pytest.raises(RuntimeError, match=r"^Bad password for file %r$" % name):
                archive.read(name, pwd=b"wrong")
            with pytest.raises(TypeError):
                archive.read(name, pwd="text")


def test_the_commands_take_a_password_and_name_a_wrong_one(tmp_path):
    data, expected = encrypted_archive()
    (tmp_path / "locked.zip").write_bytes(data)
    names = list(expected)
    status, out, err = run("test", "--password", PASSWORD.decode(), "locked.zip", cwd=tmp_path)
    assert (status, err) == (0, "")
    assert out.splitlines() == ["%s: ok" % n for n in names] + ["locked.zip: 8 members: 8 ok, 0 failed, 0 skipped"]
    status, out, err = run("test", "--password", "wrong", "locked.zip", cwd=tmp_path)
    assert (status, err) == (1, "")
    assert out.splitlines() == ["%s: wrong password" % n for n in names] + [
        "locked.zip: 8 members: 0 ok, 8 failed, 0 skipped"]
    status, out, err = run("test", "--json", "--password", "wrong", "locked.zip", cwd=tmp_path)
    assert status == 1 and {json.loads(line)["verdict"] for line in out.splitlines()} == {"bad-password"}
    # Without a password, and with no terminal to ask, encrypted members are skipped.
    status, out, err = run("test", "locked.zip", cwd=tmp_path, stdin=subprocess.DEVNULL)
    assert status == 1 and out.splitlines()[-1] == "locked.zip: 8 members: 0 ok, 0 failed, 8 skipped"
    status, out, err = run("extract", "--password", PASSWORD.decode(), "-d", "out", "locked.zip", cwd=tmp_path)
    assert (status, err) == (0, "")
    assert {n: sha256((tmp_path / "out" / n).read_bytes()) for n in names} == expected
    # A wrong password writes nothing.
    status, out, err = run("extract", "--password", "wrong", "-d", "none", "locked.zip", cwd=tmp_path)
    assert status == 1 and out.splitlines()[0] == "%s: wrong password, skipped" % names[0]
    assert os.listdir(tmp_path / "none") == []


def test_zipfile_made_encrypted_members_decode_too():
    # zipfile writes no encryption, but reads it; an archive it lists is decoded by the library.
    content = b"written by zipfile, then encrypted\n" * 20
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as writer:
        writer.writestr("Z.TXT", content)
    with zipfile.ZipFile(buffer) as reader:
        info = reader.infolist()[0]
    raw = buffer.getvalue()
    name_length = int.from_bytes(raw[26:28], "little")
    extra_length = int.from_bytes(raw[28:30], "little")
    data = raw[30 + name_length + extra_length:30 + name_length + extra_length + info.compress_size]
    entry = Entry(b"Z.TXT", 8, data, info.CRC, info.file_size)
    archive = build_zip([encrypted(entry)])
    with zex.ZipFile(io.BytesIO(archive)) as opened:
        assert opened.read("Z.TXT", pwd=PASSWORD) == content
    # And Python's own zipfile agrees the test's encryption is the format's.
    with zipfile.ZipFile(io.BytesIO(archive)) as plain:
        assert plain.read("Z.TXT", pwd=PASSWORD) == content


# ------------------------------------------------------------------------------------------------
# Overlapping entries: many central entries sharing one member's data.

def overlapping_archive(copies=20000):
    """copies central entries, all pointing at one local header of a 1 MiB Deflate member: a
    40 KB file that asks for 20 GB of decoding."""
    content = b"\0" * (1 << 20)
    member = deflate_entry(b"ZERO.BIN", content)
    single = build_zip([member])
    start = int.from_bytes(single[-6:-2], "little")
    record = single[start:single.index(b"PK\x05\x06")]
    central = record * copies
    end = b"PK\x05\x06" + bytes(4) + (copies & 0xFFFF).to_bytes(2, "little") * 2 + len(central).to_bytes(
        4, "little") + start.to_bytes(4, "little") + bytes(2)
    return single[:start] + central + end


def test_overlapping_entries_are_refused_in_milliseconds(tmp_path):
    (tmp_path / "overlap.zip").write_bytes(overlapping_archive())
    began = time.perf_counter()
    with pytest.raises(zipfile.BadZipFile) as raised:
        zex.ZipFile(tmp_path / "overlap.zip")
    assert time.perf_counter() - began < 1.0
    assert isinstance(raised.value, zex.ZexError) and str(raised.value) == "overlapping entries"
    status, out, err = run("test", "overlap.zip", cwd=tmp_path)
    assert (status, out, err) == (3, "", "zex: overlap.zip: damaged archive: overlapping entries\n")
    status, out, err = run("extract", "-d", "out", "overlap.zip", cwd=tmp_path)
    assert (status, out, err) == (3, "", "zex: overlap.zip: damaged archive: overlapping entries\n")
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []


# ------------------------------------------------------------------------------------------------
# Names that hide characters: saved with each such character written as "[U+XXXX]".

HIDING_NAMES = [
    # (the stored name, flagged UTF-8; the file extract makes; the name in extract's line)
    ("invoice\u202etxt.exe", "invoice[U+202E]txt.exe", "invoice\\u202etxt.exe"),
    ("zero\u200bwidth.txt", "zero[U+200B]width.txt", "zero\\u200bwidth.txt"),
    ("bom\ufeff.txt", "bom[U+FEFF].txt", "bom\\ufeff.txt"),
    ("tab\there.txt", "tab[U+0009]here.txt", "tab\\x09here.txt"),
    ("c1\u0085line.txt", "c1[U+0085]line.txt", "c1\\x85line.txt"),
    ("sep\u2028line.txt", "sep[U+2028]line.txt", "sep\\u2028line.txt"),
    ("dir\u202e/inner.txt", "dir[U+202E]/inner.txt", "dir\\u202e/inner.txt"),
    ("plain caf\u00e9.txt", "plain caf\u00e9.txt", "plain caf\u00e9.txt"),
]


def test_extract_saves_names_with_hidden_characters_made_visible(tmp_path):
    entries = []
    for stored, _, _ in HIDING_NAMES:
        entry = stored_entry(stored.encode("utf-8"), stored.encode("utf-8"))
        entry.flags |= 0x800
        entries.append(entry)
    (tmp_path / "names.zip").write_bytes(build_zip(entries))
    status, out, err = run("extract", "-d", "out", "names.zip", cwd=tmp_path)
    assert (status, err) == (0, "")
    assert out.splitlines() == ["%s: extracted" % shown for _, _, shown in HIDING_NAMES] + [
        "names.zip: %d extracted, 0 skipped, 0 failed" % len(HIDING_NAMES)]
    made = sorted(os.path.relpath(os.path.join(folder, name), tmp_path / "out")
                  for folder, _, names in os.walk(tmp_path / "out") for name in names)
    assert made == sorted(saved for _, saved, _ in HIDING_NAMES)
    for stored, saved, _ in HIDING_NAMES:
        assert (tmp_path / "out" / saved).read_bytes() == stored.encode("utf-8")


def test_visible_name_follows_the_pages_rule():
    assert zex.visible_name("a\u202eb\u200d\x00\x7f\U000e0001c") == "a[U+202E]b[U+200D][U+0000][U+007F][U+E0001]c"
    assert zex.visible_name("\u00a0nbsp\u3000ideographic space") == "\u00a0nbsp\u3000ideographic space"


# ------------------------------------------------------------------------------------------------
# Salvage: zex.ZipFile(path, salvage=True) on corpus archives damaged here.

SALVAGE_SOURCE = "sharpcompress__Zip.implode.zip"


def members_of(archive):
    return [m for m in MANIFEST if m.archive == archive]


def intact_before(data, cut):
    """The members whose local header and data lie wholly before the cut (found with zipfile on
    the sound archive)."""
    with zipfile.ZipFile(io.BytesIO(data)) as sound:
        infos = sound.infolist()
    ends = [info.header_offset + 30 + len(info.orig_filename.encode("cp437")) + info.compress_size for info in infos]
    return [index for index, end in enumerate(ends) if end + 64 <= cut]  # a margin for extra fields


@pytest.mark.parametrize("damage", ["truncated", "zeroed sector", "central directory cut"])
def test_salvage_gives_back_every_member_the_damage_left_intact(tmp_path, damage):
    data = open(os.path.join(CORPUS, SALVAGE_SOURCE), "rb").read()
    members = members_of(SALVAGE_SOURCE)
    central = data.find(b"PK\x01\x02")
    if damage == "truncated":
        cut = central - 1
        damaged, intact = data[:cut], intact_before(data, cut)
    elif damage == "zeroed sector":
        # 512 zero bytes inside the last member's data: the members before it are intact.
        with zipfile.ZipFile(io.BytesIO(data)) as sound:
            last = sound.infolist()[-1]
        at = last.header_offset + 30 + len(last.orig_filename) + 100
        damaged = data[:at] + bytes(512) + data[at + 512:]
        intact = intact_before(data, last.header_offset)
    else:
        damaged, intact = data[:central + 10], list(range(len(members)))
    assert intact, "the damage must leave members to salvage"
    path = tmp_path / "damaged.zip"
    path.write_bytes(damaged)
    if damage != "zeroed sector":
        with pytest.raises(zipfile.BadZipFile):
            zex.ZipFile(path)
    with zex.ZipFile(path, salvage=True) as archive:
        found = {}
        for info in archive.infolist():
            evidence = archive.salvage_info(info)
            assert evidence is not None and evidence["verdict"] in ("recovered", "repaired", "partial", "lost")
            if evidence["verdict"] in ("recovered", "repaired"):
                found[info.filename] = sha256(archive.read(info))
    for index in intact:
        member = members[index]
        assert found.get(member.name) == member.sha256, member.name


def test_salvage_of_a_sound_archive_is_the_plain_archive():
    path = os.path.join(CORPUS, SALVAGE_SOURCE)
    with zex.ZipFile(path) as plain, zex.ZipFile(path, salvage=True) as salvaged:
        assert [i.filename for i in salvaged.infolist()] == [i.filename for i in plain.infolist()]
        for info in salvaged.infolist():
            assert salvaged.salvage_info(info)["verdict"] == "recovered"
            assert salvaged.read(info.filename) == plain.read(info.filename)
        assert plain.salvage_info(plain.infolist()[0]) is None
    with pytest.raises(ValueError):
        zex.ZipFile(io.BytesIO(), "w", salvage=True)
