#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long zextra convert takes beside zlib's level-6 raw deflate of the same content alone (in
this process, one compressor per member, as convert uses), for each archive given; the best of
five runs each. A ratio below 1 means convert is the faster.

    zextra/tests/convert_bench.py ZEXTRA ARCHIVE..."""

import os
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib


def best(function, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main(zextra, archives):
    with tempfile.TemporaryDirectory() as work:
        new = os.path.join(work, "new.zip")
        for old in archives:
            def convert():
                subprocess.run([zextra, "convert", "--skip-bad", "--overwrite", "always", old, new],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            converting = best(convert)
            with zipfile.ZipFile(new) as archive:
                contents = [archive.read(info) for info in archive.infolist()]

            def deflate():
                for content in contents:
                    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
                    compressor.compress(content)
                    compressor.flush()
            deflating = best(deflate)
            print("%-45s %9d bytes  convert %.4f s  zlib alone %.4f s  ratio %.2f" % (
                os.path.basename(old), sum(map(len, contents)), converting, deflating, converting / deflating))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
