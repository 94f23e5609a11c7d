#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long zextra convert takes beside zlib's level-6 raw deflate of the same content alone, for
each archive given (default: every archive of tests/corpus).

zlib alone deflates, in this process and one after another, the decoded content of every member
that convert re-encodes, one stream per member: no decoding, no reading, no writing, no start-up.
convert is timed as a user runs it, a process that reads OLD.ZIP and writes NEW.ZIP (with its
fsync). zlib alone is also timed as a pipeline that keeps what it makes: the same deflating, its
output written to a new file in the same directory as convert's and synced to the disk before it
is closed, as convert syncs NEW.ZIP before it takes its name (both outputs then survive a crash).
The three are timed in alternating rounds, with a round of `zextra --version` beside them for the
process's start-up, so that a machine whose speed drifts slows them all alike; each figure is the
median of the rounds. "ratio" is convert over zlib alone, "net" the same with the start-up taken
off convert's time, and "net/file" convert net of its start-up over zlib writing its file. Below
1, convert is the faster. With --vs OTHER, another zextra (an older build) converts in the same
rounds, and its time and ZEXTRA's over it ("new/old") come last.

    zextra/tests/convert_bench.py [--rounds N] [--jobs N] [--vs OTHER] ZEXTRA [ARCHIVE...]"""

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
    options.add_argument("--vs", metavar="OTHER", help="another zextra, timed in the same rounds")
    options.add_argument("zextra")
    options.add_argument("archives", nargs="*")
    args = options.parse_args()
    archives = args.archives or sorted(glob.glob(os.path.join(HERE, "..", "..", "tests", "corpus", "*.[zZ][iI][pP]")))
    jobs = ["--jobs", args.jobs] if args.jobs else []
    heading = "%-45s %9s  %9s  %9s  %9s  %9s  %6s  %6s  %8s" % ("archive", "deflated", "convert", "zlib", "zlib+file",
                                                                 "start-up", "ratio", "net", "net/file")
    print(heading + ("  %9s  %7s" % ("other", "new/old") if args.vs else ""))
    with tempfile.TemporaryDirectory() as work:
        new = os.path.join(work, "new.zip")
        for old in archives:
            # Members that zextra refuses (a method it cannot prove) are left out alike.
            command = [args.zextra, "convert", "--skip-bad", "--overwrite", "always"] + jobs + [old, new]
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            contents = legacy_contents(new)

            def convert(program=args.zextra):
                subprocess.run([program] + command[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def deflate(keep=None):
                for content in contents:
                    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
                    deflated = compressor.compress(content) + compressor.flush()
                    if keep is not None:
                        os.write(keep, deflated)

            kept = os.path.join(work, "deflated")

            def deflate_to_file():
                # A new file each round, as convert makes one; it is removed outside the timing.
                keep = os.open(kept, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                try:
                    deflate(keep)
                    os.fsync(keep)
                finally:
                    os.close(keep)

            def start_up():
                subprocess.run([args.zextra, "--version"], stdout=subprocess.DEVNULL)

            rounds = {"convert": [], "zlib": [], "zlib+file": [], "start-up": [], "other": []}
            for _ in range(args.rounds):
                rounds["convert"].append(timed(convert))
                if args.vs:
                    rounds["other"].append(timed(lambda: convert(args.vs)))
                rounds["zlib"].append(timed(deflate))
                rounds["zlib+file"].append(timed(deflate_to_file))
                os.unlink(kept)
                rounds["start-up"].append(timed(start_up))
            converting, deflating, filing, starting = (statistics.median(rounds[k])
                                                       for k in ("convert", "zlib", "zlib+file", "start-up"))
            ratio = converting / deflating if deflating else float("inf")
            net = max(converting - starting, 0.0) / deflating if deflating else float("inf")
            net_file = max(converting - starting, 0.0) / filing
            line = "%-45s %9d  %7.2fms  %7.2fms  %7.2fms  %7.2fms  %6.2f  %6.2f  %8.2f" % (
                os.path.basename(old), sum(map(len, contents)), converting * 1e3, deflating * 1e3, filing * 1e3,
                starting * 1e3, ratio, net, net_file)
            if args.vs:
                other = statistics.median(rounds["other"])
                line += "  %7.2fms  %7.2f" % (other * 1e3, converting / other)
            print(line)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
