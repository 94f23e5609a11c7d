// SPDX-License-Identifier: MIT
/* zex._zex: libzex for Python, through CPython's limited API (3.9 and later).
 *
 * One type, Stream: a member's output on demand. It owns a decoder, opens the member on it with
 * zex_stream_open and hands out bytes with zex_stream_read. Compressed bytes come either from a
 * bytes object given whole, or from a Python callable read(n) that returns the next bytes (at most
 * n; empty at the end). The GIL is released while the library decodes; when the library asks for
 * more compressed bytes, the read function takes the GIL back for the Python call and lets it go
 * again, so other threads run while this one decodes.
 *
 * A read of many bytes is one call of the library, the GIL let go once: the output goes into one
 * bytes object of the asked size, allocated up front only up to READ_CAP, so that a declared size
 * that lies takes no memory the data does not fill; past that the output grows as it arrives.
 * A Stream made with readahead decodes that many bytes at a time into a buffer of its own, and
 * serves small reads from it with the GIL held, so that a loop of small reads lets the GIL go once
 * per readahead bytes rather than once per read.
 *
 * The verdict (the library's detailed result code, its reason, the counts and the CRC-32) is kept
 * on the object; the Python layer turns it into exceptions. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "zex/zex.h"

namespace {

// Compressed bytes are asked from a Python source this many at a time: each ask takes the GIL.
constexpr Py_ssize_t SOURCE_CHUNK = 256 * 1024;
// The most a read allocates ahead of the bytes that come; beyond it, the output grows as it
// arrives (doubling, up to the asked size).
constexpr size_t READ_CAP = 16 * 1024 * 1024;
// The largest readahead a Stream accepts.
constexpr Py_ssize_t READAHEAD_MAX = 64 * 1024 * 1024;

// The decoders of closed Streams, kept for the next ones. A decoder (about 215 KB: the window and
// the decoders' tables) is meant to be made once and reused member after member; a Stream per
// member would otherwise allocate and release one each time, and where the C allocator is told to
// trim its heap (MALLOC_TRIM_THRESHOLD_, as Dask's workers are), every one is a fresh mapping
// whose pages fault in again, which made a scan of small members nearly a third slower. A decoder is
// opened afresh for each member (counts, CRC-32 and a zeroed window), so nothing of one member
// reaches the next. Taken and given back with the GIL held, which guards the list.
constexpr int SPARE_DECODERS_MAX = 8;
zex_decoder* spareDecoders[SPARE_DECODERS_MAX];
int spareDecoderCount = 0;

zex_decoder* takeDecoder() {
    if (spareDecoderCount > 0) return spareDecoders[--spareDecoderCount];
    return zex_decoder_new();
}

void giveBackDecoder(zex_decoder* decoder) {
    if (decoder == nullptr) return;
    if (spareDecoderCount < SPARE_DECODERS_MAX) {
        spareDecoders[spareDecoderCount++] = decoder;
    } else {
        zex_decoder_free(decoder);
    }
}

// Readahead buffers of closed Streams, kept likewise: a buffer past the allocator's mapping
// threshold (128 KiB, fixed where the heap is told to trim) would be a fresh mapping for every
// large member. Only buffers from SPARE_AHEAD_SMALLEST (smaller ones the heap serves without a
// mapping) up to SPARE_AHEAD_LARGEST are kept, so that the kept memory stays bounded (with the
// decoders, under 10 MB). A kept buffer is handed out when it has at least the size asked.
constexpr int SPARE_AHEADS_MAX = 8;
constexpr size_t SPARE_AHEAD_SMALLEST = 64 * 1024;
constexpr size_t SPARE_AHEAD_LARGEST = 1024 * 1024;
struct SpareAhead {
    unsigned char* buffer;
    size_t capacity;
};
SpareAhead spareAheads[SPARE_AHEADS_MAX];
int spareAheadCount = 0;

unsigned char* takeAheadBuffer(size_t size, size_t* capacity) {
    for (int i = spareAheadCount - 1; i >= 0; --i) {
        if (spareAheads[i].capacity < size) continue;
        unsigned char* buffer = spareAheads[i].buffer;
        *capacity = spareAheads[i].capacity;
        spareAheads[i] = spareAheads[--spareAheadCount];
        return buffer;
    }
    *capacity = size;
    return static_cast<unsigned char*>(std::malloc(size));
}

void giveBackAheadBuffer(unsigned char* buffer, size_t capacity) {
    if (buffer == nullptr) return;
    if (spareAheadCount < SPARE_AHEADS_MAX && capacity >= SPARE_AHEAD_SMALLEST && capacity <= SPARE_AHEAD_LARGEST) {
        spareAheads[spareAheadCount++] = SpareAhead{buffer, capacity};
    } else {
        std::free(buffer);
    }
}

struct Stream {
    PyObject ob_base;  // PyObject_HEAD
    zex_decoder* decoder;
    PyObject* source;         // bytes given whole, or a callable read(n)
    PyObject* lent;           // the bytes last lent to the library, kept alive until the next lend
    PyObject* owner;          // the Archive whose entry the decoder reads, or null
    PyThreadState* thread;    // this thread's state while the GIL is let go, else null
    uint64_t compressedLeft;  // compressed bytes the library may still ask for
    int verdict;              // the library's last return: ZEX_MORE while it may give more
    unsigned char* ahead;     // the readahead buffer (malloc), or null until a read needs it
    size_t aheadSize;         // its size; 0 without readahead
    size_t aheadCapacity;     // the bytes the buffer has room for (a kept one may have more)
    size_t aheadStart;        // the decoded bytes not yet handed out lie at [aheadStart, aheadEnd)
    size_t aheadEnd;
    bool wholeSourceLent;  // a bytes source goes out in one lend
    bool busy;             // a read is running (on another thread, with the GIL let go)
    bool failed;           // the Python source raised; its exception is pending
    bool broken;           // a read lost decoded bytes to a failed allocation: no more reads
};

/* The library's read function. For a callable source it runs with the GIL let go by
 * Stream.read, takes it back for the call, and lets it go again before returning. */
size_t lendCompressed(void* context, const unsigned char** data) {
    Stream* s = static_cast<Stream*>(context);
    if (s->failed || s->compressedLeft == 0) return 0;
    if (PyBytes_Check(s->source)) {
        if (s->wholeSourceLent) return 0;
        s->wholeSourceLent = true;
        char* bytes = nullptr;
        Py_ssize_t size = 0;
        PyBytes_AsStringAndSize(s->source, &bytes, &size);
        *data = reinterpret_cast<const unsigned char*>(bytes);
        s->compressedLeft = 0;
        return static_cast<size_t>(size);
    }

    // Called while the GIL is let go (from Stream.read), or with it held (should the library read
    // as a member opens).
    PyThreadState* letGo = s->thread;
    if (letGo != nullptr) PyEval_RestoreThread(letGo);
    s->thread = nullptr;
    Py_CLEAR(s->lent);
    Py_ssize_t want = s->compressedLeft < static_cast<uint64_t>(SOURCE_CHUNK)
                          ? static_cast<Py_ssize_t>(s->compressedLeft)
                          : SOURCE_CHUNK;
    PyObject* chunk = PyObject_CallFunction(s->source, "n", want);
    size_t lent = 0;
    if (chunk == nullptr) {
        s->failed = true;
    } else if (!PyBytes_Check(chunk)) {
        PyErr_SetString(PyExc_TypeError, "the source's read() must return bytes");
        Py_DECREF(chunk);
        s->failed = true;
    } else {
        char* bytes = nullptr;
        Py_ssize_t size = 0;
        PyBytes_AsStringAndSize(chunk, &bytes, &size);
        // A source that gives more than was asked is held to what was asked.
        if (size > want) size = want;
        s->lent = chunk;
        *data = reinterpret_cast<const unsigned char*>(bytes);
        lent = static_cast<size_t>(size);
        s->compressedLeft -= lent;
        if (lent == 0) s->compressedLeft = 0;
    }
    if (letGo != nullptr) s->thread = PyEval_SaveThread();
    return s->failed ? ZEX_READ_FAILED : lent;
}

int streamInit(PyObject* self, PyObject* args, PyObject* kwargs) {
    Stream* s = reinterpret_cast<Stream*>(self);
    static const char* keywords[] = {"source", "method",    "flags", "compressed_size", "uncompressed_size", "crc32",
                                     "limit",  "readahead", nullptr};
    PyObject* source = nullptr;
    int method = 0;
    unsigned int flags = 0;
    unsigned long long compressedSize = 0, uncompressedSize = 0, limit = 0;
    unsigned long crc = 0;
    Py_ssize_t readahead = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OiIKKk|Kn", const_cast<char**>(keywords), &source, &method, &flags,
                                     &compressedSize, &uncompressedSize, &crc, &limit, &readahead))
        return -1;
    if (readahead < 0 || readahead > READAHEAD_MAX) {
        PyErr_Format(PyExc_ValueError, "readahead must be 0 to %zd", READAHEAD_MAX);
        return -1;
    }
    if (!PyBytes_Check(source) && !PyCallable_Check(source)) {
        PyErr_SetString(PyExc_TypeError, "source must be bytes or a callable read(n)");
        return -1;
    }
    if (compressedSize > 0xFFFFFFFFull || uncompressedSize > 0xFFFFFFFFull || crc > 0xFFFFFFFFul) {
        PyErr_SetString(PyExc_OverflowError, "sizes and CRC-32 are 32-bit values");
        return -1;
    }
    if (s->decoder != nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "a Stream is opened once");
        return -1;
    }
    s->decoder = takeDecoder();
    if (s->decoder == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // The buffer is made at the first read that needs it, and no larger than the limit, which
    // the decoder never passes: a small member opened for a scan costs no large allocation.
    s->aheadSize = limit > 0 && limit < static_cast<unsigned long long>(readahead) ? static_cast<size_t>(limit)
                                                                                   : static_cast<size_t>(readahead);
    Py_INCREF(source);
    s->source = source;
    s->compressedLeft = compressedSize;
    zex_decoder_set_limit(s->decoder, limit);
    zex_member member{method, flags, static_cast<uint32_t>(compressedSize), static_cast<uint32_t>(uncompressedSize),
                      static_cast<uint32_t>(crc)};
    int code = zex_stream_open(s->decoder, &member, lendCompressed, s);
    if (s->failed) return -1;  // the source raised
    if (code != ZEX_OK) {
        PyErr_Format(PyExc_ValueError, "cannot decode method %d: %s", method, zex_code_text(code));
        return -1;
    }
    s->verdict = ZEX_MORE;
    return 0;
}

/* A read lets the GIL go while the decoder runs, and takes it back to call a callable source: in
 * either window another call on the same Stream (from another thread, or from the source itself)
 * would meet the decoder mid-step. Such a call is refused. True when it is. */
bool refuseWhileBusy(const Stream* s) {
    if (!s->busy) return false;
    PyErr_SetString(PyExc_RuntimeError, "the Stream is in the middle of a read");
    return true;
}

/* The verdict as the caller sees it: ZEX_MORE while decoded bytes wait in the readahead buffer. */
int visibleVerdict(const Stream* s) { return s->aheadStart < s->aheadEnd ? ZEX_MORE : s->verdict; }

/* Refuses a read on a Stream that is not open, is busy, or lost output to a failed allocation.
 * True when it is refused (an exception set). */
bool refuseRead(const Stream* s) {
    if (s->decoder == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the Stream is not open");
        return true;
    }
    if (refuseWhileBusy(s)) return true;
    if (s->broken) {
        PyErr_SetString(PyExc_MemoryError, "the Stream lost decoded bytes to a failed allocation");
        return true;
    }
    return false;
}

/* Hands out up to size bytes of the readahead buffer into room; returns the count. */
size_t takeAhead(Stream* s, char* room, size_t size) {
    size_t count = s->aheadEnd - s->aheadStart;
    if (count > size) count = size;
    if (count > 0) std::memcpy(room, s->ahead + s->aheadStart, count);
    s->aheadStart += count;
    if (s->aheadStart == s->aheadEnd) s->aheadStart = s->aheadEnd = 0;
    return count;
}

/* The output of one read as it is filled: first the bytes object made for it, then, once the
 * output outgrows that, a buffer that doubles up to the asked size. */
struct Output {
    char* room;        // where the output lies: the bytes object's, or grown
    size_t capacity;   // room's size
    size_t produced;   // bytes in room
    size_t want;       // the asked size: room never grows past it
    char* grown;       // the grown buffer (malloc), or null while the bytes object holds all
    bool outOfMemory;  // growing failed: the decoder's bytes past produced are lost
};

/* Decodes into out until it holds out.want bytes or the member ends. Runs with the GIL let go:
 * it allocates with malloc, which needs no GIL. */
void decodeOutput(Stream* s, Output& out) {
    while (s->verdict == ZEX_MORE && out.produced < out.want) {
        if (out.produced == out.capacity) {
            size_t bigger = out.capacity > out.want / 2 ? out.want : out.capacity * 2;
            char* grown =
                static_cast<char*>(out.grown == nullptr ? std::malloc(bigger) : std::realloc(out.grown, bigger));
            if (grown == nullptr) {
                out.outOfMemory = true;
                return;
            }
            if (out.grown == nullptr) std::memcpy(grown, out.room, out.produced);
            out.grown = out.room = grown;
            out.capacity = bigger;
        }
        size_t produced = 0;
        s->verdict = zex_stream_read(s->decoder, out.room + out.produced, out.capacity - out.produced, &produced);
        out.produced += produced;
    }
}

/* Refills the readahead buffer from the decoder. Runs with the GIL let go. */
void decodeAhead(Stream* s) {
    assert(s->aheadStart == s->aheadEnd);
    size_t produced = 0;
    s->aheadStart = 0;
    if (s->verdict == ZEX_MORE) s->verdict = zex_stream_read(s->decoder, s->ahead, s->aheadSize, &produced);
    s->aheadEnd = produced;
}

/* Stream.read(size): up to size decoded bytes; fewer only when the member has ended, and then
 * the verdict is set. The GIL is let go once for all the decoding of the call. */
PyObject* streamRead(PyObject* self, PyObject* args) {
    Stream* s = reinterpret_cast<Stream*>(self);
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "n", &size)) return nullptr;
    if (refuseRead(s)) return nullptr;
    if (size < 0) {
        PyErr_SetString(PyExc_ValueError, "size must not be negative");
        return nullptr;
    }
    if (visibleVerdict(s) != ZEX_MORE || size == 0) return PyBytes_FromStringAndSize(nullptr, 0);
    const size_t want = static_cast<size_t>(size);
    const size_t waiting = s->aheadEnd - s->aheadStart;
    if (waiting >= want) {  // served from the readahead, the GIL held
        PyObject* out = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(s->ahead + s->aheadStart), size);
        if (out == nullptr) return nullptr;
        s->aheadStart += want;
        if (s->aheadStart == s->aheadEnd) s->aheadStart = s->aheadEnd = 0;
        return out;
    }

    // The bytes object is made no larger than READ_CAP (or what already waits) ahead of the data.
    size_t first = want;
    if (first > READ_CAP && first > waiting) first = READ_CAP > waiting ? READ_CAP : waiting;
    PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(first));
    if (object == nullptr) return nullptr;
    Output out{PyBytes_AsString(object), first, 0, want, nullptr, false};
    out.produced = takeAhead(s, out.room, want);
    // A small read on a Stream with readahead refills the buffer and takes the rest from it; a
    // read as large as the buffer decodes straight into the output.
    const bool refill = s->aheadSize > 0 && want - out.produced < s->aheadSize;
    if (refill && s->ahead == nullptr) {
        s->ahead = takeAheadBuffer(s->aheadSize, &s->aheadCapacity);
        if (s->ahead == nullptr) {  // nothing was taken from the decoder yet
            Py_DECREF(object);
            return PyErr_NoMemory();
        }
    }
    s->busy = true;
    s->thread = PyEval_SaveThread();
    if (refill) {
        decodeAhead(s);
    } else {
        decodeOutput(s, out);
    }
    PyEval_RestoreThread(s->thread);
    s->thread = nullptr;
    s->busy = false;
    if (refill) out.produced += takeAhead(s, out.room + out.produced, want - out.produced);
    // The lent bytes stay: a paused decoder may still be reading them.
    if (s->failed || out.outOfMemory) {  // the source's exception goes to the caller
        if (out.outOfMemory) {
            s->broken = true;
            if (!s->failed) PyErr_NoMemory();
        }
        std::free(out.grown);
        Py_DECREF(object);
        return nullptr;
    }
    if (out.grown == nullptr && out.produced == first) return object;
    PyObject* result = PyBytes_FromStringAndSize(out.room, static_cast<Py_ssize_t>(out.produced));
    std::free(out.grown);
    Py_DECREF(object);
    return result;
}

/* Stream.report(): (code, reason, bytes_in, bytes_out, crc32) of the decode so far. */
PyObject* streamReport(PyObject* self, PyObject*) {
    Stream* s = reinterpret_cast<Stream*>(self);
    if (s->decoder == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the Stream is not open");
        return nullptr;
    }
    if (refuseWhileBusy(s)) return nullptr;
    zex_report report{};
    zex_decoder_report(s->decoder, &report);
    if (visibleVerdict(s) == ZEX_MORE) report.code = ZEX_MORE;
    return Py_BuildValue("(izKKk)", report.code, report.reason, static_cast<unsigned long long>(report.bytes_in),
                         static_cast<unsigned long long>(report.bytes_out), static_cast<unsigned long>(report.crc32));
}

PyObject* streamVerdict(PyObject* self, void*) {
    return PyLong_FromLong(visibleVerdict(reinterpret_cast<Stream*>(self)));
}

void streamDealloc(PyObject* self) {
    Stream* s = reinterpret_cast<Stream*>(self);
    giveBackDecoder(s->decoder);
    giveBackAheadBuffer(s->ahead, s->aheadCapacity);
    Py_CLEAR(s->source);
    Py_CLEAR(s->lent);
    Py_CLEAR(s->owner);
    PyTypeObject* type = Py_TYPE(self);
    freefunc release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    release(self);
    Py_DECREF(type);
}

PyMethodDef streamMethods[] = {
    {"read", streamRead, METH_VARARGS, "read(size) -> bytes: up to size decoded bytes; fewer only at the end."},
    {"report", streamReport, METH_NOARGS, "report() -> (code, reason, bytes_in, bytes_out, crc32)."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef streamGetters[] = {
    {"verdict", streamVerdict, nullptr, "ZEX_MORE while the member is open, then the library's verdict.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot streamSlots[] = {
    {Py_tp_doc, const_cast<char*>("Stream(source, method, flags, compressed_size, uncompressed_size, crc32, limit=0, "
                                  "readahead=0)\n"
                                  "A member's decoded bytes on demand; with readahead, decoded that many bytes at "
                                  "a time.")},
    {Py_tp_init, reinterpret_cast<void*>(streamInit)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(streamDealloc)},
    {Py_tp_methods, streamMethods},
    {Py_tp_getset, streamGetters},
    {0, nullptr}};

PyType_Spec streamSpec = {"zex._zex.Stream", sizeof(Stream), 0, Py_TPFLAGS_DEFAULT, streamSlots};

/* ---- Archive: libzex's archive reader over a file descriptor, bytes in memory, or a Python
 * callable read_at(offset, size). Its entries' streams are Stream objects that hold it alive. */

// The Stream type, for the streams an Archive opens; set when the module is made.
PyObject* streamType = nullptr;
PyObject* archiveType = nullptr;

struct Archive {
    PyObject ob_base;  // PyObject_HEAD
    zex_archive* archive;
    PyObject* source;  // the bytes the archive borrows, or the callable it reads through, or null
    int fd;            // a descriptor of the archive's file, this object's own, or -1
};

/* Reads through the Python callable. The library calls it with or without the GIL held (a
 * stream's read lets the GIL go), so the GIL is taken here either way. A callable that raises,
 * or returns something else than bytes, is a read error of the archive. */
size_t readAtCallable(void* context, uint64_t offset, void* buffer, size_t size) {
    Archive* a = static_cast<Archive*>(context);
    PyGILState_STATE state = PyGILState_Ensure();
    size_t result = ZEX_READ_FAILED;
    PyObject* chunk =
        PyObject_CallFunction(a->source, "Kn", static_cast<unsigned long long>(offset), static_cast<Py_ssize_t>(size));
    if (chunk != nullptr && PyBytes_Check(chunk)) {
        char* bytes = nullptr;
        Py_ssize_t length = 0;
        PyBytes_AsStringAndSize(chunk, &bytes, &length);
        result = static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size;
        std::memcpy(buffer, bytes, result);
    }
    if (PyErr_Occurred()) PyErr_Clear();
    Py_XDECREF(chunk);
    PyGILState_Release(state);
    return result;
}

#if !defined(_WIN32)
/* Reads the archive's file with pread, which needs no GIL and no shared file position: streams of
 * one archive on several threads read it at once. */
size_t readAtDescriptor(void* context, uint64_t offset, void* buffer, size_t size) {
    const Archive* a = static_cast<const Archive*>(context);
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(a->fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) return ZEX_READ_FAILED;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}
#endif

Archive* newArchive() {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(archiveType);
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Archive* a = reinterpret_cast<Archive*>(alloc(type, 0));
    if (a == nullptr) return nullptr;
    a->archive = nullptr;
    a->source = nullptr;
    a->fd = -1;
    return a;
}

void archiveDealloc(PyObject* self) {
    Archive* a = reinterpret_cast<Archive*>(self);
    zex_archive_close(a->archive);
#if !defined(_WIN32)
    if (a->fd >= 0) close(a->fd);
#endif
    Py_CLEAR(a->source);
    PyTypeObject* type = Py_TYPE(self);
    freefunc release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    release(self);
    Py_DECREF(type);
}

/* A password argument: None, or bytes. */
bool passwordBytes(PyObject* password, const void** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    if (password == Py_None) return true;
    if (!PyBytes_Check(password)) {
        PyErr_SetString(PyExc_TypeError, "password must be bytes or None");
        return false;
    }
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    PyBytes_AsStringAndSize(password, &bytes, &length);
    *data = bytes;
    *size = static_cast<size_t>(length);
    return true;
}

/* open_archive(source, size, codepage, flags, password, nested_limit) -> (code, Archive or None).
 * source is a file descriptor (duplicated: the Archive owns its copy), bytes, or a callable
 * read_at(offset, size). The code is the library's: ZEX_OK, ZEX_NOT_AN_ARCHIVE, ... */
PyObject* openArchive(PyObject*, PyObject* args) {
    PyObject* source = nullptr;
    unsigned long long size = 0, nestedLimit = 0;
    int codepage = 0;
    unsigned int flags = 0;
    PyObject* password = Py_None;
    if (!PyArg_ParseTuple(args, "OKiIOK", &source, &size, &codepage, &flags, &password, &nestedLimit)) return nullptr;
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.codepage = codepage;
    options.flags = flags;
    options.nested_limit = nestedLimit;
    if (!passwordBytes(password, &options.password, &options.password_size)) return nullptr;
    Archive* a = newArchive();
    if (a == nullptr) return nullptr;
    int code = ZEX_BAD_ARGUMENTS;
    if (PyBytes_Check(source)) {
        Py_INCREF(source);
        a->source = source;
        char* bytes = nullptr;
        Py_ssize_t length = 0;
        PyBytes_AsStringAndSize(source, &bytes, &length);
        code = zex_archive_open_memory2(bytes, static_cast<size_t>(length), &options, &a->archive);
    } else if (PyLong_Check(source)) {
#if defined(_WIN32)
        PyErr_SetString(PyExc_TypeError, "a file descriptor is no source here");
        Py_DECREF(a);
        return nullptr;
#else
        int fd = static_cast<int>(PyLong_AsLong(source));
        if (PyErr_Occurred()) {
            Py_DECREF(a);
            return nullptr;
        }
        a->fd = dup(fd);
        if (a->fd < 0) {
            Py_DECREF(a);
            return PyErr_SetFromErrno(PyExc_OSError);
        }
        Py_BEGIN_ALLOW_THREADS code = zex_archive_open_reader2(readAtDescriptor, a, size, &options, &a->archive);
        Py_END_ALLOW_THREADS
#endif
    } else if (PyCallable_Check(source)) {
        Py_INCREF(source);
        a->source = source;
        code = zex_archive_open_reader2(readAtCallable, a, size, &options, &a->archive);
    } else {
        Py_DECREF(a);
        PyErr_SetString(PyExc_TypeError, "source must be a file descriptor, bytes or a callable read_at(offset, size)");
        return nullptr;
    }
    if (code != ZEX_OK) {
        Py_DECREF(a);
        return Py_BuildValue("(iO)", code, Py_None);
    }
    PyObject* result = Py_BuildValue("(iO)", code, reinterpret_cast<PyObject*>(a));
    Py_DECREF(a);
    return result;
}

/* An index argument that names an entry of the archive; false (IndexError set) otherwise. */
bool entryIndex(const Archive* a, Py_ssize_t index) {
    if (index < 0 || static_cast<size_t>(index) >= zex_archive_count(a->archive)) {
        PyErr_SetString(PyExc_IndexError, "no entry of that index");
        return false;
    }
    return true;
}

PyObject* archiveCount(PyObject* self, PyObject*) {
    return PyLong_FromSize_t(zex_archive_count(reinterpret_cast<Archive*>(self)->archive));
}

/* entry(index) -> (name, raw_name, comment, method, flags, compressed_size, uncompressed_size,
 * crc32, dos_date, dos_time, host_system, version_made_by, version_needed, external_attributes,
 * local_header_offset, encrypted, is_directory). */
PyObject* archiveEntry(PyObject* self, PyObject* args) {
    Archive* a = reinterpret_cast<Archive*>(self);
    Py_ssize_t index = 0;
    if (!PyArg_ParseTuple(args, "n", &index) || !entryIndex(a, index)) return nullptr;
    zex_entry e{};
    if (zex_archive_entry2(a->archive, static_cast<size_t>(index), &e, sizeof e) != ZEX_OK) {
        PyErr_SetString(PyExc_IndexError, "no entry of that index");
        return nullptr;
    }
    PyObject* name = PyUnicode_DecodeUTF8(e.name, static_cast<Py_ssize_t>(std::strlen(e.name)), "replace");
    if (name == nullptr) return nullptr;
    return Py_BuildValue("(Ny#y#iIkkkIIiIIkKii)", name, reinterpret_cast<const char*>(e.raw_name),
                         static_cast<Py_ssize_t>(e.raw_name_size), reinterpret_cast<const char*>(e.comment),
                         static_cast<Py_ssize_t>(e.comment_size), e.method, e.flags,
                         static_cast<unsigned long>(e.compressed_size), static_cast<unsigned long>(e.uncompressed_size),
                         static_cast<unsigned long>(e.crc32), e.dos_date, e.dos_time, e.host_system, e.version_made_by,
                         e.version_needed, static_cast<unsigned long>(e.external_attributes),
                         static_cast<unsigned long long>(e.local_header_offset), e.encrypted, e.is_directory);
}

/* open(index, password=None, limit=0, readahead=0) -> (code, Stream or None): the entry's data
 * as a stream, decoded (and deciphered with the password, else the archive's), or the library's
 * refusal: ZEX_UNSUPPORTED_METHOD, ZEX_ENCRYPTED, ZEX_BAD_PASSWORD, ZEX_BAD_ARCHIVE, ... */
PyObject* archiveOpen(PyObject* self, PyObject* args) {
    Archive* a = reinterpret_cast<Archive*>(self);
    Py_ssize_t index = 0, readahead = 0;
    PyObject* password = Py_None;
    unsigned long long limit = 0;
    if (!PyArg_ParseTuple(args, "n|OKn", &index, &password, &limit, &readahead) || !entryIndex(a, index))
        return nullptr;
    if (readahead < 0 || readahead > READAHEAD_MAX) {
        PyErr_Format(PyExc_ValueError, "readahead must be 0 to %zd", READAHEAD_MAX);
        return nullptr;
    }
    zex_member_options options = ZEX_MEMBER_OPTIONS_INIT;
    if (!passwordBytes(password, &options.password, &options.password_size)) return nullptr;
    PyObject* object = PyType_GenericNew(reinterpret_cast<PyTypeObject*>(streamType), nullptr, nullptr);
    if (object == nullptr) return nullptr;
    Stream* s = reinterpret_cast<Stream*>(object);
    s->decoder = takeDecoder();
    if (s->decoder == nullptr) {
        Py_DECREF(object);
        return PyErr_NoMemory();
    }
    zex_decoder_set_limit(s->decoder, limit);
    s->aheadSize = limit > 0 && limit < static_cast<unsigned long long>(readahead) ? static_cast<size_t>(limit)
                                                                                   : static_cast<size_t>(readahead);
    int code = zex_archive_open_member2(a->archive, static_cast<size_t>(index), s->decoder, &options);
    if (code != ZEX_OK) {
        Py_DECREF(object);
        return Py_BuildValue("(iO)", code, Py_None);
    }
    Py_INCREF(self);
    s->owner = self;
    s->verdict = ZEX_MORE;
    PyObject* result = Py_BuildValue("(iO)", code, object);
    Py_DECREF(object);
    return result;
}

/* open_nested(index, password=None, codepage=0, flags=0) -> (code, Archive or None): the entry
 * opened as an archive of its own, within the library's bounds of depth and bytes. */
PyObject* archiveOpenNested(PyObject* self, PyObject* args) {
    Archive* a = reinterpret_cast<Archive*>(self);
    Py_ssize_t index = 0;
    PyObject* password = Py_None;
    int codepage = 0;
    unsigned int flags = 0;
    if (!PyArg_ParseTuple(args, "n|OiI", &index, &password, &codepage, &flags) || !entryIndex(a, index)) return nullptr;
    zex_member_options memberOptions = ZEX_MEMBER_OPTIONS_INIT;
    if (!passwordBytes(password, &memberOptions.password, &memberOptions.password_size)) return nullptr;
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.codepage = codepage;
    options.flags = flags;
    options.password = memberOptions.password;
    options.password_size = memberOptions.password_size;
    zex_decoder* decoder = takeDecoder();
    if (decoder == nullptr) return PyErr_NoMemory();
    // A spare decoder keeps the output limit of its last use (a member's size, or what an earlier
    // nested open left of its bound); the inner archive is bounded by the library's own count of
    // the bytes nested archives hold, so no such limit may cut it.
    zex_decoder_set_limit(decoder, 0);
    Archive* inner = newArchive();
    if (inner == nullptr) {
        giveBackDecoder(decoder);
        return nullptr;
    }
    int code = zex_archive_open_nested(a->archive, static_cast<size_t>(index), decoder,
                                       password == Py_None ? nullptr : &memberOptions, &options, &inner->archive);
    giveBackDecoder(decoder);
    if (code != ZEX_OK) {
        Py_DECREF(inner);
        return Py_BuildValue("(iO)", code, Py_None);
    }
    PyObject* result = Py_BuildValue("(iO)", code, reinterpret_cast<PyObject*>(inner));
    Py_DECREF(inner);
    return result;
}

/* salvage_info(index) -> None for an archive not opened for salvage, else (verdict, reason,
 * header_offset, data_offset, has_central, method, crc32, compressed_size, uncompressed_size,
 * compressed_found, output_crc32, good_size, repair_kind, repair_offsets, search_gave_up,
 * repair_count); repair_offsets holds the first ZEX_SALVAGE_MAX_REPAIRS of repair_count; offsets the library has none
 * for are None. */
PyObject* archiveSalvageInfo(PyObject* self, PyObject* args) {
    Archive* a = reinterpret_cast<Archive*>(self);
    Py_ssize_t index = 0;
    if (!PyArg_ParseTuple(args, "n", &index) || !entryIndex(a, index)) return nullptr;
    zex_salvage_info info{};
    if (zex_archive_salvage_info(a->archive, static_cast<size_t>(index), &info, sizeof info) != ZEX_OK) Py_RETURN_NONE;
    size_t count = info.repair_count < ZEX_SALVAGE_MAX_REPAIRS ? info.repair_count : ZEX_SALVAGE_MAX_REPAIRS;
    PyObject* offsets = PyList_New(static_cast<Py_ssize_t>(count));
    if (offsets == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        PyObject* offset = PyLong_FromUnsignedLongLong(info.repair_offsets[i]);
        if (offset == nullptr) {
            Py_DECREF(offsets);
            return nullptr;
        }
        PyList_SetItem(offsets, static_cast<Py_ssize_t>(i), offset);
    }
    auto offsetOrNone = [](uint64_t offset) {
        if (offset == UINT64_MAX) Py_RETURN_NONE;
        return PyLong_FromUnsignedLongLong(offset);
    };
    return Py_BuildValue("(izNNiikkkkkKiNin)", info.verdict, info.reason, offsetOrNone(info.header_offset),
                         offsetOrNone(info.data_offset), info.has_central, info.method,
                         static_cast<unsigned long>(info.crc32), static_cast<unsigned long>(info.compressed_size),
                         static_cast<unsigned long>(info.uncompressed_size),
                         static_cast<unsigned long>(info.compressed_found),
                         static_cast<unsigned long>(info.output_crc32), static_cast<unsigned long long>(info.good_size),
                         info.repair_kind, offsets, info.search_gave_up, static_cast<Py_ssize_t>(info.repair_count));
}

/* salvage_summary() -> None for an archive not opened for salvage, else (unreadable_centrals,
 * unproven). */
PyObject* archiveSalvageSummary(PyObject* self, PyObject*) {
    Archive* a = reinterpret_cast<Archive*>(self);
    zex_salvage_summary summary{};
    if (zex_archive_salvage_summary(a->archive, &summary, sizeof summary) != ZEX_OK) Py_RETURN_NONE;
    return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(summary.unreadable_centrals),
                         summary.unproven != 0 ? Py_True : Py_False);
}

PyMethodDef archiveMethods[] = {
    {"count", archiveCount, METH_NOARGS, "count() -> int: the number of entries."},
    {"entry", archiveEntry, METH_VARARGS, "entry(index) -> tuple: the entry's fields."},
    {"open", archiveOpen, METH_VARARGS, "open(index, password=None, limit=0, readahead=0) -> (code, Stream or None)."},
    {"open_nested", archiveOpenNested, METH_VARARGS,
     "open_nested(index, password=None, codepage=0, flags=0) -> (code, Archive or None)."},
    {"salvage_info", archiveSalvageInfo, METH_VARARGS, "salvage_info(index) -> tuple or None."},
    {"salvage_summary", archiveSalvageSummary, METH_NOARGS, "salvage_summary() -> tuple or None."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot archiveSlots[] = {{Py_tp_doc, const_cast<char*>("An archive opened by libzex's reader (open_archive).")},
                              {Py_tp_dealloc, reinterpret_cast<void*>(archiveDealloc)},
                              {Py_tp_methods, archiveMethods},
                              {0, nullptr}};

PyType_Spec archiveSpec = {"zex._zex.Archive", sizeof(Archive), 0, Py_TPFLAGS_DEFAULT, archiveSlots};

PyObject* codeText(PyObject*, PyObject* args) {
    int code = 0;
    if (!PyArg_ParseTuple(args, "i", &code)) return nullptr;
    return PyUnicode_FromString(zex_code_text(code));
}

/* A name the library gives, or None where it gives none. */
PyObject* nameOrNone(const char* name) {
    if (name == nullptr) Py_RETURN_NONE;
    return PyUnicode_FromString(name);
}

/* The library's name for a number: a result code, a method or a code page. */
template <const char* (*nameOf)(int)>
PyObject* nameOfNumber(PyObject*, PyObject* args) {
    int number = 0;
    if (!PyArg_ParseTuple(args, "i", &number)) return nullptr;
    return nameOrNone(nameOf(number));
}

PyObject* codepageByName(PyObject*, PyObject* args) {
    const char* name = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "s#", &name, &size)) return nullptr;
    // A string with a NUL inside names no code page, whatever stands before the NUL.
    if (std::strlen(name) != static_cast<size_t>(size)) return PyLong_FromLong(0);
    return PyLong_FromLong(zex_codepage_by_name(name));
}

PyMethodDef moduleMethods[] = {
    {"code_text", codeText, METH_VARARGS, "code_text(code) -> str: the library's text for a result code."},
    {"code_name", nameOfNumber<zex_code_name>, METH_VARARGS,
     "code_name(code) -> str or None: the library's name of a result code (\"ZEX_OK\", ...)."},
    {"method_name", nameOfNumber<zex_method_name>, METH_VARARGS,
     "method_name(method) -> str or None: the usual name of a ZIP compression method."},
    {"codepage_name", nameOfNumber<zex_codepage_name>, METH_VARARGS,
     "codepage_name(codepage) -> str or None: \"cp437\", \"cp850\" or \"cp866\"."},
    {"codepage_by_name", codepageByName, METH_VARARGS,
     "codepage_by_name(name) -> int: the code page a name names (437, 850, 866), or 0."},
    {"open_archive", openArchive, METH_VARARGS,
     "open_archive(source, size, codepage, flags, password, nested_limit) -> (code, Archive or None)."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "zex._zex", "libzex's decoders.", -1, moduleMethods, nullptr, nullptr, nullptr, nullptr};

// Result codes are small numbers; every one the library names becomes a constant of the module,
// under its name without the "ZEX_" prefix.
constexpr int HIGHEST_CODE = 255;
constexpr size_t CODE_PREFIX = 4;  // "ZEX_"

}  // namespace

// CPython finds the module by this name.
extern "C" PyMODINIT_FUNC PyInit__zex(void) {  // NOLINT(bugprone-reserved-identifier)
    // The library is compiled into this module from the same sources as its header: no version
    // check is needed between them.
    PyObject* module = PyModule_Create(&moduleDef);
    if (module == nullptr) return nullptr;
    streamType = PyType_FromSpec(&streamSpec);
    if (streamType == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(streamType);  // one reference the module's attribute takes, one kept here
    if (PyModule_AddObject(module, "Stream", streamType) < 0) {
        Py_DECREF(streamType);
        Py_DECREF(module);
        return nullptr;
    }
    archiveType = PyType_FromSpec(&archiveSpec);
    if (archiveType == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(archiveType);
    if (PyModule_AddObject(module, "Archive", archiveType) < 0) {
        Py_DECREF(archiveType);
        Py_DECREF(module);
        return nullptr;
    }
    // The open flags and the salvage verdicts, under their names without the "ZEX_" prefix.
    static const struct {
        const char* name;
        long value;
    } NUMBERS[] = {{"OPEN_ALLOW_OVERLAP", ZEX_OPEN_ALLOW_OVERLAP},
                   {"OPEN_SALVAGE", ZEX_OPEN_SALVAGE},
                   {"OPEN_SALVAGE_UNPROVEN", ZEX_OPEN_SALVAGE_UNPROVEN},
                   {"SALVAGE_RECOVERED", ZEX_SALVAGE_RECOVERED},
                   {"SALVAGE_REPAIRED", ZEX_SALVAGE_REPAIRED},
                   {"SALVAGE_PARTIAL", ZEX_SALVAGE_PARTIAL},
                   {"SALVAGE_LOST", ZEX_SALVAGE_LOST},
                   {"SALVAGE_UNCHECKED", ZEX_SALVAGE_UNCHECKED},
                   {"REPAIR_CR_RESTORED", ZEX_REPAIR_CR_RESTORED},
                   {"REPAIR_NUL_RESTORED", ZEX_REPAIR_NUL_RESTORED},
                   {"REPAIR_CR_REMOVED", ZEX_REPAIR_CR_REMOVED},
                   {"REPAIR_NUL_REMOVED", ZEX_REPAIR_NUL_REMOVED},
                   {"NESTED_DEPTH_MAX", ZEX_NESTED_DEPTH_MAX}};
    for (const auto& number : NUMBERS) {
        if (PyModule_AddIntConstant(module, number.name, number.value) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    for (int code = 0; code <= HIGHEST_CODE; ++code) {
        const char* name = zex_code_name(code);
        if (name == nullptr) continue;
        assert(std::strncmp(name, "ZEX_", CODE_PREFIX) == 0);
        if (PyModule_AddIntConstant(module, name + CODE_PREFIX, code) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    if (PyModule_AddStringConstant(module, "LIBRARY_VERSION", zex_version()) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
