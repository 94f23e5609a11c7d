# SPDX-License-Identifier: MIT
"""Threads: the GIL is let go while libzex decodes, and decoders on several threads at once give
exactly their members' content."""

import hashlib
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import zex
from conftest import LEGACY, raw_member

LARGE = [m for m in LEGACY if m.size > 2_000_000]  # TEST.EXE in both large archives, Reduce and Implode


def test_other_threads_run_while_a_member_decodes():
    # With the switch interval made very long, a thread that holds the GIL keeps it until it lets
    # it go of its own accord. The worker decodes 2.4 MB in one read(), the compressed bytes given
    # whole (no Python call on the way); the main thread, woken just before that call, can run
    # before the call is over only if the library's decoding lets the GIL go.
    member = LARGE[0]
    data, _ = raw_member(member.path, member.index)
    about_to_decode = threading.Event()
    state = {"decoded": False, "output": b""}

    def decode():
        decompressor = zex.Decompressor(data, member.method, member.flags, len(data), member.size, member.crc32)
        about_to_decode.set()
        state["output"] = decompressor.read(member.size)
        state["decoded"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=decode)
        worker.start()
        about_to_decode.wait()
        ran_during_decode = not state["decoded"]
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_decode
    assert hashlib.sha256(state["output"]).hexdigest() == member.sha256


def test_many_threads_read_members_of_one_archive_at_once():
    members = [m for m in LEGACY if m.archive == "commons-compress__moby-imploded.zip"] + LARGE
    archives = {}
    for m in members:
        archives.setdefault(m.path, zex.ZipFile(m.path))

    def read(member):
        archive = archives[member.path]
        with archive.open(archive.infolist()[member.index]) as reader:
            digest = hashlib.sha256()
            while True:
                piece = reader.read(65536)
                if not piece:
                    return digest.hexdigest()
                digest.update(piece)

    try:
        with ThreadPoolExecutor(max_workers=4) as pool:
            assert list(pool.map(read, members)) == [m.sha256 for m in members]
    finally:
        for archive in archives.values():
            archive.close()


def test_eight_threads_reading_whole_and_in_pieces_at_once_give_each_member_exactly():
    # Each thread reads both large members through its own archive, in its own way: whole, or in
    # pieces smaller, equal to and larger than the reader's run ahead of its caller. All start
    # together, so decodes, reads of the shared file and hand-outs from the readahead interleave.
    pieces = [None, 4096, 65536, 262144, 262145, 1 << 20, None, 100_003]
    start = threading.Barrier(len(pieces))

    def read(piece):
        digests = []
        for member in LARGE:
            with zex.ZipFile(member.path) as archive:
                info = archive.infolist()[member.index]
                if member is LARGE[0]:
                    start.wait()
                if piece is None:
                    digests.append(hashlib.sha256(archive.read(info)).hexdigest())
                    continue
                digest = hashlib.sha256()
                with archive.open(info) as reader:
                    while True:
                        data = reader.read(piece)
                        if not data:
                            break
                        digest.update(data)
                digests.append(digest.hexdigest())
        return digests

    with ThreadPoolExecutor(max_workers=len(pieces)) as pool:
        results = list(pool.map(read, pieces))
    assert results == [[m.sha256 for m in LARGE]] * len(pieces)
