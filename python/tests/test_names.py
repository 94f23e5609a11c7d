# SPDX-License-Identifier: MIT
"""The names the package shows and accepts are the library's: method names as libzex's header
documents them, and code-page names in its one grammar."""

import json
import os
import subprocess
import sys

import pytest

import zex
from conftest import ARCHIVES, CORPUS, MANIFEST, Entry, build_zip

# The method names as zex.h documents zex_method_name; every other number is "method N".
DOCUMENTED_METHODS = {
    0: "Stored", 1: "Shrunk", 2: "Reduced1", 3: "Reduced2", 4: "Reduced3", 5: "Reduced4", 6: "Imploded",
    7: "Tokenized", 8: "Deflated", 9: "Deflate64", 10: "TERSE-old", 12: "BZip2", 14: "LZMA", 18: "TERSE",
    19: "LZ77", 93: "Zstandard", 94: "MP3", 95: "XZ", 96: "JPEG", 97: "WavPack", 98: "PPMd", 99: "AES",
}


def zex_run(*args, cwd):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def test_method_names_are_the_librarys():
    assert zex.METHOD_NAMES == DOCUMENTED_METHODS
    for method in range(0x10000):
        assert zex.method_name(method) == DOCUMENTED_METHODS.get(method, "method %d" % method)
        assert zex._zex.method_name(method) == DOCUMENTED_METHODS.get(method)


def test_every_corpus_member_shows_the_librarys_method_name(tmp_path):
    status, out, err = zex_run("list", "--json", *[os.path.join(CORPUS, a) for a in ARCHIVES], cwd=tmp_path)
    assert (status, err) == (0, "")
    shown = [(json.loads(line)["method"], json.loads(line)["method_name"]) for line in out.splitlines()]
    members = [m for archive in ARCHIVES for m in MANIFEST if m.archive == archive]
    assert shown == [(m.method, DOCUMENTED_METHODS[m.method]) for m in members]
    # The table shows the same name, and "method N" for a number without one.
    (tmp_path / "odd.zip").write_bytes(build_zip([Entry(b"ODD.DAT", 11, b"x", 0, 1), Entry(b"TOK.DAT", 7, b"x", 0, 1)]))
    status, out, _ = zex_run("list", "odd.zip", cwd=tmp_path)
    assert status == 0
    assert [line.split()[1:3] for line in out.splitlines()[2:4]] == [["method", "11"], ["Tokenized", "1"]]


def test_result_codes_are_the_librarys_names():
    # The constants are the header's codes without the "ZEX_" prefix, with the header's values.
    header = {"OK": 0, "CRC_MISMATCH": 1, "UNSUPPORTED_METHOD": 2, "STOPPED": 3, "BAD_ARGUMENTS": 4, "MORE": 5,
              "TRUNCATED": 6, "DAMAGED": 7, "READ_ERROR": 8, "SIZE_MISMATCH": 9, "LIMIT_REACHED": 10,
              "VERSION_MISMATCH": 11, "NO_MEMORY": 12, "NOT_AN_ARCHIVE": 20, "BAD_ARCHIVE": 21, "MULTI_DISK": 22,
              "NOT_FOUND": 23, "ENCRYPTED": 24}
    for name, value in header.items():
        assert getattr(zex._zex, name) == value, name
        assert zex._zex.code_name(value) == "ZEX_" + name
    assert zex._zex.code_name(200) is None
    assert zex._zex.code_text(zex.CRC_MISMATCH) == "CRC-32 mismatch"


# Names of code pages as zex.h's grammar has them: the case ignored, an optional "cp" or "ibm"
# with one "-" or "_" after it, then 437, 850 or 866, and nothing else.
CODEPAGE_NAMES = {
    "cp437": "cp437", "CP850": "cp850", "IBM-850": "cp850", "ibm_866": "cp866", "Cp_866": "cp866", "866": "cp866",
    "cp-437": "cp437", "ibm437": "cp437",
    " 437": None, "cp 437": None, "-437": None, "cp0437": None, "cp1252": None, "utf-8": None, "cp--850": None,
    "cp-_850": None, "437 ": None, "ibm-": None, "latin-1": None, "": None,
}


@pytest.mark.parametrize("name", sorted(CODEPAGE_NAMES))
def test_code_page_names_follow_the_librarys_grammar(tmp_path, name):
    codec = CODEPAGE_NAMES[name]
    assert zex._zex.codepage_by_name(name) == (int(codec[2:]) if codec else 0)
    archive = os.path.join(CORPUS, "sharpcompress__Zip.implode.zip")
    status, out, err = zex_run("list", "--json", "--encoding", name, archive, cwd=tmp_path)
    if codec is None:
        assert status == 2 and "unknown code page %r" % name in err
        with pytest.raises(LookupError):
            zex.scan_archive(archive, name)
        return
    assert (status, err) == (0, "")
    raw = [m.raw_name for m in MANIFEST if m.archive == "sharpcompress__Zip.implode.zip"]
    assert [json.loads(line)["name"] for line in out.splitlines()] == [r.decode(codec) for r in raw]
    assert [r["name"] for r in zex.scan_archive(archive, name)[:-1]] == [r.decode(codec) for r in raw]
