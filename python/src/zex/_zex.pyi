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

OVERLAPPING_ENTRIES: int
BAD_PASSWORD: int
TOO_DEEP: int
OPEN_ALLOW_OVERLAP: int
OPEN_SALVAGE: int
OPEN_SALVAGE_UNPROVEN: int
SALVAGE_RECOVERED: int
SALVAGE_REPAIRED: int
SALVAGE_PARTIAL: int
SALVAGE_LOST: int
SALVAGE_UNCHECKED: int
REPAIR_CR_RESTORED: int
REPAIR_NUL_RESTORED: int
REPAIR_CR_REMOVED: int
REPAIR_NUL_REMOVED: int
NESTED_DEPTH_MAX: int

class Archive:
    def count(self) -> int: ...
    def entry(self, index: int) -> tuple: ...
    def open(self, index: int, password: Optional[bytes] = ..., limit: int = ...,
             readahead: int = ...) -> Tuple[int, Optional[Stream]]: ...
    def open_nested(self, index: int, password: Optional[bytes] = ..., codepage: int = ...,
                    flags: int = ...) -> Tuple[int, Optional["Archive"]]: ...
    def salvage_info(self, index: int) -> Optional[tuple]: ...
    def salvage_summary(self) -> Optional[tuple]: ...

def open_archive(source: Union[int, bytes, Callable[[int, int], bytes]], size: int, codepage: int, flags: int,
                 password: Optional[bytes], nested_limit: int) -> Tuple[int, Optional[Archive]]: ...
