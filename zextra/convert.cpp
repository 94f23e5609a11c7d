// SPDX-License-Identifier: MIT
// zextra convert: an old archive rewritten as one that every current tool opens.
//
// Members of the legacy methods (Shrink, Reduce, Implode: 1 to 6) are decoded, proven by their
// CRC-32 and size, and encoded again as Deflate (method 8: zlib's raw deflate, level 6, a 32K
// window, in pieces: see deflatePiece). Stored and Deflate members are proven the same way and then copied as they are,
// their CRC-32 kept; a member of any other method cannot be proven, and is refused as one that fails. Each member keeps
// its place, its name's stored bytes (and the UTF-8 flag only where it was set), its DOS date and time, "version made
// by" and external attributes, and its comment; the archive keeps its comment. Extra fields are not carried over.
//
// Records written, for each member in order:
//      local header  "PK\3\4" version-needed flags method time date crc32 csize usize
//                    name-length extra-length(0) name       (sizes known: no data descriptor)
//      data
// then a central header for each ("PK\1\2" ... disk 0, internal attributes 0, the member's
// external attributes and local header offset, name, comment) and the end record ("PK\5\6" with
// the archive's comment). Only what fits the plain 32-bit format is written: an output past 4 GiB
// or with more than 65535 members is refused.
//
// A member that fails its proof is never written: the run stops and leaves no output, or with
// --skip-bad the member is left out and named. An encrypted member needs --password; it is then
// written without encryption, and the run says so. The output is written under a temporary name
// beside NEW and given its name only when complete; it never replaces the input.

#include "zextra/zextra.h"

#include "zextra/system.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <deque>

#if ZEXTRA_CONVERT
#include <zlib.h>
#endif

namespace {
// Everything in here serves convert, which encodes with zlib.
#if ZEXTRA_CONVERT

constexpr unsigned FLAG_DEFLATE_OPTIONS = 0x0006;  // bits 1 and 2: the compressor's options
constexpr unsigned FLAG_UTF8 = 0x0800;
constexpr int METHOD_STORED = 0;
constexpr int METHOD_DEFLATED = 8;

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// What is written for one member: its central header needs all of it.
struct Written {
    zex_entry entry;
    int method;
    unsigned flags;
    unsigned versionNeeded;
    uint32_t compressedSize;
    uint64_t offset;
};

// The output: a file being written at its end, with the count of bytes in it.
struct Output {
    int fd;               // the file, or -1 for memory
    std::string* memory;  // a member's record encoded on a worker thread, before it is written
    uint64_t size;
    int error;  // errno of the first failure, 0 while all is well
};

bool putBytes(Output& out, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (out.memory != nullptr) {
        out.memory->append(bytes, size);
        out.size += size;
        return true;
    }
    while (size > 0 && out.error == 0) {
        long put = writeFile(out.fd, bytes, size);
        if (put <= 0) {
            out.error = put < 0 ? errno : ENOSPC;
            break;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
        out.size += static_cast<uint64_t>(put);
    }
    return out.error == 0;
}

std::string localHeader(const Written& w, uint32_t compressedSize) {
    std::string h = "PK\3\4";
    put16(h, w.versionNeeded);
    put16(h, w.flags);
    put16(h, static_cast<unsigned>(w.method));
    put16(h, w.entry.dos_time);
    put16(h, w.entry.dos_date);
    put32(h, w.entry.crc32);
    put32(h, compressedSize);
    put32(h, w.entry.uncompressed_size);
    put16(h, static_cast<unsigned>(w.entry.raw_name_size));
    put16(h, 0);
    h.append(reinterpret_cast<const char*>(w.entry.raw_name), w.entry.raw_name_size);
    return h;
}

std::string centralHeader(const Written& w) {
    std::string h = "PK\1\2";
    put16(h, w.entry.version_made_by);
    put16(h, w.versionNeeded);
    put16(h, w.flags);
    put16(h, static_cast<unsigned>(w.method));
    put16(h, w.entry.dos_time);
    put16(h, w.entry.dos_date);
    put32(h, w.entry.crc32);
    put32(h, w.compressedSize);
    put32(h, w.entry.uncompressed_size);
    put16(h, static_cast<unsigned>(w.entry.raw_name_size));
    put16(h, 0);                                            // extra field
    put16(h, static_cast<unsigned>(w.entry.comment_size));  // at most 65535: it was read from a 16-bit field
    put16(h, 0);                                            // disk number
    put16(h, 0);                                            // internal attributes
    put32(h, w.entry.external_attributes);
    put32(h, static_cast<uint32_t>(w.offset));
    h.append(reinterpret_cast<const char*>(w.entry.raw_name), w.entry.raw_name_size);
    h.append(reinterpret_cast<const char*>(w.entry.comment), w.entry.comment_size);
    return h;
}

// Deflate in pieces. A re-encoded member's content is cut into pieces of pieceSize(size) bytes,
// size being the member's uncompressed size as its record gives it: as many whole pieces as the
// content holds, then the rest (which may be empty) as the last piece. Each piece is deflated on
// its own by a fresh raw deflate stream (level 6, 15-bit window, memLevel 8, the default
// strategy), given the WINDOW bytes of content before the piece as its dictionary, fed the piece
// whole and then ended: a whole piece with a sync flush, which closes the open block and pads to
// a byte with an empty stored block, the last piece with finish, whose block is the final one.
// Joined in order, the outputs are one valid Deflate stream, and the dictionary lets matches
// reach back over a cut as they would in a single stream.
//
// So the pieces of one member are deflated on several threads at once, while its decoding goes
// on, and the bytes written depend on the member's recorded size alone: never on the number of
// threads or their timing. python -m zex convert cuts and ends its pieces the same way, through
// the same zlib, and so writes the same bytes.
constexpr size_t MIN_PIECE = 32u << 10;
constexpr size_t MAX_PIECE = 64u << 10;
constexpr size_t PIECE_STEP = 4u << 10;
constexpr size_t WINDOW = 32u << 10;  // the most a 15-bit window reaches back
static_assert(MIN_PIECE >= WINDOW, "a piece's dictionary is taken from the piece before it alone");
static_assert(MAX_PIECE % PIECE_STEP == 0 && MIN_PIECE % PIECE_STEP == 0, "the bounds are whole steps");

// A member's piece size: an eighth of its size, rounded up to a whole 4 KiB, but never less than
// 32 KiB (the window, so that a piece's dictionary lies in the piece before it) nor more than
// 64 KiB. So a member of 32 KiB to 64 KiB is two pieces, one of 64 KiB to 256 KiB is cut every
// 32 KiB, one of 256 KiB to 512 KiB is eight pieces, and a longer one is cut every 64 KiB.
size_t pieceSize(uint64_t size) {
    uint64_t eighth = (size + 7) / 8;
    uint64_t rounded = (eighth + PIECE_STEP - 1) / PIECE_STEP * PIECE_STEP;
    return static_cast<size_t>(std::clamp<uint64_t>(rounded, MIN_PIECE, MAX_PIECE));
}

struct Piece {
    std::string input;       // the piece's content
    std::string dictionary;  // the content before it, at most WINDOW bytes
    std::string output;      // its Deflate bytes, once done
    bool last;
    bool done;    // set under the queue's lock
    bool failed;  // zlib refused (out of memory)
};

// A thread's deflate stream, made at its first piece and used again for every piece after it:
// deflateReset puts a stream back in the state deflateInit2 gives it, without freeing its window
// and tables and asking for them again (a quarter of a megabyte, whose pages the system would
// fault in anew), so a piece comes out the same through either.
struct Deflater {
    z_stream stream;
    bool made;
    bool broken;  // zlib failed: the stream is not used again
};

void endDeflater(Deflater& deflater) {
    if (deflater.made) deflateEnd(&deflater.stream);
    deflater.made = false;
}

// Deflates one piece as above; false when zlib fails.
bool deflatePiece(Deflater& deflater, Piece& piece) {
    z_stream& stream = deflater.stream;
    if (deflater.broken) return false;
    if (!deflater.made) {
        stream = z_stream{};
        if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            deflater.broken = true;
            return false;
        }
        deflater.made = true;
    } else if (deflateReset(&stream) != Z_OK) {
        deflater.broken = true;
        return false;
    }
    bool ok = piece.dictionary.empty() ||
              deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(piece.dictionary.data()),
                                   static_cast<uInt>(piece.dictionary.size())) == Z_OK;
    assert(piece.input.size() <= MAX_PIECE && piece.dictionary.size() <= WINDOW);
    piece.output.resize(deflateBound(&stream, piece.input.size()) + 64);
    size_t used = 0;
    stream.next_in = reinterpret_cast<Bytef*>(piece.input.data());
    stream.avail_in = static_cast<uInt>(piece.input.size());
    // The piece goes in whole without a flush, and the flush follows with no input left.
    int flush = Z_NO_FLUSH;
    while (ok) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.output.data() + used);
        stream.avail_out = static_cast<uInt>(piece.output.size() - used);
        int code = deflate(&stream, flush);
        used = piece.output.size() - stream.avail_out;
        if (code == Z_STREAM_ERROR) {
            ok = false;
        } else if (stream.avail_out == 0) {
            piece.output.resize(piece.output.size() * 2);  // more to come
        } else if (flush == Z_NO_FLUSH) {
            assert(stream.avail_in == 0);
            flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
        } else {
            ok = !piece.last || code == Z_STREAM_END;
            break;
        }
    }
    if (!ok) deflater.broken = true;
    piece.output.resize(used);
    // The input is done with: its memory goes back before the piece waits to be written.
    piece.input = std::string();
    piece.dictionary = std::string();
    return ok;
}

// The pieces waiting for a thread, shared by the threads of a batch. A thread that waits for a
// piece deflates waiting pieces (anyone's) meanwhile, and a thread with no member left deflates
// them until every member of the batch is done: so no piece waits while a thread is idle, and a
// waiting thread never blocks one that could run.
struct PieceQueue {
    pthread_mutex_t lock;
    pthread_cond_t changed;  // a piece was queued or done, or a member finished
    std::deque<Piece*> waiting;
    size_t membersLeft;  // members of the batch not yet encoded
    size_t inFlight;     // how many pieces one member may have queued or undone
};

void queuePiece(PieceQueue& queue, Piece* piece) {
    pthread_mutex_lock(&queue.lock);
    queue.waiting.push_back(piece);
    pthread_cond_broadcast(&queue.changed);
    pthread_mutex_unlock(&queue.lock);
}

// Deflates waiting pieces, through this thread's deflater, until piece is done, or with piece
// null, until no member is left.
void helpUntil(PieceQueue& queue, const Piece* piece, Deflater& deflater) {
    pthread_mutex_lock(&queue.lock);
    while (piece != nullptr ? !piece->done : queue.membersLeft > 0) {
        if (queue.waiting.empty()) {
            pthread_cond_wait(&queue.changed, &queue.lock);
            continue;
        }
        Piece* next = queue.waiting.front();
        queue.waiting.pop_front();
        pthread_mutex_unlock(&queue.lock);
        bool ok = deflatePiece(deflater, *next);
        pthread_mutex_lock(&queue.lock);
        next->failed = !ok;
        next->done = true;
        pthread_cond_broadcast(&queue.changed);
    }
    pthread_mutex_unlock(&queue.lock);
}

void memberDone(PieceQueue& queue) {
    pthread_mutex_lock(&queue.lock);
    assert(queue.membersLeft > 0);
    --queue.membersLeft;
    pthread_cond_broadcast(&queue.changed);
    pthread_mutex_unlock(&queue.lock);
}

// The sink of a re-encoded member's stream: its content cut into pieces, queued as each fills,
// and their outputs written in order, the oldest as soon as too many are in flight.
struct PieceSink {
    PieceQueue* queue;
    Deflater* deflater;  // the thread's, for the pieces it deflates while it waits
    Output* out;
    // Queued, in the content's order. A deque never moves its elements when it grows or loses its
    // first, so the queue's pointers to them stay good (and the standard library's smart pointers
    // are not used: their header needs more than POSIX of the C library).
    std::deque<Piece> pending;
    Piece current;     // being filled
    size_t pieceSize;  // the member's, pieceSize(its size)
    bool failed;       // zlib failed on a piece
};

// Waits for the oldest pending piece and writes it (or with keep false, drops it).
bool writeOldest(PieceSink& sink, bool keep) {
    Piece& oldest = sink.pending.front();
    helpUntil(*sink.queue, &oldest, *sink.deflater);
    if (oldest.failed) sink.failed = true;
    bool ok = !sink.failed && (!keep || putBytes(*sink.out, oldest.output.data(), oldest.output.size()));
    sink.pending.pop_front();
    return ok;
}

Piece newPiece(size_t size) {
    Piece piece{};
    piece.input.reserve(size);
    return piece;
}

bool toPieces(void* context, const unsigned char* data, size_t size) {
    PieceSink& sink = *static_cast<PieceSink*>(context);
    while (size > 0) {
        Piece& piece = sink.current;
        size_t part = std::min(size, sink.pieceSize - piece.input.size());
        piece.input.append(reinterpret_cast<const char*>(data), part);
        data += part;
        size -= part;
        if (piece.input.size() < sink.pieceSize) break;
        Piece next = newPiece(sink.pieceSize);
        next.dictionary.assign(piece.input, sink.pieceSize - WINDOW, WINDOW);
        sink.pending.push_back(std::move(sink.current));
        sink.current = std::move(next);
        queuePiece(*sink.queue, &sink.pending.back());
        while (sink.pending.size() > sink.queue->inFlight) {
            if (!writeOldest(sink, true)) return false;
        }
    }
    return true;
}

// Ends the member: with keep, the last piece is queued and every piece written in order; else
// (the member failed, or its output did) every pending piece is waited for and dropped, since
// the queue holds them. False when a write or zlib failed.
bool endPieces(PieceSink& sink, bool keep) {
    if (keep) {
        sink.current.last = true;
        sink.pending.push_back(std::move(sink.current));
        queuePiece(*sink.queue, &sink.pending.back());
    }
    bool ok = true;
    while (!sink.pending.empty()) ok = writeOldest(sink, keep && ok) && ok;
    return ok && !sink.failed;
}

bool toOutput(void* context, const unsigned char* data, size_t size) {
    return putBytes(*static_cast<Output*>(context), data, size);
}

// Patches the compressed size into the local header at offset (the field at byte 18).
bool patchSize(Output& out, uint64_t offset, uint32_t compressedSize) {
    std::string field;
    put32(field, compressedSize);
    if (out.memory != nullptr) {
        out.memory->replace(offset + 18, 4, field);
        return true;
    }
    if (!writeFileAt(out.fd, field.data(), 4, offset + 18)) {
        out.error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// A member encoded: its record, or why it is refused (a member that cannot be written) or why
// the output failed.
enum EncodeKind { ENCODED, REFUSED, FAILED };
struct Encoded {
    EncodeKind kind;
    Written w;
    std::string why;
    bool copied, decrypted;
};

// Cuts the output back to offset: nothing of a member that failed stays.
bool cutBack(Output& out, uint64_t offset) {
    if (out.memory != nullptr) {
        out.memory->resize(offset);
    } else if (!cutFile(out.fd, offset)) {
        out.error = errno;
        return false;
    }
    out.size = offset;
    return true;
}

// Encodes one member at the output's end: its local header and its data. A refused member
// leaves nothing there. It touches nothing but the output, the archive's decoder and the queue
// its pieces go through, so that members are encoded on several threads at once, each with a
// decoder of its own.
Encoded encodeMember(const OpenArchive& open, size_t index, const zex_entry& entry, Output& out, PieceQueue& queue,
                     Deflater& deflater) {
    Written w{entry, entry.method, entry.flags & FLAG_UTF8, entry.version_needed & 0xFF, 0, out.size};
    bool encrypted = entry.encrypted != 0;
    Encoded result{REFUSED, w, "", false, encrypted};
    if (encrypted && !open.hasPassword) {
        result.why = "encrypted (--password decrypts it)";
        return result;
    }
    // Stored and Deflate members are copied as they are stored, once their data is proven; the
    // legacy methods are decoded once, into their new encoding, and proven as they go; so is
    // every member that was encrypted. A member of any other method cannot be proven here, nor
    // made readable: it is refused like a member that fails.
    bool legacy = entry.method >= 1 && entry.method <= 6;
    if (!legacy && entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED) {
        result.why =
            "method " + std::to_string(entry.method) + " (" + methodName(entry.method) + ") cannot be converted";
        return result;
    }
    bool copy = !encrypted && !legacy;
    if (copy) {
        Verdict proof = decodeMember(open, index, entry, nullptr, nullptr, nullptr);
        if (proof.word != SOUND) {
            result.why = proof.text;
            return result;
        }
    }
    bool store = !copy && entry.method == METHOD_STORED;
    if (copy) {
        w.flags |= entry.flags & FLAG_DEFLATE_OPTIONS;
    } else {
        w.method = store ? METHOD_STORED : METHOD_DEFLATED;
        w.versionNeeded = store ? 10 : 20;
    }
    if (w.method == METHOD_DEFLATED && w.versionNeeded < 20) w.versionNeeded = 20;
    result.kind = FAILED;
    result.copied = copy;
    std::string header = localHeader(w, 0);
    if (!putBytes(out, header.data(), header.size())) return result;
    uint64_t dataStart = out.size;
    bool writeFailed = false;
    Verdict verdict;
    if (copy) {
        zex_decoder_set_limit(open.decoder, 0);
        int code = zex_archive_open_raw(open.archive, index, open.decoder);
        verdict = code == ZEX_OK ? finishMember(open, toOutput, &out, &writeFailed)
                                 : Verdict{"bad-header", zex_code_text(code), "zex", ""};
        if (verdict.word == SOUND && out.size - dataStart != entry.compressed_size) {
            verdict = Verdict{"truncated", "compressed data ends early", "zex", ""};
        }
    } else {
        verdict = startMember(open, index, entry);
        if (verdict.word.empty() && store) {
            verdict = finishMember(open, toOutput, &out, &writeFailed);
        } else if (verdict.word.empty()) {
            size_t cut = pieceSize(entry.uncompressed_size);
            PieceSink sink{&queue, &deflater, &out, {}, newPiece(cut), cut, false};
            verdict = finishMember(open, toPieces, &sink, &writeFailed);
            bool keep = !writeFailed && verdict.word == SOUND;
            if (!endPieces(sink, keep) && keep) writeFailed = true;
            if (sink.failed) {
                out.error = ENOMEM;
                writeFailed = true;
            }
        }
    }
    if (writeFailed || out.error != 0) return result;
    uint64_t dataSize = out.size - dataStart;
    if (verdict.word != SOUND) {
        if (!cutBack(out, w.offset)) return result;
        result.kind = REFUSED;
        result.why = verdict.text;
        return result;
    }
    if (dataSize > 0xFFFFFFFFu) {
        result.why = "a member's data would pass 4 GiB";
        return result;
    }
    w.compressedSize = static_cast<uint32_t>(dataSize);
    if (!patchSize(out, w.offset, w.compressedSize)) return result;
    result.kind = ENCODED;
    result.w = w;
    return result;
}

enum MemberOutcome { WRITTEN, LEFT_OUT, OUTPUT_FAILED };

struct Conversion {
    Run* run;
    OpenArchive* open;
    std::string target;
    Output out;
    bool skipBad;
    std::vector<Written> written;
    size_t reencoded, copied, decrypted, leftOut;
    // Small records taken from memory but not yet written: they go out together, in one write
    // for up to HOLD_AT bytes of them rather than one for each member. A larger record is written
    // from where it lies: copying it here would cost more than the write it saves.
    std::string held;
};

constexpr size_t HOLD_AT = 64u << 10;

// Writes the records held; false when the write fails.
bool writeHeld(Conversion& c) {
    bool ok = c.held.empty() || putBytes(c.out, c.held.data(), c.held.size());
    c.held.clear();
    return ok;
}

const char TOO_LARGE[] = "the converted archive would pass 4 GiB, more than a ZIP archive holds";

// Takes an encoded member into the archive, in the members' order: its record (held in bytes
// when encoded in memory, else already in the file) is written and its line said; a refused
// member is left out under --skip-bad (on standard output, status 1), else it ends the run (on
// standard error).
MemberOutcome takeMember(Conversion& c, Encoded& e, const std::string* bytes) {
    const zex_entry& entry = e.w.entry;
    if (e.kind == REFUSED && c.skipBad) {
        writeOut(printable(entry.name) + ": " + e.why + ", left out\n");
        note(*c.run, EXIT_MEMBERS);
        ++c.leftOut;
        return LEFT_OUT;
    }
    if (e.kind == REFUSED) {
        complain(*c.run, c.open->path + ": " + entry.name, e.why + "; nothing written (--skip-bad leaves it out)",
                 EXIT_MEMBERS);
        return LEFT_OUT;
    }
    if (e.kind == FAILED) {
        if (!e.why.empty()) complain(*c.run, c.open->path, e.why, EXIT_WRITE);
        return OUTPUT_FAILED;
    }
    if (bytes != nullptr) {
        if (c.held.size() + bytes->size() > HOLD_AT && !writeHeld(c)) return OUTPUT_FAILED;
        e.w.offset = c.out.size + c.held.size();
        if (bytes->size() >= HOLD_AT) {
            if (!putBytes(c.out, bytes->data(), bytes->size())) return OUTPUT_FAILED;
        } else {
            if (c.held.capacity() < HOLD_AT) c.held.reserve(HOLD_AT);
            c.held += *bytes;
        }
    }
    if (e.w.offset > 0xFFFFFFFFu || c.out.size + c.held.size() > 0xFFFFFFFFu) {
        complain(*c.run, c.open->path, TOO_LARGE, EXIT_WRITE);
        return OUTPUT_FAILED;
    }
    c.written.push_back(e.w);
    std::string how = e.copied ? std::string("copied, ") + methodName(entry.method)
                               : methodName(entry.method) + " to " + methodName(e.w.method);
    if (e.decrypted) {
        how = "decrypted, " + how + ", written unencrypted";
        ++c.decrypted;
    }
    ++(e.copied ? c.copied : c.reencoded);
    writeOut(printable(entry.name) + ": " + how + "\n");
    return WRITTEN;
}

// Members are encoded a batch at a time on several threads, each batch's records held in memory
// and written in the members' order, while the pieces of every member in the batch are deflated
// on the same threads. A member larger than BIG_MEMBER is a batch of its own, encoded straight
// into the file, so that memory stays bounded by the batches and the pieces in flight.
constexpr uint64_t BIG_MEMBER = 16u << 20;
constexpr uint64_t BATCH_BYTES = 64u << 20;
constexpr size_t BATCH_MEMBERS = 256;

bool isBig(const zex_entry& entry) {
    return entry.uncompressed_size > BIG_MEMBER || entry.compressed_size > BIG_MEMBER;
}

struct Batch {
    const OpenArchive* open;
    std::vector<zex_entry> entries;
    std::vector<size_t> indexes;
    std::vector<Encoded> results;
    std::vector<std::string> bytes;
    Output* direct;             // the file, for a batch of one big member; else null, and bytes hold them
    PieceQueue pieces;          // its lock also guards next
    std::vector<size_t> order;  // the members (places in entries) in the order threads take them
    size_t next;                // the first place in order that no thread has taken
};

// The work in a member: its content, to be decoded and (unless it is copied) deflated. A Stored
// member's proof is a CRC-32 over it, far cheaper than either, and counts for nothing.
uint64_t workIn(const zex_entry& entry) { return entry.method == METHOD_STORED ? 0 : entry.uncompressed_size; }

// The next member for a thread: its place in entries, or entries.size() when all are taken.
size_t takeNext(Batch& batch) {
    pthread_mutex_lock(&batch.pieces.lock);
    size_t k = batch.next < batch.order.size() ? batch.order[batch.next++] : batch.entries.size();
    pthread_mutex_unlock(&batch.pieces.lock);
    return k;
}

// What a thread encodes with: a decoder for the members it takes and a deflater for the pieces it
// deflates. Each is made at its first use and kept for the rest of the run: making a decoder costs
// more than a small archive's whole conversion.
struct Worker {
    zex_decoder* decoder;
    Deflater deflater;
};

void encodeBatch(Batch& batch, Worker& worker) {
    OpenArchive open = *batch.open;  // the archive is shared; the decoder is this thread's
    // A helper makes its decoder on its own thread, the first time it runs, so that the calling
    // thread starts on its member at once. A thread without one (no memory) takes no member, but
    // deflates pieces all the same.
    if (worker.decoder == nullptr) worker.decoder = zex_decoder_new();
    open.decoder = worker.decoder;
    for (size_t k = worker.decoder != nullptr ? takeNext(batch) : batch.entries.size(); k < batch.entries.size();
         k = takeNext(batch)) {
        Output memory{-1, &batch.bytes[k], 0, 0};
        Output& out = batch.direct != nullptr ? *batch.direct : memory;
        batch.results[k] = encodeMember(open, batch.indexes[k], batch.entries[k], out, batch.pieces, worker.deflater);
        if (batch.direct == nullptr && batch.results[k].kind == FAILED && batch.results[k].why.empty() &&
            out.error != 0) {
            batch.results[k].why = std::strerror(out.error);
        }
        memberDone(batch.pieces);
    }
    helpUntil(batch.pieces, nullptr, worker.deflater);  // the pieces of members still being encoded
}

struct Helper {
    Batch* batch;
    Worker* worker;
};

void* helpEncode(void* context) {
    Helper& helper = *static_cast<Helper*>(context);
    encodeBatch(*helper.batch, *helper.worker);
    return nullptr;
}

// The threads of a run: --jobs, or the machine's cores up to 8.
size_t threadCount(unsigned jobs) {
    if (jobs > 0) return jobs;
    return std::min<size_t>(processorCount(), 8);
}

// Encodes the batch on up to threadCount(jobs) threads, the calling one among them (a thread that
// cannot be started leaves its share to the others). The count is asked for (and kept in
// threadsAtMost, 0 until then) only when the batch has work for more than one, since it takes a
// look at the system that costs as much as a small member's conversion. workers holds one for
// each thread run so far, the calling thread's first; a deque, so that a worker stays where it is
// when more are added.
void runBatch(Batch& batch, unsigned jobs, size_t& threadsAtMost, std::deque<Worker>& workers) {
    batch.results.assign(batch.entries.size(), Encoded{FAILED, {}, "", false, false});
    batch.bytes.assign(batch.entries.size(), std::string());
    batch.next = 0;
    batch.pieces.membersLeft = batch.entries.size();
    assert(batch.pieces.waiting.empty());
    // The members are taken largest first, so that the one that takes longest is started at once
    // and the small ones fill the threads around it. Where they are written does not change: each
    // keeps its place in entries.
    batch.order.resize(batch.entries.size());
    for (size_t k = 0; k < batch.order.size(); ++k) batch.order[k] = k;
    std::stable_sort(batch.order.begin(), batch.order.end(),
                     [&batch](size_t a, size_t b) { return workIn(batch.entries[a]) > workIn(batch.entries[b]); });
    // A thread is worth starting for each piece or member with work in it beyond the first, but
    // not for less than WORTH_A_THREAD bytes of the work that other threads can take: the largest
    // unit (a member, or a piece of a long one) is one thread's however many there are, and the
    // rest alone is shared out. Below that, starting a thread costs more than it saves: a new
    // thread is often first run a millisecond or more after it is made (the scheduler queues it
    // beside its busy parent until another processor takes it), and 32 KiB of level-6 deflating
    // takes about as long.
    constexpr uint64_t WORTH_A_THREAD = 32u << 10;
    uint64_t units = 0, bytes = 0, largest = 0;
    for (const zex_entry& entry : batch.entries) {
        if (workIn(entry) == 0) continue;
        units += workIn(entry) / pieceSize(entry.uncompressed_size) + 1;
        bytes += workIn(entry);
        largest = std::max<uint64_t>(largest, std::min<uint64_t>(workIn(entry), pieceSize(entry.uncompressed_size)));
    }
    size_t helpers =
        static_cast<size_t>(std::min<uint64_t>(units > 0 ? units - 1 : 0, (bytes - largest) / WORTH_A_THREAD));
    if (helpers > 0) {
        if (threadsAtMost == 0) threadsAtMost = threadCount(jobs);
        helpers = std::min(helpers, threadsAtMost - 1);
    }
    // Each thread may have two pieces in flight for the member it encodes: enough to keep the
    // others busy while it decodes, and a bound on the memory that pieces hold.
    batch.pieces.inFlight = 2 * (helpers + 1);
    while (workers.size() < helpers + 1) workers.push_back(Worker{nullptr, {}});
    std::vector<Helper> work(helpers);
    std::vector<pthread_t> threads(helpers);
    std::vector<bool> started(helpers, false);
    for (size_t t = 0; t < helpers; ++t) {
        work[t] = Helper{&batch, &workers[t + 1]};
        started[t] = pthread_create(&threads[t], nullptr, helpEncode, &work[t]) == 0;
    }
    encodeBatch(batch, workers[0]);
    for (size_t t = 0; t < helpers; ++t) {
        if (started[t]) pthread_join(threads[t], nullptr);
    }
    assert(batch.pieces.waiting.empty());
}

// Every member in order; false when the run ends before the last.
bool convertMembers(Conversion& c, size_t count, unsigned jobs) {
    size_t threads = 0;  // not yet known
    std::deque<Worker> workers{Worker{c.open->decoder, {}}};
    bool complete = true;
    Batch batch;
    batch.open = c.open;
    pthread_mutex_init(&batch.pieces.lock, nullptr);
    pthread_cond_init(&batch.pieces.changed, nullptr);
    for (size_t index = 0; index < count && complete;) {
        zex_entry entry;
        if (!readEntry(*c.open, index, entry)) {
            complain(*c.run, c.open->path, "cannot read its directory", EXIT_ARCHIVE);
            complete = false;
            break;
        }
        batch.entries.clear();
        batch.indexes.clear();
        batch.direct = isBig(entry) ? &c.out : nullptr;
        if (batch.direct != nullptr) {
            batch.entries.push_back(entry);
            batch.indexes.push_back(index++);
        }
        uint64_t bytes = 0;
        for (; batch.direct == nullptr && index < count && batch.entries.size() < BATCH_MEMBERS && bytes < BATCH_BYTES;
             ++index) {
            if (!readEntry(*c.open, index, entry) || isBig(entry)) break;
            batch.entries.push_back(entry);
            batch.indexes.push_back(index);
            bytes += entry.uncompressed_size;
        }
        runBatch(batch, jobs, threads, workers);
        MemberOutcome outcome = WRITTEN;
        for (size_t k = 0; k < batch.entries.size() && outcome != OUTPUT_FAILED; ++k) {
            outcome = takeMember(c, batch.results[k], batch.direct != nullptr ? nullptr : &batch.bytes[k]);
            if (outcome == LEFT_OUT && !c.skipBad) break;
            batch.bytes[k].clear();
            batch.bytes[k].shrink_to_fit();
        }
        // What is held goes out before the next batch, whose big member is written straight to the
        // file; a run that has ended needs none of it.
        if (outcome != OUTPUT_FAILED && (outcome != LEFT_OUT || c.skipBad) && !writeHeld(c)) outcome = OUTPUT_FAILED;
        if (outcome == OUTPUT_FAILED) {
            if (c.out.error != 0) {
                complain(*c.run, c.target, std::string("cannot write: ") + std::strerror(c.out.error), EXIT_WRITE);
            }
            complete = false;
        } else if (outcome == LEFT_OUT && !c.skipBad) {
            complete = false;
        }
        std::fflush(stdout);
    }
    pthread_cond_destroy(&batch.pieces.changed);
    pthread_mutex_destroy(&batch.pieces.lock);
    for (size_t t = 0; t < workers.size(); ++t) {
        endDeflater(workers[t].deflater);
        if (t > 0) zex_decoder_free(workers[t].decoder);  // the first is the archive's own
    }
    return complete;
}

bool finishArchive(Conversion& c) {
    uint64_t centralStart = c.out.size;
    std::string central;
    for (const Written& w : c.written) central += centralHeader(w);
    size_t commentSize = 0;
    const unsigned char* comment = zex_archive_comment(c.open->archive, &commentSize);
    uint64_t centralSize = central.size();
    if (centralStart + centralSize > 0xFFFFFFFFu) {
        complain(*c.run, c.open->path, "the converted archive would pass 4 GiB, more than a ZIP archive holds",
                 EXIT_WRITE);
        return false;
    }
    std::string end = "PK\5\6";
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<unsigned>(c.written.size()));
    put16(end, static_cast<unsigned>(c.written.size()));
    put32(end, static_cast<uint32_t>(centralSize));
    put32(end, static_cast<uint32_t>(centralStart));
    put16(end, static_cast<unsigned>(commentSize));
    if (comment != nullptr) end.append(reinterpret_cast<const char*>(comment), commentSize);
    central += end;  // the directory and the end record in one write
    return putBytes(c.out, central.data(), central.size());
}

// The directory part of a path ("." when it has none), and its last part.
std::string directoryOf(const std::string& path) {
#ifdef _WIN32
    size_t slash = path.find_last_of("/\\");  // Windows separates levels with either
#else
    size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

#endif
}  // namespace

void convertArchive(Run& run, const std::string& path, const std::string& target, bool skipBad, bool replace,
                    unsigned jobs) {
#if !ZEXTRA_CONVERT
    (void)path;
    (void)target;
    (void)skipBad;
    (void)replace;
    (void)jobs;
    complain(run, "convert", "this zextra was built without zlib, which convert encodes with", EXIT_USAGE);
#else
    OpenArchive open;
    if (!openArchive(run, path, open)) return;
    TargetState state = targetState(target, open.fd);
    bool exists = state != TARGET_ABSENT;
    if (state == TARGET_IS_INPUT) {
        complain(run, target, "is the archive being converted; not replaced", EXIT_WRITE);
        closeArchive(open);
        return;
    }
    if (exists && !replace) {
        complain(run, target, "exists; not replaced (--overwrite always replaces it)", EXIT_WRITE);
        closeArchive(open);
        return;
    }
    size_t count = zex_archive_count(open.archive);
    if (count > 0xFFFF) {
        complain(run, path, "more than 65535 members, more than a ZIP archive without Zip64 holds", EXIT_WRITE);
        closeArchive(open);
        return;
    }
    // The output is written beside its place under a name of this run's own, and named only
    // when complete: an interrupted run leaves no half archive under the new name.
    std::string temporary;
    int fd = -1;
    for (unsigned counter = 0; fd < 0; ++counter) {
        temporary = directoryOf(target) + "/.zextra-" + std::to_string(processNumber()) + "-" +
                    std::to_string(counter) + ".tmp";
        fd = createExclusive(temporary);
        if (fd < 0 && errno != EEXIST) {
            complain(run, target, std::string("cannot write: ") + std::strerror(errno), EXIT_WRITE);
            closeArchive(open);
            return;
        }
    }
    Conversion c{&run, &open, target, Output{fd, nullptr, 0, 0}, skipBad, {}, 0, 0, 0, 0, {}};
    bool complete = convertMembers(c, count, jobs);
    if (complete && !finishArchive(c)) {
        if (c.out.error != 0)
            complain(run, target, std::string("cannot write: ") + std::strerror(c.out.error), EXIT_WRITE);
        complete = false;
    }
    if (complete && (!syncFile(fd) || !closeFile(fd))) {
        complain(run, target, std::string("cannot write: ") + std::strerror(errno), EXIT_WRITE);
        complete = false;
        fd = -1;
    } else if (complete) {
        fd = -1;
    }
    if (fd >= 0) closeFile(fd);
    if (complete) {
        // Without --overwrite always the name is taken only while it is free, so that a file that
        // appeared meanwhile is never replaced; with it, by a rename over the old one.
        if (!nameFile(temporary, target, replace)) {
            complain(run, target,
                     errno == EEXIST ? "exists; not replaced (--overwrite always replaces it)"
                                     : std::string("cannot write: ") + std::strerror(errno),
                     EXIT_WRITE);
            complete = false;
        }
    }
    if (!complete) removePath(temporary);
    closeArchive(open);
    if (!complete) return;
    std::string summary = printable(target) + ": " + std::to_string(c.written.size()) + " member" +
                          (c.written.size() == 1 ? "" : "s") + ": " + std::to_string(c.reencoded) + " re-encoded, " +
                          std::to_string(c.copied) + " copied, " + std::to_string(c.leftOut) + " left out";
    if (c.decrypted != 0) summary += ", " + std::to_string(c.decrypted) + " decrypted and written unencrypted";
    writeOut(summary + "\n");
#endif
}
