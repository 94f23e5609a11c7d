# SPDX-License-Identifier: MIT
"""The command python -m zex: it says what happened to every member.

    python -m zex list    [--encoding CP] [--nested] [--json] ARCHIVE...
    python -m zex test    [--encoding CP] [--password PW] [--nested] [--json] ARCHIVE...
    python -m zex extract [-d DIR] [--overwrite | --skip-existing] [--nested] [--encoding CP] ARCHIVE... [[-m] PATTERN...]
    python -m zex salvage -d DIR [--partial] [--json] [--overwrite | --skip-existing] [--encoding CP] ARCHIVE...
    python -m zex convert [--password PW] [--skip-bad] [--overwrite never|always] [--jobs N] OLD.ZIP NEW.ZIP
    python -m zex scan    [-o REPORT] [--resume] [--nested] [--password PW] [--jobs N | --dask ADDRESS] [--encoding CP] PATH...

Exit status: 0 every member sound (or extracted); 1 a member failed its test or was skipped;
2 wrong usage; 3 an archive cannot be read (missing, a directory, not a ZIP archive, a damaged
directory), or the scan's process pool or Dask cluster failed; 4 an output cannot be written
(standard output included); 130 interrupted. The largest status met wins. Bad input gets one
line on standard error, never a traceback.
"""

from __future__ import annotations

import errno
import fnmatch
import os
import stat
import sys
import time
import zipfile
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    import argparse
    from typing import Any, Dict, List, Optional, Sequence, Set, TextIO, Tuple

from ._check import ArchiveError, Failure, SOUND, SKIPPED_VERDICTS, attributes, date_text, describe
from ._check import comment_text, display_name, member_chunks, member_record, open_archive, open_member
from ._check import is_archive_name, prefix_chunks, unreadable_reason, walk_members, with_depth
from ._names import codepage, method_name, printable, visible_name
from ._status import EXIT_ARCHIVE, EXIT_INTERRUPTED, EXIT_MEMBERS, EXIT_OK, EXIT_WRITE


class Run:
    """One run's output streams and the largest status met."""

    def __init__(self, out: TextIO, err: TextIO) -> None:
        self.out = out
        self.err = err
        self.status = EXIT_OK
        # The password of encrypted members (--password, or asked on a terminal once), as bytes.
        self.password: Optional[bytes] = None
        self.may_ask = False

    def open(self, path: str) -> zipfile.ZipFile:
        """The archive opened for a command that decodes, with the run's password; on a terminal,
        an archive with encrypted members and no password yet asks for one (without echo), and
        the answer holds for the rest of the run. ArchiveError when it cannot be read."""
        archive = open_archive(path, self.password)
        if self.password is None and self.may_ask and any(info.flag_bits & 0x1 for info in archive.infolist()):
            answer = ask_password(self, path)
            if answer is not None:
                self.password = answer
                archive.setpassword(answer)
        return archive

    def note(self, status: int) -> None:
        self.status = max(self.status, status)

    def error(self, subject: str, message: str, status: int) -> None:
        self.err.write("zex: %s: %s\n" % (subject, message))
        self.note(status)


def ask_password(run: Run, path: str) -> Optional[bytes]:
    """A password read from the terminal with its echo off; None when none can be read."""
    import getpass

    run.out.flush()
    try:
        answer = getpass.getpass("password for %s: " % printable(path), stream=run.err)
    except (EOFError, OSError):
        run.err.write("\n")
        return None
    return os.fsencode(answer)


def jobs_count(value: str) -> int:
    import argparse  # argparse calls this, and so has imported it

    if not value.isdigit() or not 1 <= int(value) <= 64:
        raise argparse.ArgumentTypeError("a number of threads from 1 to 64, not %r" % value)
    return int(value)


def encoding_name(value: str) -> str:
    import argparse  # argparse calls this, and so has imported it

    try:
        return codepage(value)
    except LookupError:
        raise argparse.ArgumentTypeError("unknown code page %r" % value) from None


# ------------------------------------------------------------------------------------------------
# list


def list_archive(run: Run, path: str, encoding: str, as_json: bool, header: bool, nested: bool = False) -> None:
    try:
        archive = open_archive(path)
    except ArchiveError as error:
        run.error(path, str(error), EXIT_ARCHIVE)
        return
    rows: List[str] = []
    totals = [0, 0]

    def visit(inner: zipfile.ZipFile, index: int, info: zipfile.ZipInfo, name: str, depth: int) -> bool:
        if as_json:
            record = describe(path, index, info, encoding)
            if nested:
                record["name"] = name
                record = with_depth(record, depth)
            record["comment"] = comment_text(info, encoding)
            run.out.write(_json().dumps(record, ensure_ascii=False) + "\n")
        else:
            totals[0] += info.file_size
            totals[1] += info.compress_size
            rows.append("%10d  %-9s  %10d  %5s  %s  %08x  %-10s  %s\n" % (
                info.file_size, method_name(info.compress_type), info.compress_size,
                saved(info.file_size, info.compress_size), date_text(info), info.CRC, attributes(info),
                printable(name)))
        # A member that cannot be deciphered is not read as an archive: list asks for no password.
        return not info.flag_bits & 0x1

    with archive:
        walk_members(archive, path, encoding, None, nested, visit, nested_failure(run))
    if as_json:
        return
    if header:
        run.out.write("Archive: %s\n" % printable(path))
    run.out.write("      Size  Method          Packed  Saved  Date        Time      CRC-32    Attributes  Name\n")
    run.out.write("----------  ---------  ----------  -----  ----------  --------  --------  ----------  ----\n")
    run.out.write("".join(rows))
    run.out.write("----------             ----------  -----                                             ----\n")
    run.out.write("%10d             %10d  %5s  %s  %d member%s\n" % (
        totals[0], totals[1], saved(totals[0], totals[1]), " " * 45, len(rows), "" if len(rows) == 1 else "s"))


def nested_failure(run: Run) -> Any:
    """An inner archive that cannot be read is named on standard error, as an archive named on the
    command line is, with status 3; the walk goes on."""
    return lambda path, reason: run.error(path, reason, EXIT_ARCHIVE)


def saved(size: int, packed: int) -> str:
    """The share of the size that compression saved, in whole per cent: 100 times the bytes saved
    over the size, rounded; a member that grew shows a negative share, and an empty one 0%."""
    if size == 0:
        return "0%"
    return "%d%%" % round(100 * (size - packed) / size)


# ------------------------------------------------------------------------------------------------
# test


def verdict_text(record: Dict[str, Any]) -> str:
    """A member's verdict in words, naming zipfile when it did the decoding."""
    text = "ok" if record["verdict"] == SOUND else record["error"]
    if record["decoder"] == "zipfile":
        text += ", method %d handled by zipfile" % record["method"]
    return text


def test_archive(run: Run, path: str, encoding: str, as_json: bool, prefix: bool, nested: bool = False) -> None:
    try:
        archive = run.open(path)
    except ArchiveError as error:
        run.error(path, unreadable_reason(path, error, run.password), EXIT_ARCHIVE)
        return
    counts = {"ok": 0, "failed": 0, "skipped": 0}

    def visit(inner: zipfile.ZipFile, index: int, info: zipfile.ZipInfo, name: str, depth: int) -> bool:
        # Only the JSON record shows the SHA-256; the lines need the verdict alone.
        record = member_record(inner, info, index, path, encoding, as_json)
        if nested:
            record["name"] = name
            record = with_depth(record, depth)
        if record["verdict"] == SOUND:
            counts["ok"] += 1
        elif record["verdict"] in SKIPPED_VERDICTS:
            counts["skipped"] += 1
        else:
            counts["failed"] += 1
        if as_json:
            run.out.write(_json().dumps(record, ensure_ascii=False) + "\n")
        else:
            run.out.write("%s%s: %s\n" % (printable(path) + ": " if prefix else "", printable(record["name"]),
                                          verdict_text(record)))
        run.out.flush()
        return bool(record["verdict"] == SOUND)

    with archive:
        walk_members(archive, path, encoding, run.password, nested, visit, nested_failure(run))
    members = sum(counts.values())
    if not as_json:
        run.out.write("%s: %d member%s: %d ok, %d failed, %d skipped\n" % (
            printable(path), members, "" if members == 1 else "s", counts["ok"], counts["failed"], counts["skipped"]))
    if counts["failed"] or counts["skipped"]:
        run.note(EXIT_MEMBERS)


# ------------------------------------------------------------------------------------------------
# extract


class Refused(Exception):
    """A member that is not written, and why."""


class ArchiveReadFailed(Exception):
    """The archive itself could not be read (a failing disk), which is no fault of the target."""


def safe_parts(name: str) -> List[str]:
    """The path components under the target directory for a member's name, both '/' and '\\'
    taken as separators (MS-DOS archivers stored either). Refuses what would leave the target."""
    if name.startswith(("/", "\\")) or (len(name) >= 2 and name[1] == ":" and name[0].isalpha()):
        raise Refused("absolute path, skipped")
    parts = [part for part in name.replace("\\", "/").split("/") if part not in ("", ".")]
    if ".." in parts:
        raise Refused("'..' in the path, skipped")
    if not parts:
        raise Refused("empty name, skipped")
    return parts


def enter_directories(root: int, parts: Sequence[str]) -> int:
    """A descriptor of the directory root/parts..., made where missing. A component that is a
    link or not a directory is refused: nothing is ever written through a link."""
    fd = os.dup(root)
    try:
        for index, part in enumerate(parts):
            try:
                os.mkdir(part, 0o777, dir_fd=fd)
            except FileExistsError:
                pass
            try:
                inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            except OSError as error:
                if error.errno in (errno.ELOOP, errno.ENOTDIR):
                    raise Refused("%s is a link or not a directory, skipped" % "/".join(parts[:index + 1])) from None
                raise
            os.close(fd)
            fd = inner
        return fd
    except BaseException:
        os.close(fd)
        raise


def dos_timestamp(info: zipfile.ZipInfo) -> Optional[float]:
    """The member's DOS date and time as a local time stamp, or None when the fields are not a
    date (the file then keeps the time it was written)."""
    year, month, day, hour, minute, second = info.date_time
    if not (1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60 and second < 60):
        return None
    try:
        return time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
    except (OverflowError, ValueError):
        return None


def file_mode(info: zipfile.ZipInfo) -> int:
    """The permissions to give the file: read and write for all, or read only when the member
    says it is read-only (a Unix host's mode without owner write, else the MS-DOS read-only
    attribute); a Unix host's mode that denies the group or others keeps denying them; then the
    umask. Execute, setuid, setgid and sticky bits are never given: an archive cannot make a
    file that runs or that others may write where the umask says they may not."""
    mode = info.external_attr >> 16
    if info.create_system == 3 and stat.S_ISREG(mode):
        permissions = (0o666 if mode & 0o200 else 0o444) & (0o700 | (mode & 0o077))
    else:
        permissions = 0o444 if info.external_attr & 0x01 else 0o666
    return permissions & ~current_umask()


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def create_file(directory: int, name: Optional[str]) -> Tuple[int, str]:
    """A new file in the directory, opened for writing, and its name: the given name, or a
    temporary one (hidden, unique to this process) when name is None. Never opens an existing
    file or a link."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    if name is not None:
        return os.open(name, flags, 0o666, dir_fd=directory), name
    counter = 0
    while True:
        temporary = ".zex-%d-%d.tmp" % (os.getpid(), counter)
        try:
            return os.open(temporary, flags, 0o666, dir_fd=directory), temporary
        except FileExistsError:
            counter += 1


class Proof:
    """Salvage of a sound archive decodes each member once: the archive is opened with its
    members left unproven, and the decode that writes a member (or, for one not written, a decode
    to nothing) is its proof. Until every recovered member is proven, what the run says is held
    back; when one fails, the archive is not sound after all, and it is salvaged again as a walk
    finds it, over the files that the first pass made, which are taken for the run's own."""

    def __init__(self) -> None:
        self.unproven = False  # the pass reads an archive opened with its members unproven
        self.unsound = False  # a recovered member's decode failed
        self.second = False  # this is the second pass
        self.lines: List[str] = []  # what the unproven pass says
        # The files the unproven pass wrote, by their paths under the target: True for one that
        # did not exist before. The second pass replaces these without a question.
        self.made: Dict[str, bool] = {}
        self.levels: Dict[str, bool] = {}  # the levels the first pass entered: True when made
        self.rewritten: Set[str] = set()  # the files and directories the second pass wrote

    def note_levels(self, root: int, parts: Sequence[str]) -> None:
        """Notes which of the levels parts... the unproven pass is about to make."""
        if not self.unproven:
            return
        made = False
        for count in range(1, len(parts) + 1):
            path = "/".join(parts[:count])
            if path in self.levels:
                made = self.levels[path]
                continue
            if not made:
                try:
                    os.stat(path, dir_fd=root, follow_symlinks=False)
                except FileNotFoundError:
                    made = True
                except OSError:
                    return
            self.levels[path] = made

    def kept_by_second(self, path: str) -> bool:
        """Whether the second pass wrote the directory at path or anything under it."""
        return path in self.rewritten or any(written.startswith(path + "/") for written in self.rewritten)

    def clear_first(self, root: int) -> None:
        """Takes away what the first pass made new and the second did not write again, so that
        the files left are the second pass's alone: the files, then the levels, deepest first."""
        for path, new in self.made.items():
            if new and path not in self.rewritten:
                parts = path.split("/")
                try:
                    directory = enter_directories(root, parts[:-1])
                except (Refused, OSError):
                    continue
                try:
                    if stat.S_ISREG(os.stat(parts[-1], dir_fd=directory, follow_symlinks=False).st_mode):
                        os.unlink(parts[-1], dir_fd=directory)
                except OSError:
                    pass
                finally:
                    os.close(directory)
        for path in sorted(self.levels, reverse=True):
            if self.levels[path] and not self.kept_by_second(path):
                parts = path.split("/")
                try:
                    directory = enter_directories(root, parts[:-1])
                except (Refused, OSError):
                    continue
                try:
                    os.rmdir(parts[-1], dir_fd=directory)
                except OSError:
                    pass  # not empty: something else was put there
                finally:
                    os.close(directory)


class Extraction:
    def __init__(self, run: Run, archive: zipfile.ZipFile, root: int, overwrite: bool, skip_existing: bool,
                 encoding: str) -> None:
        self.run = run
        self.archive = archive
        self.root = root
        self.overwrite = overwrite
        self.skip_existing = skip_existing
        self.encoding = encoding
        self.counts = {"extracted": 0, "skipped": 0, "failed": 0}
        self.directories: List[Any] = []
        # The path under the target of the file the member was written to, None for none.
        self.written: Optional[str] = None
        # Whether the member's decode was whole and met its CRC-32 and size.
        self.proved = False
        self.proof: Optional[Proof] = None

    def say(self, name: str, text: str, outcome: str, status: int = EXIT_OK) -> None:
        self.run.out.write("%s: %s\n" % (printable(name), text))
        self.counts[outcome] += 1
        self.run.note(status)

    def member(self, info: zipfile.ZipInfo, shown: Optional[str] = None, base: Sequence[str] = ()) -> None:
        """Writes the member under base (the directories of the inner archive it is in, none for
        the outer archive's own), its line naming it as shown (its path through the archives)."""
        name = display_name(info, self.encoding) if shown is None else shown
        try:
            # Saved under a name that shows every character it holds.
            parts = list(base) + [visible_name(part) for part in safe_parts(display_name(info, self.encoding))]
            if info.flag_bits & 0x1 and not self.archive.pwd:
                raise Refused("encrypted, skipped")
            if info.is_dir():
                if self.proof is not None:
                    self.proof.note_levels(self.root, parts)
                os.close(enter_directories(self.root, parts))
                if self.proof is not None and self.proof.second:
                    self.proof.rewritten.add("/".join(parts))
                self.directories.append((parts, info))
                self.say(name, "directory", "extracted")
                return
            self.file(name, parts, info)
        except Refused as refusal:
            self.say(name, str(refusal), "skipped", EXIT_MEMBERS)
        except ArchiveReadFailed as failure:
            self.say(name, "%s, not kept" % failure, "failed", EXIT_MEMBERS)
        except OSError as error:
            self.say(name, "cannot write: %s" % (error.strerror or error), "failed", EXIT_WRITE)
        except Exception as error:  # no member, however forged, ends the run
            self.say(name, "cannot extract: %s: %s" % (type(error).__name__, error), "failed", EXIT_MEMBERS)

    def open_member(self, info: zipfile.ZipInfo) -> Any:
        """The member's reader, opened before anything is created, or Refused."""
        try:
            return open_member(self.archive, info)
        except Failure as failure:
            if failure.verdict == "read-error":
                raise ArchiveReadFailed(failure.text) from None
            raise Refused(failure.text if failure.verdict in SKIPPED_VERDICTS else failure.text + ", skipped") from None

    def file(self, name: str, parts: List[str], info: zipfile.ZipInfo, keep: Optional[int] = None) -> None:
        """Writes the member under parts. keep is None for the whole member, which must pass its
        check; for a partial member, the length of its good prefix, which is written and kept
        although the member as a whole fails."""
        proof = self.proof
        key = "/".join(parts)
        # A file the first pass of this run made is replaced by the second without a question
        # (once: a later member of the same name finds the second pass's own file there).
        ours = proof is not None and proof.second and key in proof.made and key not in proof.rewritten
        # The member is opened before anything is made, its directories included: a member that
        # cannot be read (a method not decoded, a damaged local header) leaves nothing behind.
        opened = self.open_member(info)
        try:
            if proof is not None:
                proof.note_levels(self.root, parts[:-1])
            directory = enter_directories(self.root, parts[:-1])
        except BaseException:
            opened.close()
            raise
        leaf = parts[-1]
        try:
            try:
                existing: Optional[os.stat_result] = os.stat(leaf, dir_fd=directory, follow_symlinks=False)
            except FileNotFoundError:
                existing = None
            if existing is not None:
                if stat.S_ISLNK(existing.st_mode):
                    raise Refused("a link is in the way, skipped")
                if not stat.S_ISREG(existing.st_mode):
                    raise Refused("exists and is not a regular file, skipped")
                if ours:
                    pass
                elif self.skip_existing:
                    self.say(name, "exists, skipped as asked", "skipped")
                    return
                elif not self.overwrite:
                    raise Refused("exists, skipped (--overwrite replaces, --skip-existing keeps)")
            with opened as member:
                # A file being replaced stays as it was until its replacement has passed the
                # check: the new file is written under a temporary name beside it and renamed over
                # it only then. Being a new file, other hard links keep the old content.
                fd, written = create_file(directory, leaf if existing is None else None)
                try:
                    problem = self.write(fd, member, info) if keep is None else self.write_prefix(fd, member, keep)
                    self.proved = keep is None and problem is None
                    if problem is None:
                        stamp = dos_timestamp(info)
                        if stamp is not None:
                            os.utime(fd, (stamp, stamp))
                        os.fchmod(fd, file_mode(info))
                except BaseException:
                    os.close(fd)
                    os.unlink(written, dir_fd=directory)
                    raise
                os.close(fd)
            if problem is not None:
                # What failed its check is not left under the member's name.
                os.unlink(written, dir_fd=directory)
                self.say(name, "%s, not kept" % problem, "failed", EXIT_MEMBERS)
                return
            if written != leaf:
                try:
                    os.rename(written, leaf, src_dir_fd=directory, dst_dir_fd=directory)
                except BaseException:
                    os.unlink(written, dir_fd=directory)
                    raise
            self.written = key
            if proof is not None and proof.second:
                proof.rewritten.add(key)
            elif proof is not None and key not in proof.made:
                proof.made[key] = existing is None
            if keep is not None:
                self.say(name, "first %d bytes written to %s" % (keep, printable(self.written)), "extracted",
                         EXIT_MEMBERS)
                return
            self.say(name, "extracted", "extracted")
        finally:
            opened.close()
            os.close(directory)

    @staticmethod
    def write(fd: int, member: Any, info: zipfile.ZipInfo) -> Optional[str]:
        """Decodes the member into fd; None when it is sound, else what went wrong (the archive's
        own read errors among it, worded as the test command words them). A failed write is
        raised."""
        try:
            for chunk in member_chunks(member, info):
                view = memoryview(chunk)
                while view:
                    view = view[os.write(fd, view):]
        except Failure as failure:
            return failure.text
        return None

    @staticmethod
    def write_prefix(fd: int, member: Any, keep: int) -> Optional[str]:
        """Writes the first keep bytes of a partial member into fd: the bytes its decoder gave
        before the damage, which salvage measured. None when they all came, else what went
        wrong. No CRC-32 covers a prefix, so the verdict that ends the stream is not asked."""
        for chunk in prefix_chunks(member, keep):
            view = memoryview(chunk)
            while view:
                view = view[os.write(fd, view):]
            keep -= len(chunk)
        return None if keep == 0 else "the good prefix ended early"

    def date_directories(self) -> None:
        # Last, since writing the files inside changed the directories' times.
        for parts, info in reversed(self.directories):
            stamp = dos_timestamp(info)
            if stamp is None:
                continue
            try:
                fd = enter_directories(self.root, parts)
            except (Refused, OSError):
                continue
            try:
                os.utime(fd, (stamp, stamp))
            except OSError:
                pass  # the directory and its files are there; only its date could not be given
            finally:
                os.close(fd)


# The hosts whose file systems had one case (MS-DOS, VMS, VM/CMS, CP/M): the names their
# archivers stored match a pattern in either case, as the old program matched them. Only the
# ASCII letters fold: those were the letters such names were made of.
ONE_CASE_HOSTS = frozenset((0, 2, 4, 9))
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def selected(info: zipfile.ZipInfo, name: str, patterns: Sequence[str]) -> bool:
    """Whether the member's name matches one of the shell wildcard patterns ('*' crosses '/')."""
    if info.create_system in ONE_CASE_HOSTS:
        name = name.translate(_ASCII_LOWER)
        return any(fnmatch.fnmatchcase(name, pattern.translate(_ASCII_LOWER)) for pattern in patterns)
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns)


def split_operands(first: str, rest: Sequence[str], members: Sequence[str]) -> Tuple[List[str], List[str]]:
    """The archives and the patterns among extract's operands: the first is an archive, and so is
    every later one named *.zip in any case (so that a shell's *.ZIP names them all); the others
    are patterns, and so is every -m's value."""
    archives, patterns = [first], []
    for operand in rest:
        (archives if operand[-4:].translate(_ASCII_LOWER) == ".zip" else patterns).append(operand)
    return archives, patterns + list(members)


def open_target(run: Run, target: str) -> Optional[int]:
    """The directory members are written into, made where missing, as a handle that every name
    is opened under; None, said once with status 4, when it cannot be made or opened."""
    try:
        os.makedirs(target, exist_ok=True)
        return os.open(target, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as error:
        run.error(target, "cannot write here: %s" % (error.strerror or error), EXIT_WRITE)
        return None


def extract_archive(run: Run, path: str, target: str, patterns: Sequence[str], overwrite: bool,
                    skip_existing: bool, encoding: str, nested: bool = False) -> None:
    try:
        archive = run.open(path)
    except ArchiveError as error:
        run.error(path, str(error), EXIT_ARCHIVE)
        return
    with archive:
        root = open_target(run, target)
        if root is None:
            return
        try:
            job = Extraction(run, archive, root, overwrite, skip_existing, encoding)
            # With nested, the members of an inner archive A/B.ZIP go under A/B.ZIP.d/, beside the
            # archive's own file: bases[d] is that directory for the archive whose members are at
            # depth d, with the archive's entry and whether anything was written into it. The walk
            # is depth first, so an inner archive's entry is set right before its members. A
            # directory that something was written into gets the archive member's date, as a
            # directory entry gets its own.
            bases: List[List[Any]] = [[[], None, False]]

            def retire(start: int) -> None:
                for parts, info, used in bases[start:]:
                    if used:
                        job.directories.append((parts, info))
                del bases[start:]

            def visit(inner: zipfile.ZipFile, index: int, info: zipfile.ZipInfo, name: str, depth: int) -> bool:
                job.archive = inner
                base = bases[depth][0]
                open_it = False
                if nested and is_archive_name(info):
                    # An archive whose name is refused has no place for its members either, and
                    # one that cannot be deciphered cannot be read.
                    try:
                        parts = base + [visible_name(part) for part in safe_parts(display_name(info, encoding))]
                        open_it = not (info.flag_bits & 0x1 and not inner.pwd)
                    except Refused:
                        pass
                    if open_it:
                        parts[-1] += ".d"
                        retire(depth + 1)
                        bases.append([parts, info, False])
                if patterns and not selected(info, name, patterns):
                    return open_it
                failed, extracted = job.counts["failed"], job.counts["extracted"]
                job.member(info, name, base)
                run.out.flush()
                if job.counts["extracted"] != extracted:
                    for level in bases[1:depth + 1]:
                        level[2] = True
                # A member that failed its check is not read as an archive: that would only say
                # so again.
                return open_it and job.counts["failed"] == failed

            walk_members(archive, path, encoding, run.password, nested, visit, nested_failure(run))
            retire(1)
            job.date_directories()
        finally:
            os.close(root)
    counts = job.counts
    run.out.write("%s: %d extracted, %d skipped, %d failed\n" % (
        printable(path), counts["extracted"], counts["skipped"], counts["failed"]))


# ------------------------------------------------------------------------------------------------
# salvage


def salvage_word(evidence: Dict[str, Any]) -> str:
    """The verdict as a line shows it: a repair says how many bytes it put back or took out."""
    if evidence["verdict"] != "repaired":
        return evidence["verdict"]
    count = evidence["repair_count"]
    return "repaired (%d byte%s put back or taken out)" % (count, "" if count == 1 else "s")


class Salvage(Extraction):
    """extract's job over an archive opened in salvage mode: each member is written, or not, by
    the verdict salvage gave it, and its line (or JSON record) names that verdict."""

    def __init__(self, run: Run, archive: zipfile.ZipFile, root: int, overwrite: bool, skip_existing: bool,
                 encoding: str, path: str, partial: bool, as_json: bool) -> None:
        super().__init__(run, archive, root, overwrite, skip_existing, encoding)
        self.path = path
        self.partial = partial
        self.as_json = as_json
        self.index = 0
        self.evidence: Dict[str, Any] = {}

    def say(self, name: str, text: str, outcome: str, status: int = EXIT_OK) -> None:
        if self.as_json:
            line = _json().dumps(self.record(name, text), ensure_ascii=False) + "\n"
        else:
            line = "%s: %s, %s\n" % (printable(name), salvage_word(self.evidence), text)
        if self.proof is not None and self.proof.unproven:
            self.proof.lines.append(line)
        else:
            self.run.out.write(line)
        self.counts[outcome] += 1
        self.run.note(status)

    def record(self, name: str, text: str) -> Dict[str, Any]:
        evidence = self.evidence
        return {
            "type": "member", "archive": self.path, "index": self.index, "name": name,
            "verdict": evidence["verdict"], "reason": evidence["reason"], "method": evidence["method"],
            "header_offset": evidence["header_offset"], "data_offset": evidence["data_offset"],
            "central": evidence["central_header"], "crc32": evidence["crc32"],
            "output_crc32": evidence["output_crc32"], "compressed_size": evidence["compressed_size"],
            "compressed_found": evidence["compressed_found"], "size": evidence["size"],
            "good_size": evidence["good_size"], "repairs": evidence["repair_count"],
            "repair_kinds": evidence["repair_kinds"], "repair_offsets": [r["offset"] for r in evidence["repairs"]],
            "file": self.written, "outcome": text,
        }

    def salvage(self, index: int, info: zipfile.ZipInfo) -> None:
        """A member recovered or repaired is written as extract writes any member (its stream
        gives the repaired bytes, and its check must pass); a partial one only when asked, its
        good prefix under NAME.partial; a lost one never."""
        self.index = index
        self.written = None
        self.proved = False
        self.evidence = evidence_of(self.archive, info)
        self.salvage_member(info)
        proof = self.proof
        if proof is not None and proof.unproven and self.evidence["verdict"] == "recovered" and not self.proved:
            # Not written (refused, in the way, or a write that failed): decoded to nothing, as
            # its proof.
            try:
                with open_member(self.archive, info) as member:
                    for _ in member_chunks(member, info):
                        pass
            except Failure:
                proof.unsound = True
            except Exception:  # no member, however forged, ends the run
                proof.unsound = True

    def salvage_member(self, info: zipfile.ZipInfo) -> None:
        """What is done with the member by its verdict."""
        verdict = self.evidence["verdict"]
        name = display_name(info, self.encoding)
        if verdict == "lost":
            self.say(name, self.evidence["reason"] or "nothing left", "failed", EXIT_MEMBERS)
            return
        if verdict != "partial" or info.is_dir():
            self.member(info)
            return
        try:
            parts = [visible_name(part) for part in safe_parts(name)]
        except Refused as refusal:
            self.say(name, str(refusal), "skipped", EXIT_MEMBERS)
            return
        good = self.evidence["good_size"]
        if not self.partial or good == 0:
            self.say(name, "%d good bytes, not written%s" % (good, " (--partial writes them)" if good else ""),
                     "skipped", EXIT_MEMBERS)
            return
        parts[-1] += ".partial"
        try:
            self.file(name, parts, info, keep=good)
        except Refused as refusal:
            self.say(name, str(refusal), "skipped", EXIT_MEMBERS)
        except ArchiveReadFailed as failure:
            self.say(name, "%s, not kept" % failure, "failed", EXIT_MEMBERS)
        except OSError as error:
            self.say(name, "cannot write: %s" % (error.strerror or error), "failed", EXIT_WRITE)


def evidence_of(archive: Any, info: zipfile.ZipInfo) -> Dict[str, Any]:
    """The member's salvage verdict and evidence, with the repairs' count and kinds as the
    records give them."""
    evidence = archive.salvage_info(info)
    assert evidence is not None, "an archive opened for salvage has evidence for every member"
    return evidence


def salvage_archive(run: Run, path: str, target: str, overwrite: bool, skip_existing: bool, encoding: str,
                    partial: bool, as_json: bool) -> None:
    proof = Proof()
    status = run.status
    salvage_pass(run, path, target, overwrite, skip_existing, encoding, partial, as_json, proof)
    if not proof.unsound:
        return
    run.status = status
    # A member of the archive taken for sound failed its decode: the archive is salvaged as a
    # walk finds it, and of what the first pass made new, what the second does not write again
    # is taken away, so that the files left are the second pass's alone.
    proof.unproven, proof.unsound, proof.second = False, False, True
    salvage_pass(run, path, target, overwrite, skip_existing, encoding, partial, as_json, proof)
    try:
        root = os.open(target, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        proof.clear_first(root)
    finally:
        os.close(root)


def salvage_pass(run: Run, path: str, target: str, overwrite: bool, skip_existing: bool, encoding: str,
                 partial: bool, as_json: bool, proof: Proof) -> None:
    """One pass of salvage over the archive at path: the first opens it with a sound archive's
    members left for their decodes here to prove, the second as a walk finds it."""
    try:
        archive = open_archive(path, run.password, salvage=True if proof.second else "unproven")
    except ArchiveError as error:
        run.error(path, str(error), EXIT_ARCHIVE)
        return
    with archive:
        if not proof.second:
            proof.unproven = archive.salvage_unproven()
        if not archive.infolist():
            # Salvage reads any file; one in which not a single header was found holds nothing
            # to write, which is a failure to say, not an empty success.
            run.error(path, "no member found, nothing salvaged", EXIT_ARCHIVE)
            return
        root = open_target(run, target)
        if root is None:
            return
        try:
            job = Salvage(run, archive, root, overwrite, skip_existing, encoding, path, partial, as_json)
            job.proof = proof
            for index, info in enumerate(archive.infolist()):
                job.salvage(index, info)
                if proof.unsound:
                    return
                run.out.flush()
            job.date_directories()
        finally:
            os.close(root)
        # Central headers that salvage could not read in line are no members (a name read from
        # them could be made of their neighbours' bytes): only their count is told.
        summary = archive.salvage_summary()
        unreadable = summary["unreadable_central_entries"] if summary else 0
        if unreadable:
            run.note(EXIT_MEMBERS)
    if proof.unproven:
        # Proven: what the pass said is said.
        run.out.write("".join(proof.lines))
        proof.unproven = False
    if as_json:
        if unreadable:
            record = {"type": "archive", "archive": path, "unreadable_central_entries": unreadable}
            run.out.write(_json().dumps(record, ensure_ascii=False) + "\n")
        return
    counts = job.counts
    run.out.write("%s: %d written, %d skipped, %d failed or lost\n" % (
        printable(path), counts["extracted"], counts["skipped"], counts["failed"]))
    if unreadable:
        run.out.write("%s: %d %s unreadable\n" % (
            printable(path), unreadable, "central entry" if unreadable == 1 else "central entries"))


# ------------------------------------------------------------------------------------------------
# The command line


def _json() -> Any:
    import json  # only the JSON outputs need it: not imported at start-up

    return json


def parser() -> argparse.ArgumentParser:
    import argparse

    top = argparse.ArgumentParser(
        prog="python -m zex",
        description="List, test, extract, salvage, convert and scan ZIP archives, the legacy methods Shrink, Reduce "
        "and Implode included (every other method that Python's zipfile decodes is handled by zipfile).",
        epilog="Exit status: 0 all sound, 1 a member failed or was skipped, 2 usage, 3 an archive cannot be read "
        "(or the scan's pool or cluster failed), 4 an output cannot be written, 130 interrupted.")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    def common(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--encoding", type=encoding_name, default="cp437", metavar="CP",
                         help="code page of names not flagged UTF-8: cp437 (the default), cp850 or cp866, "
                         "also written as IBM-850, ibm_866, 437 and so on")

    def nested(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--nested", action="store_true",
                         help="also read the members named *.zip as archives, and show their members as "
                         "OUTER.ZIP!INNER.ZIP!NAME")

    sub = commands.add_parser("list", help="list members: name, method, sizes, date, CRC-32, attributes")
    common(sub)
    nested(sub)
    sub.add_argument("--json", action="store_true", help="one JSON object per member (JSON Lines)")
    sub.add_argument("archives", nargs="+", metavar="ARCHIVE")

    def password(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--password", metavar="PW",
                         help="the password of encrypted members (PKWARE's traditional encryption); "
                         "without it, a terminal is asked once when an archive has encrypted members")

    sub = commands.add_parser("test", help="decode and check every member; one line each and a summary")
    common(sub)
    password(sub)
    nested(sub)
    sub.add_argument("--json", action="store_true", help="one JSON object per member (JSON Lines), no summary")
    sub.add_argument("archives", nargs="+", metavar="ARCHIVE")

    sub = commands.add_parser("extract", help="write members into a directory, never outside it")
    common(sub)
    password(sub)
    sub.add_argument("-d", dest="directory", default=".", metavar="DIR", help="target directory (default .)")
    sub.add_argument("--nested", action="store_true",
                     help="also read the members named *.zip as archives, and write the members of A/B.ZIP "
                     "under DIR/A/B.ZIP.d/")
    existing = sub.add_mutually_exclusive_group()
    existing.add_argument("--overwrite", action="store_true", help="replace existing files")
    existing.add_argument("--skip-existing", action="store_true", help="keep existing files, quietly")
    sub.add_argument("-m", "--member", dest="members", action="append", default=[], metavar="PATTERN",
                     help="a pattern, whatever its name ends with")
    sub.add_argument("archive", metavar="ARCHIVE")
    sub.add_argument("patterns", nargs="*", metavar="PATTERN",
                     help="more archives (the operands named *.zip in any case), then the members to extract "
                     "(shell wildcards; names from MS-DOS, VMS, VM/CMS and CP/M hosts match in either case)")

    sub = commands.add_parser("salvage", help="write what damaged archives still hold into a directory, "
                              "each member proven by its CRC-32")
    common(sub)
    password(sub)
    sub.add_argument("-d", dest="directory", required=True, metavar="DIR", help="target directory")
    sub.add_argument("--partial", action="store_true",
                     help="also write the good first bytes of members cut short or damaged, as NAME.partial")
    sub.add_argument("--json", action="store_true", help="one JSON object per member (JSON Lines), no summary")
    existing = sub.add_mutually_exclusive_group()
    existing.add_argument("--overwrite", action="store_true", help="replace existing files")
    existing.add_argument("--skip-existing", action="store_true", help="keep existing files, quietly")
    sub.add_argument("archives", nargs="+", metavar="ARCHIVE")

    sub = commands.add_parser("convert", help="rewrite OLD.ZIP as NEW.ZIP, which current tools open: legacy members "
                              "decoded, proven by their CRC-32 and encoded as Deflate, the rest copied")
    password(sub)
    sub.add_argument("--skip-bad", action="store_true",
                     help="leave out and name a member that fails (else the run stops and writes nothing)")
    sub.add_argument("--overwrite", choices=("never", "always"), default="never",
                     help="replace an existing NEW.ZIP (always) or not (never, the default)")
    sub.add_argument("--jobs", type=jobs_count, default=0, metavar="N",
                     help="threads to deflate with, 1 to 64 (default: the cores, up to 8); the bytes written "
                     "are the same")
    sub.add_argument("old", metavar="OLD.ZIP")
    sub.add_argument("new", metavar="NEW.ZIP")

    sub = commands.add_parser("scan", help="test every archive under the paths; a JSON Lines report")
    common(sub)
    sub.add_argument("--password", metavar="PW",
                     help="the password of encrypted members (PKWARE's traditional encryption); never asked: "
                     "without it, encrypted members are skipped")
    sub.add_argument("-o", "--output", metavar="REPORT", help="write the report here (default: standard output)")
    sub.add_argument("--resume", action="store_true", help="skip archives already in REPORT, and append")
    sub.add_argument("--nested", action="store_true",
                     help="also read the members named *.zip that test sound as archives, and report their members")
    engine = sub.add_mutually_exclusive_group()
    engine.add_argument("--jobs", "-j", type=int, default=0, metavar="N",
                        help="processes to scan with (default: one per CPU)")
    engine.add_argument("--dask", metavar="ADDRESS", help="scan on the Dask cluster at ADDRESS (tcp://host:port)")
    sub.add_argument("paths", nargs="+", metavar="PATH")
    return top


class Arguments:
    """The arguments of a plain list or test command line, as the parser would give them."""

    def __init__(self, command: str, encoding: str, as_json: bool, archives: List[str]) -> None:
        self.command = command
        self.encoding = encoding
        self.json = as_json
        self.archives = archives
        self.nested = False
        if command == "test":  # a plain line gives no password: the terminal may be asked
            self.password = None


def plain_arguments(argv: Sequence[str]) -> Optional[Arguments]:
    """The arguments of the commonest command lines, read without building the parser: list or
    test, then the options --json and --encoding CP (or --encoding=CP) written out in full, and
    one run of archive names, none of which starts with "-". Whatever else the line holds (help,
    an abbreviated or unknown option, "--", names on both sides of an option, a code page that
    is not one, no archive) gives None, and the parser reads the line and words its errors.
    Building the parser costs more than the rest of testing a small archive."""
    if len(argv) < 2 or argv[0] not in ("list", "test"):
        return None
    encoding = "cp437"
    as_json = False
    archives: List[str] = []
    names_ended = False
    index = 1
    while index < len(argv):
        argument = argv[index]
        index += 1
        if not argument.startswith("-"):
            if names_ended:
                return None
            archives.append(argument)
            continue
        if archives:
            names_ended = True
        if argument == "--json":
            as_json = True
            continue
        if argument == "--encoding" and index < len(argv):
            value = argv[index]
            index += 1
        elif argument.startswith("--encoding="):
            value = argument[len("--encoding="):]
        else:
            return None
        if value.startswith("-"):
            return None
        try:
            encoding = codepage(value)
        except LookupError:
            return None
    if not archives:
        return None
    return Arguments(argv[0], encoding, as_json, archives)


def utf8(stream: TextIO, errors: str) -> TextIO:
    reconfigure = getattr(stream, "reconfigure", None)
    if reconfigure is not None:
        reconfigure(encoding="utf-8", errors=errors)
    return stream


def main(argv: Optional[Sequence[str]] = None) -> int:
    out = utf8(sys.stdout, "replace")
    err = utf8(sys.stderr, "backslashreplace")
    if argv is None:
        argv = sys.argv[1:]
    args: Any = plain_arguments(argv) or parser().parse_args(argv)
    run = Run(out, err)
    if getattr(args, "password", None) is not None:
        run.password = os.fsencode(args.password)
    # A password is asked on a terminal only, and never by list or scan, which need none or run
    # unattended.
    run.may_ask = (args.command in ("test", "extract", "salvage", "convert") and sys.stdin is not None
                   and sys.stdin.isatty() and sys.stderr is not None and sys.stderr.isatty())
    try:
        if args.command == "list":
            for path in args.archives:
                list_archive(run, path, args.encoding, args.json, len(args.archives) > 1, args.nested)
        elif args.command == "test":
            for path in args.archives:
                test_archive(run, path, args.encoding, args.json, len(args.archives) > 1, args.nested)
        elif args.command == "extract":
            archives, patterns = split_operands(args.archive, args.patterns, args.members)
            for path in archives:
                extract_archive(run, path, args.directory, patterns, args.overwrite, args.skip_existing,
                                args.encoding, args.nested)
        elif args.command == "salvage":
            for path in args.archives:
                salvage_archive(run, path, args.directory, args.overwrite, args.skip_existing, args.encoding,
                                args.partial, args.json)
        elif args.command == "convert":
            from ._convert import convert_archive, thread_count
            convert_archive(run, args.old, args.new, args.skip_bad, args.overwrite == "always",
                            thread_count(args.jobs))
        else:
            from ._scan import scan
            scan(run, args)
        out.flush()
    except KeyboardInterrupt:
        err.write("zex: interrupted\n")
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader went away: nothing more can be said on standard output.
        silence_stdout()
        return EXIT_WRITE
    except OSError as error:
        # Standard output refused what was written (a full disk, a device that takes nothing).
        # Every other file's failure is named where it happens, so only standard output's come
        # this far.
        silence_stdout()
        err.write("zex: standard output: cannot write: %s\n" % (error.strerror or error))
        return EXIT_WRITE
    return run.status


def silence_stdout() -> None:
    """Points standard output at the null device, so that the text still held in its buffer goes
    nowhere when the interpreter flushes it at exit, instead of failing a second time."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)
