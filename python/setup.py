# SPDX-License-Identifier: MIT
"""Builds the C extension zex._zex from libzex's own sources.

Built from the repository, the sources are found in ../libzex and ../include. The wheel carries
the compiled extension, which needs nothing else at run time: no shared library is installed or
looked for. The extension uses only CPython's limited API (3.9 and later), so one wheel serves
every later Python too.
"""

import os
import sys

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIBRARY = os.path.join(ROOT, "libzex")
HEADERS = os.path.join(ROOT, "include")

if not os.path.isfile(os.path.join(HEADERS, "zex", "zex.h")):
    sys.exit("zex: libzex's sources are not found beside the package (expected %s); "
             "build the package from a checkout of the zex repository" % LIBRARY)


def relative(path):
    # setuptools wants sources named relative to the project; the library lies one level up.
    return os.path.relpath(path, HERE)


# Every source of the library: the fast decoders, and the plain ones in libzex/reference/ that the
# library's plain form runs.
library_sources = sorted(
    os.path.join(folder, name) for folder, _, names in os.walk(LIBRARY) for name in names if name.endswith(".cpp"))
sources = [relative(os.path.join(HERE, "src", "_zex", "module.cpp"))] + [relative(s) for s in library_sources]

extension = Extension(
    "zex._zex",
    sources=sources,
    include_dirs=[HEADERS, ROOT],
    # Deflate (method 8) through zlib, as in the native build: the one engine for every method the
    # library decodes.
    define_macros=[("Py_LIMITED_API", "0x03090000"), ("ZEX_DEFLATE", "1")],
    libraries=["z"],
    # The native build's optimisation (its Release build: -O3, assertions off), which vectorises
    # the decoders' loops as setuptools' default -O2 does not; it comes after Python's own flags
    # and so wins over them. The machine-level forms (libzex/*_x86_64_v3.cpp) need no flag of
    # their own: they ask for their instruction set function by function, the rest is compiled
    # for the plain target, and the library picks the forms the processor runs when a decoder is
    # made. On other hosts those files compile to nothing.
    extra_compile_args=["-std=c++20", "-O3", "-DNDEBUG", "-Wextra", "-fvisibility=hidden", "-fno-exceptions",
                        "-fno-rtti"],
    extra_link_args=["-static-libstdc++", "-static-libgcc"],
    language="c++",
    py_limited_api=True,
)

setup(ext_modules=[extension], options={"bdist_wheel": {"py_limited_api": "cp39"}})
