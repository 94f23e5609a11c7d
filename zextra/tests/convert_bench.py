#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long zextra convert takes beside zlib's level-6 raw deflate of the same content alone, for
each archive given (default: every archive of tests/corpus).

zlib alone deflates, in this process and one after another, the decoded content of every member
that convert re-encodes, one stream per member: no decoding, no reading, no writing, no start-up.
convert is timed as a user runs it, a process that reads OLD.ZIP and writes NEW.ZIP (with its
fsync). The two are timed in alternating rounds, with a round of `zextra --version` beside them
for the process's start-up, so that a machine whose speed drifts slows all three alike; each
figure is the median of the rounds. "ratio" is convert over zlib alone, "net" the same with the
start-up taken off convert's time. Below 1, convert is the faster.

    zextra/tests/convert_bench.py [--rounds N] [--jobs N] ZEXTRA [ARCHIVE...]"""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def legacy_contents(path):
    """The decoded content of the members convert re-encodes (methods 1 to 6), read back from
    a converted copy, which Python's zipfile reads."""
    with zipfile.ZipFile(path) as converted:
        return [converted.read(info) for info in converted.infolist() if info.compress_type == zipfile.ZIP_DEFLATED]


def main():
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--rounds", type=int, default=11)
    options.add_argument("--jobs", help="zextra convert --jobs N (default: its own)")
    options.add_argument("zextra")
    options.add_argument("archives", nargs="*")
    args = options.parse_args()
    archives = args.archives or sorted(glob.glob(os.path.join(HERE, "..", "..", "tests", "corpus", "*.[zZ][iI][pP]")))
    jobs = ["--jobs", args.jobs] if args.jobs else []
    print("%-45s %9s  %9s  %9s  %9s  %6s  %6s" % ("archive", "deflated", "convert", "zlib", "start-up", "ratio",
                                                  "net"))
    with tempfile.TemporaryDirectory() as work:
        new = os.path.join(work, "new.zip")
        for old in archives:
            # Members that zextra refuses (a method it cannot prove) are left out alike.
            command = [args.zextra, "convert", "--skip-bad", "--overwrite", "always"] + jobs + [old, new]
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            contents = legacy_contents(new)

            def convert():
                subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def deflate():
                for content in contents:
                    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
                    compressor.compress(content)
                    compressor.flush()

            def start_up():
                subprocess.run([args.zextra, "--version"], stdout=subprocess.DEVNULL)

            rounds = {"convert": [], "zlib": [], "start-up": []}
            for _ in range(args.rounds):
                rounds["convert"].append(timed(convert))
                rounds["zlib"].append(timed(deflate))
                rounds["start-up"].append(timed(start_up))
            converting, deflating, starting = (statistics.median(rounds[k]) for k in ("convert", "zlib", "start-up"))
            ratio = converting / deflating if deflating else float("inf")
            net = max(converting - starting, 0.0) / deflating if deflating else float("inf")
            print("%-45s %9d  %7.2fms  %7.2fms  %7.2fms  %6.2f  %6.2f" % (
                os.path.basename(old), sum(map(len, contents)), converting * 1e3, deflating * 1e3, starting * 1e3,
                ratio, net))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
