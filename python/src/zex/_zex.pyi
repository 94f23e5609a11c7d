# SPDX-License-Identifier: MIT
from typing import Callable, Optional, Tuple, Union

OK: int
CRC_MISMATCH: int
UNSUPPORTED_METHOD: int
STOPPED: int
BAD_ARGUMENTS: int
MORE: int
TRUNCATED: int
DAMAGED: int
READ_ERROR: int
SIZE_MISMATCH: int
LIMIT_REACHED: int
LIBRARY_VERSION: str

def code_text(code: int) -> str: ...

class Stream:
    verdict: int
    def __init__(self, source: Union[bytes, Callable[[int], bytes]], method: int, flags: int, compressed_size: int,
                 uncompressed_size: int, crc32: int, limit: int = ...) -> None: ...
    def read(self, size: int) -> bytes: ...
    def report(self) -> Tuple[int, Optional[str], int, int, int]: ...
