#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long zextra test takes over a collection of archives, in one process, beside zex -t run
once per archive over the same collection; the best of three runs each. The collection is COUNT
archives (default 3000), made as links to (or copies of) the archives of the corpus folder in
turn. A ratio below 1 means zextra is the faster.

    zextra/tests/collection_bench.py ZEXTRA ZEX CORPUS_DIR [COUNT]"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time


def best(function, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def collection(corpus, count, folder):
    sources = sorted(glob.glob(os.path.join(corpus, "*.[zZ][iI][pP]")))
    if not sources:
        sys.exit("collection_bench: no archives in %s" % corpus)
    paths = []
    for i in range(count):
        source = sources[i % len(sources)]
        path = os.path.join(folder, "%05d-%s" % (i, os.path.basename(source)))
        try:
            os.link(source, path)
        except OSError:
            shutil.copyfile(source, path)
        paths.append(path)
    return paths, len(sources)


def main(zextra, zex, corpus, count):
    with tempfile.TemporaryDirectory() as work:
        archives, kinds = collection(corpus, count, work)

        def one_run():
            subprocess.run([zextra, "test"] + archives, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def per_archive():
            for archive in archives:
                subprocess.run([zex, "-t", archive], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        ours = best(one_run)
        theirs = best(per_archive)
    print("%d archives (%d different): zextra test %.3f s, zex -t one process each %.3f s, ratio %.2f"
          % (count, kinds, ours, theirs, ours / theirs))


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else 3000)
