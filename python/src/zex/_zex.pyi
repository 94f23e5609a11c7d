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
VERSION_MISMATCH: int
NO_MEMORY: int
NOT_AN_ARCHIVE: int
BAD_ARCHIVE: int
MULTI_DISK: int
NOT_FOUND: int
ENCRYPTED: int
LIBRARY_VERSION: str

def code_text(code: int) -> str: ...
def code_name(code: int) -> Optional[str]: ...
def method_name(method: int) -> Optional[str]: ...
def codepage_name(codepage: int) -> Optional[str]: ...
def codepage_by_name(name: str) -> int: ...

class Stream:
    verdict: int
    def __init__(self, source: Union[bytes, Callable[[int], bytes]], method: int, flags: int, compressed_size: int,
                 uncompressed_size: int, crc32: int, limit: int = ...) -> None: ...
    def read(self, size: int) -> bytes: ...
    def report(self) -> Tuple[int, Optional[str], int, int, int]: ...
