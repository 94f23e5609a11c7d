# SPDX-License-Identifier: MIT
"""Two threads decoding two members against one thread decoding both, through zex.ZipFile.

    python python/bench/threads.py [CORPUS] [REPEATS]

For each large corpus archive (Reduce in PKZ80B1.ZIP, Implode in PKZ110.ZIP) it decodes the
2.4 MB member TEST.EXE twice, through two readers: first one after the other on one thread, then
both at once on two threads. Each figure is the best of REPEATS runs (default 5) in wall-clock
time, and every run checks the CRC-32 (the reader raises on a mismatch). With the GIL let go while
libzex decodes, two threads on two free cores take about half the time of one.
"""

import os
import sys
import threading
import time

import zex

HERE = os.path.dirname(os.path.abspath(__file__))


def decode(archive: zex.ZipFile, name: str) -> int:
    size = 0
    with archive.open(name) as reader:
        while True:
            piece = reader.read(1 << 16)
            if not piece:
                return size
            size += len(piece)


def one_thread(archives, name):
    for archive in archives:
        decode(archive, name)


def two_threads(archives, name):
    threads = [threading.Thread(target=decode, args=(archive, name)) for archive in archives]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def best(function, repeats, *args):
    """The shortest wall-clock time of the runs, and the process's CPU time over that run's wall
    time: about 2 when two threads decode at once, about 1 when the GIL holds one back."""
    runs = []
    for _ in range(repeats):
        start, cpu = time.perf_counter(), time.process_time()
        function(*args)
        runs.append((time.perf_counter() - start, time.process_time() - cpu))
    wall, cpu = min(runs)
    return wall, cpu / wall


def main() -> int:
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "tests", "corpus")
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print("%-30s %-9s %12s %12s %8s %11s" % ("archive", "method", "1 thread", "2 threads", "speed-up",
                                            "CPU / wall"))
    for file_name in ("defacto2-server__PKZ80B1.ZIP", "defacto2-server__PKZ110.ZIP"):
        path = os.path.join(corpus, file_name)
        # Two archive objects, so that each thread reads through its own file.
        archives = [zex.ZipFile(path), zex.ZipFile(path)]
        try:
            method = zex.method_name(archives[0].getinfo("TEST.EXE").compress_type)
            decode(archives[0], "TEST.EXE")  # warm the page cache
            serial, _ = best(one_thread, repeats, archives, "TEST.EXE")
            parallel, busy = best(two_threads, repeats, archives, "TEST.EXE")
        finally:
            for archive in archives:
                archive.close()
        print("%-30s %-9s %10.1f ms %10.1f ms %7.2fx %11.2f" % (file_name, method, serial * 1e3, parallel * 1e3,
                                                                serial / parallel, busy))
    return 0


if __name__ == "__main__":
    sys.exit(main())
