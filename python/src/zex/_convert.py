# SPDX-License-Identifier: MIT
"""python -m zex convert: an old archive rewritten as one that every current tool opens, the same
archive, byte for byte, that zextra convert writes.

Members of the legacy methods (Shrink, Reduce, Implode: 1 to 6) are decoded, proven by their
CRC-32 and size, and encoded again as Deflate (method 8, zlib's raw deflate at level 6, in
pieces: see deflate_pieces). Stored and Deflate members are proven the same way and then copied
as they are stored, their CRC-32 kept; a member of any other method cannot be proven, and is
refused as one that fails. Each member keeps its place, its name's stored bytes (and the UTF-8
flag only where it was set), its DOS date and time, "version made by" and external attributes,
and its comment; the archive keeps its comment. Extra fields are not carried over.

Records written, for each member in order:
     local header  "PK\\3\\4" version-needed flags method time date crc32 csize usize
                   name-length extra-length(0) name       (sizes known: no data descriptor)
     data
then a central header for each ("PK\\1\\2" ... disk 0, internal attributes 0, the member's external
attributes and local header offset, name, comment) and the end record ("PK\\5\\6" with the
archive's comment). Only what fits the plain 32-bit format is written: an output past 4 GiB or
with more than 65535 members is refused.

A member that fails its proof is never written: the run stops and leaves no output, or with
--skip-bad the member is left out and named. An encrypted member needs --password; it is then
written without encryption, and the run says so. The output is written under a temporary name
beside NEW and given its name only when complete; it never replaces the input.
"""

from __future__ import annotations

import os
import struct
import zlib
TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    import zipfile
    from typing import IO, Any, Iterator, List, Optional, Tuple

from ._check import ArchiveError, Failure, display_name, member_chunks, open_member
from ._names import method_name, printable
from ._status import EXIT_ARCHIVE, EXIT_MEMBERS, EXIT_WRITE
from ._zipfile import _library, _stored_view

FLAG_ENCRYPTED = 0x0001
FLAG_DEFLATE_OPTIONS = 0x0006  # bits 1 and 2: the compressor's options
FLAG_UTF8 = 0x0800
STORED = 0
DEFLATED = 8
LIMIT_32 = 0xFFFFFFFF

# Deflate in pieces. A re-encoded member's content is cut into pieces of piece_size(size) bytes,
# size being the member's uncompressed size as its record gives it: as many whole pieces as the
# content holds, then the rest (which may be empty) as the last piece. Each piece is deflated on
# its own by a fresh raw deflate stream (level 6, 15-bit window, memLevel 8, the default
# strategy), given the WINDOW bytes of content before the piece as its dictionary, fed the piece
# whole and then ended: a whole piece with a sync flush, which closes the open block and pads to
# a byte with an empty stored block, the last piece with finish, whose block is the final one.
# Joined in order, the outputs are one Deflate stream, and the bytes depend on the member's
# recorded size alone: zextra convert cuts and ends its pieces the same way, through the same
# zlib, and so writes the same bytes. zlib lets go of the interpreter's lock while it
# compresses, so the pieces are deflated on several threads at once.
MIN_PIECE = 32 << 10
MAX_PIECE = 64 << 10
PIECE_STEP = 4 << 10
WINDOW = 32 << 10
assert MIN_PIECE >= WINDOW  # a piece's dictionary is taken from the piece before it alone


def piece_size(size: int) -> int:
    """A member's piece size: an eighth of its size, rounded up to a whole 4 KiB, but never less
    than 32 KiB (the window) nor more than 64 KiB."""
    eighth = (size + 7) // 8
    rounded = (eighth + PIECE_STEP - 1) // PIECE_STEP * PIECE_STEP
    return min(max(rounded, MIN_PIECE), MAX_PIECE)


def thread_count(jobs: int) -> int:
    """The threads of a run: --jobs, or the machine's cores up to 8."""
    return jobs if jobs > 0 else min(os.cpu_count() or 1, 8)


def deflate_piece(piece: bytes, dictionary: bytes, last: bool) -> bytes:
    options = {"zdict": dictionary} if dictionary else {}
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY, **options)
    return compressor.compress(piece) + compressor.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)


class Refused(Exception):
    """A member that cannot be written, and why in words."""


class Entry:
    """A member's central record, as the library read it."""

    def __init__(self, fields: Tuple[Any, ...]) -> None:
        (_, self.raw_name, self.comment, self.method, self.flags, self.compressed_size, self.size, self.crc32,
         self.dos_date, self.dos_time, _, self.made_by, self.needed, self.attributes, _, _, _) = fields


class Written:
    """What is written of one member: its central header needs all of it."""

    def __init__(self, entry: Entry, method: int, flags: int, needed: int, offset: int) -> None:
        self.entry = entry
        self.method = method
        self.flags = flags
        self.needed = needed
        self.offset = offset
        self.compressed_size = 0

    def local_header(self) -> bytes:
        e = self.entry
        return b"PK\3\4" + struct.pack("<HHHHHIIIHH", self.needed, self.flags, self.method, e.dos_time, e.dos_date,
                                       e.crc32, self.compressed_size, e.size, len(e.raw_name), 0) + e.raw_name

    def central_header(self) -> bytes:
        e = self.entry
        return (b"PK\1\2" + struct.pack("<HHHHHHIIIHHHHHII", e.made_by, self.needed, self.flags, self.method,
                                        e.dos_time, e.dos_date, e.crc32, self.compressed_size, e.size,
                                        len(e.raw_name), 0, len(e.comment), 0, 0, e.attributes, self.offset)
                + e.raw_name + e.comment)


class Conversion:
    def __init__(self, run: Any, archive: zipfile.ZipFile, path: str, target: str, out: IO[bytes], skip_bad: bool,
                 jobs: int) -> None:
        self.run = run
        self.archive = archive
        self.path = path
        self.target = target
        self.out = out
        self.skip_bad = skip_bad
        self.jobs = jobs
        self.pool: Any = None
        self.written: List[Written] = []
        self.reencoded = self.copied = self.decrypted = self.left_out = 0

    def deflated(self, chunks: Iterator[bytes], size: int) -> Iterator[bytes]:
        """The content of a member of the recorded size deflated in pieces, on the pool's threads,
        in order; at most twice as many pieces as threads are in flight."""
        cut = piece_size(size)
        if self.pool is None and self.jobs > 1:
            from concurrent.futures import ThreadPoolExecutor

            self.pool = ThreadPoolExecutor(self.jobs)
        pending: List[Any] = []

        def queue(piece: bytes, dictionary: bytes, last: bool) -> Iterator[bytes]:
            if self.pool is None:
                yield deflate_piece(piece, dictionary, last)
                return
            pending.append(self.pool.submit(deflate_piece, piece, dictionary, last))
            while pending and (last or len(pending) > 2 * self.jobs):
                yield pending.pop(0).result()

        piece = bytearray()
        dictionary = b""
        try:
            for chunk in chunks:
                view = memoryview(chunk)
                while view:
                    part = cut - len(piece)
                    piece += view[:part]
                    view = view[part:]
                    if len(piece) == cut:
                        whole = bytes(piece)
                        piece = bytearray()
                        yield from queue(whole, dictionary, False)
                        dictionary = whole[-WINDOW:]
            yield from queue(bytes(piece), dictionary, True)
        finally:
            for future in pending:  # a member that failed: its pieces are dropped
                future.cancel()

    def member(self, info: zipfile.ZipInfo, entry: Entry) -> Optional[Written]:
        """Writes the member at the output's end and returns its record, or raises Refused (and
        leaves nothing of it there)."""
        w = Written(entry, entry.method, entry.flags & FLAG_UTF8, entry.needed & 0xFF, self.out.tell())
        encrypted = bool(entry.flags & FLAG_ENCRYPTED)
        if encrypted and self.run.password is None:
            raise Refused("encrypted (--password decrypts it)")
        # Stored and Deflate members are copied as they are stored, once their data is proven;
        # the legacy methods are decoded once, into their new encoding, and proven as they go;
        # so is every member that was encrypted. A member of any other method cannot be proven
        # here, nor made readable: it is refused like a member that fails.
        legacy = 1 <= entry.method <= 6
        if not legacy and entry.method not in (STORED, DEFLATED):
            raise Refused("method %d (%s) cannot be converted" % (entry.method, method_name(entry.method)))
        copy = not encrypted and not legacy
        if copy:
            for _ in self.decoded(info):
                pass
            w.flags |= entry.flags & FLAG_DEFLATE_OPTIONS
        else:
            w.method = STORED if entry.method == STORED else DEFLATED
            w.needed = 10 if w.method == STORED else 20
        if w.method == DEFLATED and w.needed < 20:
            w.needed = 20
        self.out.write(w.local_header())
        start = self.out.tell()
        try:
            if copy:
                with _stored_view(self.archive, info) as raw:
                    while True:
                        data = raw.read(1 << 16)
                        if not data:
                            break
                        self.out.write(data)
                if self.out.tell() - start != entry.compressed_size:
                    raise Refused("compressed data ends early")
            elif w.method == STORED:
                for data in self.decoded(info):
                    self.out.write(data)
            else:
                for data in self.deflated(self.decoded(info), entry.size):
                    self.out.write(data)
        except Refused:
            self.cut_back(w.offset)
            raise
        size = self.out.tell() - start
        if size > LIMIT_32:
            raise OSError("a member's data would pass 4 GiB")
        w.compressed_size = size
        end = self.out.tell()
        self.out.seek(w.offset + 18)
        self.out.write(struct.pack("<I", size))
        self.out.seek(end)
        return w

    def decoded(self, info: zipfile.ZipInfo) -> Iterator[bytes]:
        """The member's content, proven by the decoder's check; Refused with the verdict in words
        when it fails."""
        size = 0
        try:
            with open_member(self.archive, info) as member:
                for chunk in member_chunks(member, info):
                    size += len(chunk)
                    yield chunk
        except Failure as failure:
            raise Refused(failure.text) from None
        if size != info.file_size:
            raise Refused("size mismatch: %d bytes decoded, %d declared" % (size, info.file_size))

    def cut_back(self, offset: int) -> None:
        self.out.truncate(offset)
        self.out.seek(offset)

    def take(self, name: str, written: Written, info: zipfile.ZipInfo) -> None:
        entry = written.entry
        if written.offset > LIMIT_32 or self.out.tell() > LIMIT_32:
            raise OSError(TOO_LARGE)
        self.written.append(written)
        copied = not entry.flags & FLAG_ENCRYPTED and not 1 <= entry.method <= 6
        how = ("copied, %s" % method_name(entry.method) if copied else
               "%s to %s" % (method_name(entry.method), method_name(written.method)))
        if entry.flags & FLAG_ENCRYPTED:
            how = "decrypted, %s, written unencrypted" % how
            self.decrypted += 1
        if copied:
            self.copied += 1
        else:
            self.reencoded += 1
        self.run.out.write("%s: %s\n" % (printable(name), how))

    def finish(self) -> None:
        central_start = self.out.tell()
        central = b"".join(w.central_header() for w in self.written)
        if central_start + len(central) > LIMIT_32:
            raise OSError(TOO_LARGE)
        comment = self.archive.comment
        self.out.write(central)
        self.out.write(b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(self.written), len(self.written), len(central),
                                               central_start, len(comment)) + comment)


TOO_LARGE = "the converted archive would pass 4 GiB, more than a ZIP archive holds"


def convert_archive(run: Any, path: str, target: str, skip_bad: bool, replace: bool, jobs: int) -> None:
    try:
        archive = run.open(path)
    except ArchiveError as error:
        reason = str(error)
        if reason == "not a ZIP archive" or reason.startswith("damaged archive: "):
            reason = library_reason(path, run.password) or reason
        run.error(printable(path), reason, EXIT_ARCHIVE)
        return
    with archive:
        library = _library(archive)
        if library is None:
            run.error(printable(path), library_reason(path, run.password) or "not a ZIP archive", EXIT_ARCHIVE)
            return
        try:
            existing: Optional[os.stat_result] = os.stat(target)
        except OSError:
            existing = None
        source = os.fstat(archive.fp.fileno()) if archive.fp is not None else None
        if existing is not None and source is not None and (existing.st_dev, existing.st_ino) == (
                source.st_dev, source.st_ino):
            run.error(printable(target), "is the archive being converted; not replaced", EXIT_WRITE)
            return
        if existing is not None and not replace:
            run.error(printable(target), "exists; not replaced (--overwrite always replaces it)", EXIT_WRITE)
            return
        infos = archive.infolist()
        if len(infos) > 0xFFFF:
            run.error(printable(path), "more than 65535 members, more than a ZIP archive without Zip64 holds", EXIT_WRITE)
            return
        # The output is written beside its place under a name of this run's own, and named only
        # when complete: an interrupted run leaves no half archive under the new name.
        directory = os.path.dirname(target) or "."
        counter = 0
        while True:
            temporary = os.path.join(directory, ".zex-%d-%d.tmp" % (os.getpid(), counter))
            try:
                fd = os.open(temporary, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
                break
            except FileExistsError:
                counter += 1
            except OSError as error:
                run.error(printable(target), "cannot write: %s" % (error.strerror or error), EXIT_WRITE)
                return
        complete = False
        try:
            with os.fdopen(fd, "w+b") as out:
                c = Conversion(run, archive, path, target, out, skip_bad, jobs)
                try:
                    complete = convert_members(c, infos, library)
                    if complete:
                        c.finish()
                        out.flush()
                        os.fsync(out.fileno())
                finally:
                    if c.pool is not None:
                        c.pool.shutdown(wait=True, cancel_futures=True)
            if complete:
                # Without --overwrite always the name is taken by a link, which never replaces a
                # file that appeared meanwhile; with it, by a rename over the old one.
                try:
                    if replace:
                        os.rename(temporary, target)
                    else:
                        os.link(temporary, target)
                except FileExistsError:
                    run.error(printable(target), "exists; not replaced (--overwrite always replaces it)", EXIT_WRITE)
                    complete = False
                except OSError as error:
                    run.error(printable(target), "cannot write: %s" % (error.strerror or error), EXIT_WRITE)
                    complete = False
        except OSError as error:
            if error.errno is None and error.args:  # the format's own limits
                run.error(printable(path), str(error.args[0]), EXIT_WRITE)
            else:
                run.error(printable(target), "cannot write: %s" % (error.strerror or error), EXIT_WRITE)
            complete = False
        finally:
            if not complete or not replace:
                try:
                    os.unlink(temporary)
                except OSError:
                    pass
        if not complete:
            return
        count = len(c.written)
        summary = "%s: %d member%s: %d re-encoded, %d copied, %d left out" % (
            printable(target), count, "" if count == 1 else "s", c.reencoded, c.copied, c.left_out)
        if c.decrypted:
            summary += ", %d decrypted and written unencrypted" % c.decrypted
        run.out.write(summary + "\n")


def library_reason(path: str, password: Optional[bytes]) -> Optional[str]:
    """Why the library refuses the archive, in zextra's words, which name the library's reason
    where zipfile gives its own; None when the library reads it (or the file cannot be read)."""
    from . import _zex

    try:
        with open(path, "rb") as stream:
            code, opened = _zex.open_archive(stream.fileno(), os.fstat(stream.fileno()).st_size, 0, 0, password, 0)
    except OSError:
        return None
    if opened is not None:
        return None
    if code == _zex.NOT_AN_ARCHIVE:
        return "not a ZIP archive"
    if code == _zex.READ_ERROR:
        return "read error"
    return "damaged archive: %s" % _zex.code_text(code)


def convert_members(c: Conversion, infos: List[zipfile.ZipInfo], library: Any) -> bool:
    """Every member in order; False when the run ends before the last."""
    assert library.archive.count() == len(infos)
    for position, info in enumerate(infos):
        entry = Entry(library.archive.entry(position))
        name = display_name(info)
        try:
            written = c.member(info, entry)
        except Refused as refusal:
            if not c.skip_bad:
                c.run.error(printable("%s: %s" % (c.path, name)), "%s; nothing written (--skip-bad leaves it out)" % refusal,
                            EXIT_MEMBERS)
                return False
            c.run.out.write("%s: %s, left out\n" % (printable(name), refusal))
            c.run.note(EXIT_MEMBERS)
            c.left_out += 1
            continue
        assert written is not None
        c.take(name, written, info)
        c.run.out.flush()
    return True
