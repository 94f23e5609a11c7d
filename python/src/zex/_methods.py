# SPDX-License-Identifier: MIT
"""The ZIP compression methods by number, and which of them zex decodes."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:  # names for the annotations only: typing is not imported to run
    from typing import Dict

METHOD_NAMES: Dict[int, str] = {
    0: "Stored",
    1: "Shrunk",
    2: "Reduced1",
    3: "Reduced2",
    4: "Reduced3",
    5: "Reduced4",
    6: "Imploded",
    7: "Tokenized",
    8: "Deflated",
    9: "Deflate64",
    10: "TERSE-old",
    12: "BZip2",
    14: "LZMA",
    18: "TERSE",
    19: "LZ77",
    93: "Zstandard",
    94: "MP3",
    95: "XZ",
    96: "JPEG",
    97: "WavPack",
    98: "PPMd",
    99: "AES",
}


def method_name(method: int) -> str:
    """The usual name of a compression method, or "method N" for one without a name."""
    return METHOD_NAMES.get(method, "method %d" % method)
