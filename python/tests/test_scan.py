# SPDX-License-Identifier: MIT
"""python -m zex scan over a collection: the report against one known from the manifest, the
summary, parallel and resumed runs, and the same report from a Dask cluster."""

import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import dask.bag
import distributed
import pytest

import zex
from conftest import ARCHIVES, CORPUS, LEGACY, MANIFEST, build_zip, legacy_entry

IMPLODE = next(m for m in LEGACY if m.archive == "zip2__implode.zip")


def zex_run(*args, cwd, timeout=300):
    done = subprocess.run([sys.executable, "-m", "zex", *map(str, args)], cwd=cwd, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


@pytest.fixture
def collection(tmp_path):
    """The corpus, split over two folders, with damaged and unreadable archives and a file that is
    no archive at all."""
    root = tmp_path / "collection"
    for index, name in enumerate(ARCHIVES):
        folder = root / ("a" if index % 2 else "b")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(CORPUS, name), folder / name)
    damaged = root / "damaged"
    damaged.mkdir()
    (damaged / "BADCRC.ZIP").write_bytes(build_zip([legacy_entry(IMPLODE, crc32=IMPLODE.crc32 ^ 1)]))
    whole = open(os.path.join(CORPUS, "zip2__shrink.zip"), "rb").read()
    (damaged / "HALF.ZIP").write_bytes(whole[:len(whole) // 2])
    (damaged / "TEXT.ZIP").write_bytes(b"not an archive\n")
    (damaged / "NOTES.TXT").write_bytes(b"not scanned: not named .zip\n")
    return root


def expected_report(root):
    """The report the scan must write, made from the manifest and the damage done above."""
    records = []
    for folder in ("a", "b"):
        for name in sorted(os.listdir(root / folder)):
            path = os.path.join("collection", folder, name)
            members = [m for m in MANIFEST if m.archive == name]
            for m in members:
                sound = m.method <= 6
                records.append({"type": "member", "archive": path, "index": m.index, "name": m.name,
                                "method": m.method, "size": m.size, "crc32": "%08x" % m.crc32,
                                "verdict": "ok" if sound else "unsupported",
                                "sha256": m.sha256 if sound else None})
            records.append({"type": "archive", "archive": path, "members": len(members), "verdict": "read",
                            "error": None})
    damaged = os.path.join("collection", "damaged")
    records.append({"type": "member", "archive": os.path.join(damaged, "BADCRC.ZIP"), "index": 0,
                    "name": "first.txt", "method": 6, "size": IMPLODE.size, "crc32": "%08x" % (IMPLODE.crc32 ^ 1),
                    "verdict": "crc-mismatch", "sha256": None})
    records.append({"type": "archive", "archive": os.path.join(damaged, "BADCRC.ZIP"), "members": 1,
                    "verdict": "read", "error": None})
    # Half of an archive of one member: its end record is gone and salvage finds the member cut
    # short, which no CRC-32 proves.
    for name, error in (("HALF.ZIP", "damaged archive: 0 of 1 member salvageable"), ("TEXT.ZIP", "not a ZIP archive")):
        records.append({"type": "archive", "archive": os.path.join(damaged, name), "members": 0,
                        "verdict": "unreadable", "error": error})
    return records


def pick(record, like):
    return {key: record.get(key) for key in like}


def test_scan_writes_the_known_report_and_its_summary(collection):
    status, out, err = zex_run("scan", "--jobs", "2", "collection", cwd=collection.parent)
    records = [json.loads(line) for line in out.splitlines()]
    expected = expected_report(collection)
    assert [pick(r, e) for r, e in zip(records, expected)] == expected
    assert len(records) == len(expected)
    members = len(MANIFEST) + 1
    assert err.splitlines() == [
        "scan: %d archives (2 unreadable), %d members" % (len(ARCHIVES) + 3, members),
        "  by method: Imploded %d, Reduced1 %d, Reduced2 2, Reduced3 2, Reduced4 3, Shrunk %d, Stored %d, Tokenized 1"
        % tuple(sum(m.method == k for m in MANIFEST) + (k == 6) for k in (6, 2, 1, 0)),
        "  by verdict: crc-mismatch 1, ok %d, unsupported 1" % (members - 2),
    ]
    assert status == 3  # unreadable archives outweigh the bad member


def test_scan_report_is_the_same_on_one_process_and_several_and_in_a_file(collection):
    one = zex_run("scan", "--jobs", "1", "collection", cwd=collection.parent)
    two = zex_run("scan", "--jobs", "2", "-o", "report.jsonl", "collection", cwd=collection.parent)
    assert one[0] == two[0] == 3 and one[2] == two[2] and two[1] == ""
    assert (collection.parent / "report.jsonl").read_text(encoding="utf-8") == one[1]


def test_an_interrupted_scan_resumes_from_its_report(collection):
    cwd = collection.parent
    zex_run("scan", "-o", "full.jsonl", "collection", cwd=cwd)
    full = (cwd / "full.jsonl").read_bytes()
    lines = full.splitlines(keepends=True)
    # Cut in the middle of an archive's records, in the middle of a line.
    cut_at = next(i for i, line in enumerate(lines) if b"moby-imploded" in line) + 40
    (cwd / "partial.jsonl").write_bytes(b"".join(lines[:cut_at]) + lines[cut_at][:17])
    done_before = sum(b'"type": "archive"' in line for line in lines[:cut_at])
    status, out, err = zex_run("scan", "--resume", "-o", "partial.jsonl", "collection", cwd=cwd)
    assert status == 3 and out == ""
    assert (cwd / "partial.jsonl").read_bytes() == full
    assert err.splitlines()[0] == "scan: %d archives (2 unreadable), %d members" % (len(ARCHIVES) + 3,
                                                                                  len(MANIFEST) + 1)
    assert done_before > 0
    # Resumed once more, there is nothing left to do and nothing changes.
    zex_run("scan", "--resume", "-o", "partial.jsonl", "collection", cwd=cwd)
    assert (cwd / "partial.jsonl").read_bytes() == full


def test_a_scan_stopped_by_ctrl_c_ends_cleanly_and_resumes(tmp_path):
    # Ctrl-C reaches the whole process group, the pool's workers included.
    collection = tmp_path / "many"
    collection.mkdir()
    for index in range(60):
        shutil.copy(os.path.join(CORPUS, "defacto2-server__PKZ80B1.ZIP"), collection / ("C%02d.ZIP" % index))
    command = [sys.executable, "-m", "zex", "scan", "--jobs", "2", "-o", "report.jsonl", "many"]
    process = subprocess.Popen(command, cwd=tmp_path, stderr=subprocess.PIPE, start_new_session=True)
    report = tmp_path / "report.jsonl"
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and process.poll() is None:
        if report.exists() and b'"type": "archive"' in report.read_bytes():
            break
        time.sleep(0.01)
    os.killpg(process.pid, signal.SIGINT)
    _, err = process.communicate(timeout=120)
    if process.returncode != 0:  # stopped before the end, as it nearly always is
        assert (process.returncode, err) == (130, b"zex: interrupted\n")
        records = [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()]
        assert records[-1]["type"] == "archive" and len(records) < 60 * 16
    status, out, err = zex_run("scan", "--resume", "-o", "report.jsonl", "many", cwd=tmp_path)
    assert status == 0 and out == "" and err.startswith("scan: 60 archives (0 unreadable), 900 members\n")
    zex_run("scan", "-o", "full.jsonl", "many", cwd=tmp_path)
    assert report.read_bytes() == (tmp_path / "full.jsonl").read_bytes()


def test_scan_bad_usage(tmp_path):
    status, _, err = zex_run("scan", "--resume", "x", cwd=tmp_path)
    assert status == 2 and err == "zex: scan: --resume needs the report named with -o\n"
    status, out, err = zex_run("scan", "missing.zip", cwd=tmp_path)
    assert status == 3
    assert json.loads(out) == {"type": "archive", "archive": "missing.zip", "members": 0, "verdict": "unreadable",
                               "error": "no such file"}


@pytest.mark.parametrize("bar", ["tqdm", "counter"])
def test_a_progress_bar_on_a_terminal_only(collection, tmp_path, bar):
    # Standard error a terminal: the progress bar (tqdm's, or the plain counter where tqdm cannot
    # be imported) draws on it, then the summary follows. Redirected, the tests above see the
    # summary alone.
    import pty

    environment = dict(os.environ)
    if bar == "counter":
        hidden = tmp_path / "no-tqdm"
        hidden.mkdir()
        (hidden / "tqdm.py").write_text("raise ImportError('tqdm hidden by the test')\n")
        environment["PYTHONPATH"] = str(hidden)
    master, slave = pty.openpty()
    process = subprocess.Popen([sys.executable, "-m", "zex", "scan", "--jobs", "1", "-o", "report.jsonl",
                                "collection"], cwd=collection.parent, stdout=subprocess.DEVNULL, stderr=slave,
                               env=environment)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    assert process.wait(timeout=120) == 3
    text = seen.decode("utf-8", "replace")
    total = len(ARCHIVES) + 3
    if bar == "counter":
        assert "\rscan: %d/%d archives" % (total, total) in text
    else:
        assert "\r" in text and ("/%d" % total) in text and "scan: %d/" % total not in text
    assert "scan: %d archives (2 unreadable)" % total in text


def test_a_pool_that_loses_a_process_ends_in_one_line_and_resumes(tmp_path):
    # A worker killed from outside (the kernel's out-of-memory killer, an operator): the scan
    # says so in one line, and the report, which ends with a whole archive, resumes.
    collection = tmp_path / "many"
    collection.mkdir()
    for index in range(60):
        shutil.copy(os.path.join(CORPUS, "defacto2-server__PKZ80B1.ZIP"), collection / ("C%02d.ZIP" % index))
    process = subprocess.Popen([sys.executable, "-m", "zex", "scan", "--jobs", "2", "-o", "report.jsonl", "many"],
                               cwd=tmp_path, stderr=subprocess.PIPE)
    report = tmp_path / "report.jsonl"
    children = "/proc/%d/task/%d/children" % (process.pid, process.pid)
    deadline = time.monotonic() + 120
    workers: list = []
    while time.monotonic() < deadline and process.poll() is None:
        if report.exists() and b'"type": "archive"' in report.read_bytes():
            with open(children) as stream:
                workers = [int(pid) for pid in stream.read().split()]
            if workers:
                break
        time.sleep(0.01)
    if workers:
        os.kill(workers[-1], signal.SIGKILL)
    _, err = process.communicate(timeout=120)
    if process.returncode != 0:  # killed before the end, as it nearly always is
        assert process.returncode == 3
        assert err.decode("utf-8").startswith("zex: scan: the process pool failed: BrokenProcessPool: ")
        assert err.count(b"\n") == 1
        records = [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()]
        assert records[-1]["type"] == "archive"
    status, out, err = zex_run("scan", "--resume", "-o", "report.jsonl", "many", cwd=tmp_path)
    assert status == 0 and out == "" and err.startswith("scan: 60 archives (0 unreadable), 900 members\n")


# ------------------------------------------------------------------------------------------------
# Dask: the same scan on a cluster of two worker processes on this machine.

def many_archives(root, count):
    """count archives in one folder: the two large ones first, whose batch finishes last, then
    small ones and damaged ones in turn, so that tasks of several archives finish out of order."""
    root.mkdir()
    large = [n for n in ARCHIVES if os.path.getsize(os.path.join(CORPUS, n)) > 1_000_000]
    small = [n for n in ARCHIVES if n not in large]
    bad = build_zip([legacy_entry(IMPLODE, crc32=IMPLODE.crc32 ^ 1)])
    for index in range(count):
        target = root / ("%04d.zip" % index)
        if index < 2 * len(large):
            shutil.copy(os.path.join(CORPUS, large[index % len(large)]), target)
        elif index % 7 == 0:
            target.write_bytes(bad if index % 2 else b"not an archive\n")
        else:
            shutil.copy(os.path.join(CORPUS, small[index % len(small)]), target)


def test_a_dask_cluster_writes_the_same_report_as_the_local_run(collection, tmp_path):
    cwd = collection.parent
    local = zex_run("scan", "--jobs", "1", "collection", cwd=cwd)
    # Enough archives for tasks of several archives each, on the cluster and in the pool.
    many_archives(tmp_path / "many", 240)
    many = zex_run("scan", "--jobs", "1", "many", cwd=cwd)
    assert many[0] == 3 and many[1].count('"type": "archive"') == 240
    assert zex_run("scan", "--jobs", "3", "many", cwd=cwd) == many
    (tmp_path / "secret").mkdir()
    (tmp_path / "secret" / "SECRET.ZIP").write_bytes(secret_archive())
    secret_local = zex_run("scan", "--jobs", "1", "--password", "pw", str(tmp_path / "secret"), cwd=cwd)
    # The cluster's start and stop are bounded too: a hung cluster fails the test after 5 minutes.
    previous = signal.signal(signal.SIGALRM, lambda *_: pytest.fail("the Dask cluster did not answer in 5 minutes"))
    signal.alarm(300)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, worker_dashboard_address=None,
                                      silence_logs=40) as cluster:
            on_cluster = zex_run("scan", "--dask", cluster.scheduler_address, "collection", cwd=cwd, timeout=240)
            many_on_cluster = zex_run("scan", "--dask", cluster.scheduler_address, "many", cwd=cwd, timeout=240)
            # The password reaches the workers.
            with_password = zex_run("scan", "--dask", cluster.scheduler_address, "--password", "pw",
                                    str(tmp_path / "secret"), cwd=cwd, timeout=240)
            with distributed.Client(cluster, timeout="30s") as client:
                assert len(client.scheduler_info()["workers"]) == 2
                paths = [str(cwd / "collection" / "damaged" / name) for name in ("BADCRC.ZIP", "TEXT.ZIP")]
                by_bag = dask.bag.from_sequence(paths, npartitions=2).map(zex.scan_archive).compute()
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    assert on_cluster == local
    assert with_password == secret_local and with_password[0] == 0
    assert many_on_cluster == many
    assert by_bag == [zex.scan_archive(path) for path in paths]


@contextlib.contextmanager
def refused_address(tmp_path):
    """A port bound here but listening to nothing: every connection to it is refused. The client
    tries for its 30 seconds, then gives up."""
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        yield "tcp://127.0.0.1:%d" % bound.getsockname()[1]


@contextlib.contextmanager
def workers_without_zex(tmp_path):
    """A cluster whose worker cannot import the package, as on a machine where it is not
    installed: a worker preload leaves "zex" unimportable there (the nanny, in this process, does
    not run it). Such a worker dies unpickling a task of the scan."""
    blocker = tmp_path / "without_zex.py"
    blocker.write_text("import sys\nsys.modules['zex'] = None\n")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None, silence_logs=50,
                                  preload=[str(blocker)]) as cluster:
        yield cluster.scheduler_address


@pytest.mark.parametrize("cluster", [refused_address, workers_without_zex])
def test_a_dask_cluster_that_fails_is_one_line_and_status_3(tmp_path, cluster):
    with cluster(tmp_path) as address:
        status, out, err = zex_run("scan", "--dask", address, "-o", "report.jsonl", CORPUS, cwd=tmp_path,
                                   timeout=120)
    assert (status, out) == (3, "")
    assert err.startswith("zex: %s: the Dask cluster failed: " % address) and err.count("\n") == 1, err
    assert (tmp_path / "report.jsonl").read_bytes() == b""
    assert sys.modules["zex"] is zex


SHRINK = next(m for m in LEGACY if m.archive == "zip2__shrink.zip")


def secret_archive():
    """An Implode member, then a Shrink member encrypted with the password "pw"."""
    from conftest import zipcrypto

    secret = legacy_entry(SHRINK, name=b"SECRET.TXT")
    secret.data = zipcrypto(secret.data, b"pw", SHRINK.crc32 >> 24)
    secret.flags |= 1
    return build_zip([legacy_entry(IMPLODE), secret])


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_scan_opens_encrypted_members_with_the_password_given(tmp_path, jobs):
    shrink = SHRINK
    for name in ("ONE.ZIP", "TWO.ZIP"):  # two archives, so that two workers share the password
        (tmp_path / name).write_bytes(secret_archive())
    outcomes = {}
    for password in (None, "pw", "wrong"):
        arguments = ["scan", "--jobs", jobs] + (["--password", password] if password else []) + ["ONE.ZIP", "TWO.ZIP"]
        status, out, _ = zex_run(*arguments, cwd=tmp_path)
        members = [json.loads(line) for line in out.splitlines() if '"type": "member"' in line]
        assert [m["archive"] for m in members] == ["ONE.ZIP", "ONE.ZIP", "TWO.ZIP", "TWO.ZIP"]
        assert all(m["verdict"] == "ok" and m["sha256"] == IMPLODE.sha256 for m in members[0::2])
        outcomes[password] = (status, [(m["verdict"], m["sha256"]) for m in members[1::2]])
    assert outcomes[None] == (1, [("encrypted", None)] * 2)
    assert outcomes["pw"] == (0, [("ok", shrink.sha256)] * 2)
    assert outcomes["wrong"] == (1, [("bad-password", None)] * 2)
