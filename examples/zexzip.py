"""Reads the legacy members of a ZIP archive opened with Python's own zipfile module, which lists
them but cannot decode Shrink (1), Reduce (2 to 5) or Implode (6), through libzex's shared library.

    import zipfile, zexzip
    with zipfile.ZipFile("old.zip") as archive:
        data = zexzip.read(archive, "README.TXT")

zipfile's ZipInfo gives the method, flags, sizes, CRC-32 and the offset of the local header; the
compressed bytes behind the local header are read from the archive's file and decoded by
zex_decode_buffer. The library is the one named by the environment variable ZEX_LIBRARY, else the
one the system finds as "zex" (libzex.so.1).

From the command line, writes one member to standard output or to a file:

    python3 zexzip.py archive.zip member [output]
"""

import ctypes
import ctypes.util
import os
import struct
import sys
import zipfile

ZEX_OK, ZEX_CRC_MISMATCH, ZEX_UNSUPPORTED_METHOD, ZEX_STOPPED, ZEX_BAD_ARGUMENTS = range(5)


class ZexMember(ctypes.Structure):
    _fields_ = [("method", ctypes.c_int), ("flags", ctypes.c_uint), ("compressed_size", ctypes.c_uint32),
                ("uncompressed_size", ctypes.c_uint32), ("crc32", ctypes.c_uint32)]


class ZexResult(ctypes.Structure):
    _fields_ = [("bytes_written", ctypes.c_uint64), ("crc32", ctypes.c_uint32)]


class ZexError(Exception):
    """A member that did not decode cleanly: the result code, its text and the bytes produced."""

    def __init__(self, code, text, data):
        super().__init__(text)
        self.code, self.data = code, data


def load_library(path=None):
    """Opens the shared library and declares the functions used here."""
    path = path or os.environ.get("ZEX_LIBRARY") or ctypes.util.find_library("zex") or "libzex.so.1"
    lib = ctypes.CDLL(path)
    lib.zex_decoder_new.restype = ctypes.c_void_p
    lib.zex_decoder_new.argtypes = []
    lib.zex_decoder_free.restype = None
    lib.zex_decoder_free.argtypes = [ctypes.c_void_p]
    lib.zex_decode_buffer.restype = ctypes.c_int
    lib.zex_decode_buffer.argtypes = [ctypes.c_void_p, ctypes.POINTER(ZexMember), ctypes.c_char_p, ctypes.c_size_t,
                                      ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ZexResult)]
    lib.zex_code_text.restype = ctypes.c_char_p
    lib.zex_code_text.argtypes = [ctypes.c_int]
    return lib


_library = None


def compressed_bytes(archive, info):
    """The member's compressed data: behind the local header, whose name and extra field may have
    lengths other than the central header's."""
    archive.fp.seek(info.header_offset)
    header = archive.fp.read(30)
    if len(header) != 30 or header[:4] != b"PK\x03\x04":
        raise zipfile.BadZipFile("no local header for %s" % info.filename)
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    archive.fp.seek(info.header_offset + 30 + name_length + extra_length)
    return archive.fp.read(info.compress_size)


def read(archive, member, lib=None):
    """Returns the bytes of a member (a name or a ZipInfo) of an open zipfile.ZipFile; raises
    ZexError when it does not decode cleanly."""
    global _library
    if lib is None:
        _library = _library or load_library()
        lib = _library
    info = member if isinstance(member, zipfile.ZipInfo) else archive.getinfo(member)
    if info.flag_bits & 1:
        raise ZexError(None, "%s is encrypted" % info.filename, b"")
    data = compressed_bytes(archive, info)
    fields = ZexMember(info.compress_type, info.flag_bits, info.compress_size, info.file_size, info.CRC)
    output = ctypes.create_string_buffer(max(info.file_size, 1))
    result = ZexResult()
    decoder = lib.zex_decoder_new()
    if not decoder:
        raise MemoryError("no memory for a zex decoder")
    try:
        code = lib.zex_decode_buffer(decoder, ctypes.byref(fields), data, len(data), output, info.file_size,
                                     ctypes.byref(result))
    finally:
        lib.zex_decoder_free(decoder)
    decoded = output.raw[:result.bytes_written]
    if code != ZEX_OK:
        raise ZexError(code, "%s: %s" % (info.filename, lib.zex_code_text(code).decode()), decoded)
    return decoded


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: python3 zexzip.py archive.zip member [output]\n")
        return 2
    with zipfile.ZipFile(argv[1]) as archive:
        try:
            data = read(archive, argv[2])
        except (KeyError, ZexError, zipfile.BadZipFile) as error:
            sys.stderr.write("zexzip: %s\n" % error)
            return 1
    if len(argv) == 4:
        with open(argv[3], "wb") as out:
            out.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
