# SPDX-License-Identifier: MIT
"""One contract for the two commands: zextra (the native program) and python -m zex give the
same records, verdict words, statuses and extracted files over the corpus.

The native program is found through the environment variable ZEXTRA (its path); without it the
tests are skipped, with that said."""

import glob
import json
import os
import stat
import subprocess
import sys

import pytest

from conftest import CORPUS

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


def test_text_outputs_agree_for_several_archives():
    chosen = ARCHIVES[:4]
    for command in ("list", "test"):
        python, native = run_both([command] + chosen)
        assert native.returncode == python.returncode
        assert native.stdout == python.stdout
