# SPDX-License-Identifier: MIT
"""python -m zex scan: every archive under some paths tested, one JSON Lines report.

The report holds, for each archive in turn, a record per member (zex.scan_archive's) and then
the archive's closing record ("type": "archive"), which says how many members it had or why it
could not be read. Archives are scanned in parallel, by a process pool on this machine or by a
Dask cluster, and their records are written in the order the walk found the archives, so every
engine writes the same report. An archive's records are written together and flushed; a scan
resumed from its report (--resume) drops whatever follows the last closing record, skips the
archives already closed, and appends the rest.
"""

from __future__ import annotations

import collections
import concurrent.futures
import functools
import json
import os
import signal
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Set, TextIO, Tuple

    # What an archive adds to the summary (its members' method names and verdicts, and whether
    # it could not be read), and an archive as scanned: its report lines and those counts.
    ArchiveCounts = Tuple[List[str], List[str], int]
    Scanned = Tuple[str, ArchiveCounts]

from ._check import SOUND, archive_record, scan_archive
from ._status import EXIT_ARCHIVE, EXIT_MEMBERS, EXIT_USAGE, EXIT_WRITE

ARCHIVE_SUFFIXES = (".zip",)


def find_archives(paths: Sequence[str]) -> List[str]:
    """The archives to scan: each path that is not a directory as it is (a missing one is reported
    as unreadable), and under each directory every file named *.zip in any case, walked in name
    order without following links to directories."""
    found = []
    for path in paths:
        if not os.path.isdir(path):
            found.append(path)
            continue
        for directory, subdirectories, files in os.walk(path):
            subdirectories.sort()
            for name in sorted(files):
                if name.lower().endswith(ARCHIVE_SUFFIXES):
                    found.append(os.path.join(directory, name))
    return found


def read_report(report: str) -> List[Dict[str, Any]]:
    """The complete archives of an earlier report, and the file cut back to them: records after
    the last closing record (an archive cut short by an interruption) are dropped."""
    records: List[Dict[str, Any]] = []
    kept: List[Dict[str, Any]] = []
    end = 0
    opened: Optional[str] = None
    with open(report, "rb") as stream:
        offset = 0
        for line in stream:
            offset += len(line)
            if not line.endswith(b"\n"):
                break
            try:
                record = json.loads(line)
            except ValueError:
                break
            records.append(record)
            if record.get("type") == "member" and opened is None:
                opened = record.get("archive")
            if record.get("type") == "archive" and closes(record, opened):
                opened = None
                kept.extend(records)
                records = []
                end = offset
    with open(report, "r+b") as stream:
        stream.truncate(end)
    return kept


def closes(record: Dict[str, Any], opened: Optional[str]) -> bool:
    """Whether an archive record closes the archive whose members came before it (opened, their
    "archive"; None when none came): a nested scan writes, among an archive's members, the records
    of the archives within it that could not be opened, which name those archives instead."""
    return opened is None or record.get("archive") == opened


def batch_size(archives: int, workers: int) -> int:
    """How many archives one task scans: enough that a task's own cost (its trip to a worker and
    back, a few milliseconds on a cluster) is small beside its work, and few enough that every
    worker gets about BATCHES_PER_WORKER tasks, so that the last tasks, which may hold larger
    archives, still spread over the workers. At least 1, at most MAX_BATCH."""
    per_worker = -(-archives // (max(workers, 1) * BATCHES_PER_WORKER))
    return max(1, min(MAX_BATCH, per_worker))


# The batches each worker gets, and the most archives in one.
BATCHES_PER_WORKER = 4
MAX_BATCH = 64


def report_lines(records: List[Dict[str, Any]]) -> str:
    """Records as the report's lines: one JSON object each, the text as it is (not escaped)."""
    return "".join(json.dumps(record, ensure_ascii=False) + "\n" for record in records)


def scan_batch(archives: List[Tuple[str, str]], encoding: str, password: Optional[bytes] = None,
               nested: bool = False) -> List[Scanned]:
    """One task's work: each archive, given as the path to open and the path the report names,
    scanned to its report lines and their counts. Workers send back the lines already written
    out, which crosses between processes as one string and leaves the writer of the report only
    the writing, while the work spreads over the workers."""
    done = []
    for path, shown in archives:
        records = scan_archive(path, encoding=encoding, password=password, nested=nested)
        if shown != path:
            # An inner archive's record names it by the outer path, "!" and the path inside.
            for record in records:
                record["archive"] = shown + record["archive"][len(path):]
        done.append((report_lines(records), archive_counts(records)))
    return done


def batches(archives: List[Tuple[str, str]], size: int) -> List[List[Tuple[str, str]]]:
    return [archives[start:start + size] for start in range(0, len(archives), size)]


def local_engine(archives: List[str], encoding: str, jobs: int, password: Optional[bytes] = None,
                 nested: bool = False) -> Iterator[Scanned]:
    named = [(path, path) for path in archives]
    if jobs == 1 or len(archives) <= 1:
        for archive in named:
            yield from scan_batch([archive], encoding, password, nested)
        return
    # Workers leave an interruption (Ctrl-C reaches the whole process group) to this process,
    # which stops handing out archives; the report then ends with a whole archive.
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=jobs, initializer=signal.signal,
                                                  initargs=(signal.SIGINT, signal.SIG_IGN))
    try:
        work = functools.partial(scan_batch, encoding=encoding, password=password, nested=nested)
        for done in pool.map(work, batches(named, batch_size(len(archives), jobs))):
            yield from done
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def dask_client(address: str) -> Any:
    """A client connected to the cluster at address, within 30 seconds.

    On connecting, a Dask client sends the scheduler the versions of its packages, and finds those
    of the optional ones (numpy, pandas, lz4) by importing them. Importing pandas alone takes
    about 0.1 s, a fifth of a scan of a few thousand archives on 8 workers, for a version string.
    So the client reports an optional package that is not imported yet by the version its
    installed metadata gives, without importing it, and one that is not installed as None, as
    Dask itself does; the scheduler checks the same versions as before, and warns of the same
    mismatches."""
    import importlib.metadata
    import sys

    from distributed import Client
    from distributed import versions

    optional = getattr(versions, "optional_packages", None)
    find = getattr(versions, "get_versions", None)
    if not isinstance(optional, list) or find is None:
        return Client(address, timeout="30s")

    def installed(name: str) -> Optional[str]:
        try:
            return importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            return None

    def without_imports(packages: Any = None) -> Dict[str, Any]:
        kept = list(optional)
        unimported = [entry[0] for entry in kept if entry[0] not in sys.modules]
        optional[:] = [entry for entry in kept if entry[0] in sys.modules]
        try:
            found = find(packages)
        finally:
            optional[:] = kept
        for name in unimported:
            found["packages"][name] = installed(name)
        return found

    versions.get_versions = without_imports
    try:
        return Client(address, timeout="30s")
    finally:
        versions.get_versions = find


def dask_engine(archives: List[str], encoding: str, address: str, password: Optional[bytes] = None,
                nested: bool = False) -> Iterator[Scanned]:
    import importlib

    from distributed import as_completed  # the Dask cluster's client, from the package "distributed"

    # Workers run in directories of their own: they are given absolute paths (the same on every
    # machine of a cluster that shares the collection), and the report keeps the paths as given.
    with dask_client(address) as client:
        # Every worker imports this module first, by a call that needs nothing of this package to
        # reach it. A worker whose Python lacks the package would die unpickling its first task,
        # and so would each worker its nanny starts in its place, while the scan waited for
        # ever; the import's error ends the scan at once instead, as a failed cluster. The import
        # is the one each worker's first task would make, made by all of them at once.
        client.run(importlib.import_module, __name__)
        workers = sum(client.nthreads().values()) or 1
        size = batch_size(len(archives), workers)
        tasks = batches([(os.path.abspath(path), path) for path in archives], size)
        futures = client.map(scan_batch, tasks, encoding=encoding, password=password, nested=nested,
                             pure=False)
        order = {future.key: index for index, future in enumerate(futures)}
        # Batches finish in any order; each is kept until the ones before it are written, so the
        # report holds the archives in the walk's order, as the local engines write it.
        finished: Dict[int, List[List[Dict[str, Any]]]] = {}
        following = 0
        for future in as_completed(futures):
            finished[order[future.key]] = future.result()
            future.release()
            while following in finished:
                yield from finished.pop(following)
                following += 1


class Progress:
    """A progress bar on a terminal: tqdm's when it is installed, else a plain counter. None when
    standard error is not a terminal."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.stream = stream
        self.total = total
        self.done = 0
        self.bar: Any = None
        self.shown = stream.isatty()
        if not self.shown:
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        self.bar = tqdm(total=total, unit="archive", file=stream, leave=False)

    def step(self) -> None:
        self.done += 1
        if self.bar is not None:
            self.bar.update(1)
        elif self.shown:
            self.stream.write("\rscan: %d/%d archives" % (self.done, self.total))
            self.stream.flush()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
        elif self.shown and self.done:
            self.stream.write("\r" + " " * 40 + "\r")
            self.stream.flush()


class Counts:
    """The summary's counts: archives (and unreadable ones), members, members by method and by
    verdict; kept up as each archive's records are written."""

    def __init__(self, records: Iterable[Dict[str, Any]] = ()) -> None:
        self.archives = self.unreadable = self.members = 0
        self.by_method: Dict[str, int] = collections.Counter()
        self.by_verdict: Dict[str, int] = collections.Counter()
        opened: Optional[str] = None
        for record in records:
            if record["type"] == "archive":
                self.archives += closes(record, opened)
                self.unreadable += record["verdict"] == "unreadable"
                opened = None if closes(record, opened) else opened
            else:
                opened = record["archive"]
                self.members += 1
                self.by_method[record["method_name"]] += 1
                self.by_verdict[record["verdict"]] += 1

    def add(self, part: ArchiveCounts) -> None:
        """Counts one archive, as archive_counts() gives it."""
        methods, verdicts, unreadable = part
        self.archives += 1
        self.unreadable += unreadable
        self.members += len(methods)
        self.by_method.update(methods)
        self.by_verdict.update(verdicts)

    def as_dict(self) -> Dict[str, Any]:
        return {"archives": self.archives, "unreadable": self.unreadable, "members": self.members,
                "by_method": dict(sorted(self.by_method.items())),
                "by_verdict": dict(sorted(self.by_verdict.items()))}


def archive_counts(records: List[Dict[str, Any]]) -> ArchiveCounts:
    """What one archive's records (scan_archive's, its closing record last) add to the counts:
    each member's method name and verdict, and how many archives could not be read: the archive
    itself, and with --nested the archives within it that could not be opened."""
    members = [record for record in records if record["type"] == "member"]
    unreadable = sum(1 for record in records if record["type"] == "archive" and record["verdict"] == "unreadable")
    return ([record["method_name"] for record in members], [record["verdict"] for record in members], unreadable)


def summary(records: Iterable[Dict[str, Any]]) -> Dict[str, Any]:
    """Counts over a report: archives (and unreadable ones), members, members by method and by
    verdict (each in name order)."""
    return Counts(records).as_dict()


def write_summary(stream: TextIO, counts: Dict[str, Any]) -> None:
    stream.write("scan: %d archive%s (%d unreadable), %d member%s\n" % (
        counts["archives"], "" if counts["archives"] == 1 else "s", counts["unreadable"], counts["members"],
        "" if counts["members"] == 1 else "s"))
    for key in ("by_method", "by_verdict"):
        if counts[key]:
            stream.write("  %s: %s\n" % (key.replace("_", " "),
                                         ", ".join("%s %d" % item for item in counts[key].items())))


def scan(run: Any, args: Any) -> None:
    if args.resume and not args.output:
        run.error("scan", "--resume needs the report named with -o", EXIT_USAGE)
        return
    if args.jobs < 0:
        run.error("scan", "--jobs must be 0 (one per CPU) or more", EXIT_USAGE)
        return
    earlier: List[Dict[str, Any]] = []
    done: Set[str] = set()
    try:
        if args.resume and os.path.exists(args.output):
            earlier = read_report(args.output)
            done = {record["archive"] for record in earlier if record["type"] == "archive"}
        report: TextIO = (open(args.output, "a" if args.resume else "w", encoding="utf-8") if args.output
                          else run.out)
    except OSError as error:
        run.error(args.output, "cannot write the report: %s" % (error.strerror or error), EXIT_WRITE)
        return
    except (ValueError, KeyError) as error:
        run.error(args.output, "not a report of this command: %s" % error, EXIT_USAGE)
        return

    archives = [path for path in find_archives(args.paths) if path not in done]
    if args.dask:
        engine = dask_engine(archives, args.encoding, args.dask, run.password, args.nested)
    else:
        engine = local_engine(archives, args.encoding, args.jobs or os.cpu_count() or 1, run.password,
                              args.nested)
    progress = Progress(len(archives), run.err)
    counts = Counts(earlier)
    try:
        for lines, part in engine:
            try:
                report.write(lines)
                report.flush()
            except OSError as error:
                progress.close()
                run.error(args.output or "standard output",
                          "cannot write the report: %s" % (error.strerror or error), EXIT_WRITE)
                return
            counts.add(part)
            progress.step()
    except Exception as error:
        # The engine itself failed: the cluster cannot be reached or lost its workers, or the
        # pool lost a process. What the report holds so far ends with a whole archive, so the
        # scan can be resumed from it.
        progress.close()
        if args.dask:
            run.error(args.dask, "the Dask cluster failed: %s: %s" % (type(error).__name__, error), EXIT_ARCHIVE)
        else:
            run.error("scan", "the process pool failed: %s: %s" % (type(error).__name__, error), EXIT_ARCHIVE)
        return
    finally:
        engine.close()
        if report is not run.out:
            report.close()
    progress.close()
    write_summary(run.err, counts.as_dict())
    if counts.unreadable:
        run.note(EXIT_ARCHIVE)
    if any(verdict != SOUND for verdict in counts.by_verdict):
        run.note(EXIT_MEMBERS)


__all__ = ["find_archives", "read_report", "scan", "summary", "archive_record"]
