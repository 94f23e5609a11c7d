# SPDX-License-Identifier: MIT
"""The Python client against the C library on the same members, and the collection scan by its
engines, in one run:

    python python/bench/clients.py [--repeats N] [--cores 0-7] [--archives 3000] [--skip-scan | --scan-only]
                                   [--c-reader PATH --inputs DIR] [--collection DIR] [--json FILE]

Run it with the Python whose zex is to be timed (a virtual environment with the wheel installed).
It builds, in build-bench/ of the repository (ZEX_BENCH_BUILD to change), libzex in Release and
the generator of the benchmark's archives, makes those archives once (an 8 MiB text, binary and
varied member for Stored, Shrink, Reduce 1 and 4 and Implode), and compiles c_reader.c beside
this file against the library; bench/clients, which runs this beside the other clients' benches,
builds those itself and names them with --c-reader and --inputs (and the collection with
--collection), and reads the figures from --json. Every process is pinned to the same cores (--cores, default the
first 8 this process may use).

Rows, each the best of --repeats runs (every run checks the CRC-32 and the size):
  read()      ZipFile.read of the member, against the C library's one zex_stream_read into a
              buffer of the declared size
  64K loop    reads of 64 KiB on ZipFile.open's reader, against zex_stream_read 64 KiB a call
  threads N   N threads each reading the member in 64 KiB pieces at once (each with its own
              ZipFile), against N C threads; the figure is the speed-up over one thread, and the
              ratio is Python's speed-up over C's
  start-up    `python -m zex test` of a tiny archive over `python -c "import zipfile"`, median
              wall time of 20 runs of each, alternating
  scan        `python -m zex scan` with --jobs 1, 2, 4, 8 and with --dask on a local cluster of 4
              and 8 worker processes (one thread each), on a collection of copies of the corpus
              archives; every report is checked byte for byte against that of --jobs 1
  dask start  what a scan on a cluster pays before its first archive: importing the client and
              connecting it to the cluster, the median of 5 runs of `python -c` doing only that
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

import zex

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("ZEX_BENCH_BUILD", os.path.join(ROOT, "build-bench"))
ARCHIVES = [("Stored", "stored.zip"), ("Shrink", "shrink.zip"), ("Reduce1", "reduce1.zip"),
            ("Reduce4", "reduce4.zip"), ("Implode", "implode6.zip")]
PIECE = 1 << 16
THREADS = (1, 2, 4, 8)


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DZEX_BENCH=ON",
                    "-DZEX_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j4", "--target", "make_bench_archives", "zex_static"], check=True,
                   stdout=subprocess.DEVNULL)
    reader = os.path.join(BUILD, "c_reader")
    subprocess.run(["cc", "-O3", "-std=gnu11", "-I", os.path.join(ROOT, "include"), "-o", reader,
                    os.path.join(HERE, "c_reader.c"), os.path.join(BUILD, "libzex.a"), "-lstdc++", "-lpthread"],
                   check=True)
    archives = os.path.join(BUILD, "python-bench-archives")
    if not os.path.exists(os.path.join(archives, "sizes.tsv")):
        os.makedirs(archives, exist_ok=True)
        subprocess.run([os.path.join(BUILD, "bench", "make_bench_archives"), archives], check=True,
                       stdout=subprocess.DEVNULL)
    return reader, archives


def c_time(reader, archive, member, mode, threads, repeats, cores):
    done = subprocess.run(["taskset", "-c", cores, reader, archive, member, mode, str(threads), str(repeats)],
                          check=True, capture_output=True, text=True)
    return float(done.stdout)


def read_whole(archive, member):
    archive.read(member)


def read_pieces(archive, member):
    with archive.open(member) as reader:
        while reader.read(PIECE):
            pass


def py_time(function, path, member, threads, repeats):
    archives = [zex.ZipFile(path) for _ in range(threads)]
    try:
        function(archives[0], member)  # the page cache and the allocator warmed
        best = float("inf")
        for _ in range(repeats):
            running = [threading.Thread(target=function, args=(a, member)) for a in archives]
            start = time.perf_counter()
            for thread in running:
                thread.start()
            for thread in running:
                thread.join()
            best = min(best, time.perf_counter() - start)
        return best
    finally:
        for archive in archives:
            archive.close()


FUNCTIONS = {"whole": read_whole, "64k": read_pieces}


def other_time(python, mode, path, member, threads, repeats):
    """py_time in another Python, with the zex that one has installed."""
    done = subprocess.run([python, os.path.abspath(__file__), "--time-one", mode, path, member, str(threads),
                           str(repeats)], check=True, capture_output=True, text=True)
    return float(done.stdout)


def startup(archives, cores, other=None):
    """The median wall times of `python -m zex test` of a tiny archive, of `import zipfile`, and of
    the first with the other Python (None without one), 20 runs of each, alternating."""
    tiny = next(os.path.join(archives, name) for name in sorted(os.listdir(archives)) if "tiny" in name)
    commands = [["taskset", "-c", cores, sys.executable, "-m", "zex", "test", tiny],
                ["taskset", "-c", cores, sys.executable, "-c", "import zipfile"]]
    if other:
        commands.append(["taskset", "-c", cores, other, "-m", "zex", "test", tiny])
    times = [[] for _ in commands]
    for _ in range(20):
        for key, command in enumerate(commands):
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            times[key].append(time.perf_counter() - start)
    medians = [statistics.median(runs) for runs in times]
    return medians[0], medians[1], medians[2] if other else None


def make_collection(target, count):
    corpus = os.path.join(ROOT, "tests", "corpus")
    names = sorted(n for n in os.listdir(corpus) if n.lower().endswith(".zip"))
    if os.path.isdir(target):
        return  # made before, whole (it is renamed into place last); its name carries the count
    partial = target + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    for index in range(count):
        folder = os.path.join(partial, "%03d" % (index // 100))
        os.makedirs(folder, exist_ok=True)
        name = names[index % len(names)]
        shutil.copy(os.path.join(corpus, name), os.path.join(folder, "%05d-%s" % (index, name)))
    os.rename(partial, target)


def scan_rows(collection, cores, work):
    rows = []
    reports = {}
    base = ["taskset", "-c", cores, sys.executable, "-m", "zex", "scan", "-o"]

    def timed(label, extra):
        report = os.path.join(work, label.replace(" ", "-") + ".jsonl")
        start = time.perf_counter()
        subprocess.run(base + [report] + extra + [collection], stderr=subprocess.DEVNULL)
        rows.append((label, time.perf_counter() - start))
        with open(report, "rb") as stream:
            reports[label] = stream.read()

    for jobs in (1, 2, 4, 8):
        timed("--jobs %d" % jobs, ["--jobs", str(jobs)])
    client_start = None
    try:
        import distributed
    except ImportError:
        print("scan: Dask (the package distributed) is not installed; its rows are left out")
        distributed = None
    if distributed is not None:
        for workers in (4, 8):
            os.sched_setaffinity(0, parse_cores(cores))  # the workers run on the same cores
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          host="127.0.0.1", dashboard_address=None, silence_logs=40) as cluster:
                timed("dask %d workers" % workers, ["--dask", cluster.scheduler_address])
                if workers == 8:
                    client_start = dask_start(cluster.scheduler_address, cores)
    first = reports["--jobs 1"]
    differing = [label for label, _ in rows if reports[label] != first]
    for label in differing:
        print("scan: the report of %s differs from that of --jobs 1" % label)
    return rows, client_start, differing


def dask_start(address, cores):
    """The median time of a process that imports the Dask client and connects it, and no more."""
    # The scan's own way of connecting where the package has one, else Dask's.
    code = ("import sys\ntry:\n    from zex._scan import dask_client\nexcept ImportError:\n"
            "    from distributed import Client\n    dask_client = lambda address: Client(address, timeout='30s')\n"
            "dask_client(sys.argv[1]).close()\n")
    times = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", cores, sys.executable, "-c", code, address], check=True,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    bare = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", cores, sys.executable, "-c", "pass"], check=True)
        bare.append(time.perf_counter() - start)
    return statistics.median(times) - statistics.median(bare)


def parse_cores(text):
    cores = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cores.update(range(int(low), int(high or low) + 1))
    return cores


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--cores", default=None)
    parser.add_argument("--archives", type=int, default=3000)
    parser.add_argument("--skip-scan", action="store_true")
    parser.add_argument("--scan-only", action="store_true", help="time the scan rows alone")
    parser.add_argument("--only", default=None, help="time only these methods (comma-separated)")
    parser.add_argument("--c-reader", default=None, help="a c_reader built already (bench/clients builds it)")
    parser.add_argument("--inputs", default=None, help="the benchmark's archives, made already")
    parser.add_argument("--collection", default=None, help="the collection to scan, made already")
    parser.add_argument("--json", default=None, help="also write every row's figures to this file")
    parser.add_argument("--other", default=None, metavar="PYTHON",
                        help="another Python whose zex is timed in the same rows, alternating (a before)")
    parser.add_argument("--other-c-reader", default=None, help="the c_reader of the other's library")
    parser.add_argument("--time-one", nargs=5, metavar=("MODE", "ARCHIVE", "MEMBER", "THREADS", "REPEATS"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.time_one:
        mode, path, member, threads, repeats = args.time_one
        print(py_time(FUNCTIONS[mode], path, member, int(threads), int(repeats)))
        return 0
    available = sorted(os.sched_getaffinity(0))
    cores = args.cores or "%d-%d" % (available[0], available[min(7, len(available) - 1)])
    if args.c_reader and args.inputs:
        reader, archives = args.c_reader, args.inputs
    else:
        reader, archives = build()
    figures = []
    os.sched_setaffinity(0, parse_cores(cores))
    print("zex %s (libzex %s) from %s, on cores %s" % (zex.__version__, zex.LIBRARY_VERSION,
                                                     os.path.dirname(zex.__file__), cores))
    print("%-8s %-7s %-11s %10s %10s %7s" % ("method", "member", "row", "C", "Python", "ratio")
          + ("%15s %15s %7s" % ("other's C", "other's Python", "ratio") if args.other else ""))

    def timed(path, name, mode, threads):
        """The best seconds of C and Python on one row, and the other's C and Python after them."""
        found = [c_time(reader, path, name, mode, threads, args.repeats, cores),
                 py_time(FUNCTIONS[mode], path, name, threads, args.repeats)]
        if args.other:
            found += [c_time(args.other_c_reader or reader, path, name, mode, threads, args.repeats, cores),
                      other_time(args.other, mode, path, name, threads, args.repeats)]
        return found

    def figure(row, size, found):
        entry = {"row": row, "unit": "MB/s", "c": size / found[0] / 1e6, "python": size / found[1] / 1e6}
        if args.other:
            entry.update(c_before=size / found[2] / 1e6, python_before=size / found[3] / 1e6)
        figures.append(entry)
    for method, file_name in ARCHIVES:
        if args.scan_only or args.only and method not in args.only.split(","):
            continue
        path = os.path.join(archives, file_name)
        for member in ("text.dat", "binary.dat", "varied.dat"):
            name = next(n for n in zex.ZipFile(path).namelist() if n.startswith(member.split(".")[0]))
            size = zex.ZipFile(path).getinfo(name).file_size
            for row, mode in (("read()", "whole"), ("64K loop", "64k")):
                found = timed(path, name, mode, 1)
                c, py = found[:2]
                print("%-8s %-7s %-11s %7.0f MB/s %6.0f MB/s %6.2f" % (method, member.split(".")[0], row,
                                                                      size / c / 1e6, size / py / 1e6, c / py)
                      + ("%10.0f MB/s %10.0f MB/s %6.2f" % (size / found[2] / 1e6, size / found[3] / 1e6,
                                                           found[2] / found[3]) if args.other else ""))
                figure("%s %s %s" % (method, member.split(".")[0], row), size, found)
            if member != "text.dat":
                continue
            first = None
            for threads in THREADS:
                found = timed(path, name, "64k", threads)
                first = first or found
                ups = [threads * one / now for one, now in zip(first, found)]
                print("%-8s %-7s %-11s %9.2fx %9.2fx %6.2f" % (method, "text", "threads %d" % threads, ups[0], ups[1],
                                                              ups[1] / ups[0])
                      + ("%14.2fx %14.2fx %6.2f" % (ups[2], ups[3], ups[3] / ups[2]) if args.other else ""))
                figure("%s text threads %d" % (method, threads), threads * size, found)
    if not args.scan_only:
        zex_start, bare_start, other_start = startup(archives, cores, args.other)
        print("start-up: python -m zex test %.1f ms, import zipfile %.1f ms: %.2fx" % (
            zex_start * 1e3, bare_start * 1e3, zex_start / bare_start))
        entry = {"row": "start-up", "unit": "s", "python": zex_start, "import zipfile": bare_start}
        if other_start is not None:
            print("start-up of the other: %.1f ms, %.2fx" % (other_start * 1e3, other_start / bare_start))
            entry["python_before"] = other_start
        figures.append(entry)
    if not args.skip_scan:
        collection = args.collection or os.path.join(BUILD, "python-bench-collection-%d" % args.archives)
        make_collection(collection, args.archives)
        work = os.path.join(BUILD, "python-bench-reports")
        os.makedirs(work, exist_ok=True)
        rows, client_start, differing = scan_rows(collection, cores, work)
        one = rows[0][1]
        for label, seconds in rows:
            print("scan %-16s %8.2f s %6.2fx --jobs 1" % (label, seconds, one / seconds))
            figures.append({"row": "scan " + label, "unit": "s", "python": seconds})
        by_label = dict(rows)
        if "dask 8 workers" in by_label:
            print("scan dask 8 workers over --jobs 8: %.2fx" % (by_label["--jobs 8"] / by_label["dask 8 workers"]))
        if client_start is not None:
            print("scan dask start: importing the client and connecting it %.2f s" % client_start)
            figures.append({"row": "scan dask start", "unit": "s", "python": client_start})
        if differing:
            figures.append({"row": "scan reports differ", "unit": "", "python": differing})
    if args.json:
        with open(args.json, "w", encoding="utf-8") as stream:
            json.dump(figures, stream, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
