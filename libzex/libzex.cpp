// SPDX-License-Identifier: MIT
// The public interface of libzex's decoding and its engine: the decoder object's life, the
// member run in steps (a fast decoder runs until the window is full, the window's bytes are handed
// on, the decoder resumes) for the callback form, the stream and the one-call form over memory,
// the output limit, and the member's verdict, in 1.0's codes for the 1.0 forms and whole for
// every other call and the report.

#include <cstdlib>
#include <cstring>
#include <new>

#include "libzex/bit_reader.h"
#include "libzex/crc32.h"
#include "libzex/decoders.h"
#include "libzex/output_window.h"
#include "libzex/reference/plain_decoders.h"
#include "libzex/sized_structures.h"
#include "zex/zex.h"

namespace zex {

namespace {

bool resumeMember(zex_decoder& d) {
#if ZEX_X86_64_V3_FORMS
    // The fast forms compiled for x86-64-v3, on a decoder whose processor runs them.
    if (d.machineLevel == MachineLevel::X86_64_V3) {
        if (d.member.method == 1) return x86_64_v3::resumeShrink(d);
        if (d.member.method == 6) return x86_64_v3::resumeImplode(d);
    }
#endif
    switch (d.member.method) {
        case 0: return resumeStored(d);
        case 1: return resumeShrink(d);
        case 2:
        case 3:
        case 4:
        case 5: return resumeReduce(d);
        case 6: return resumeImplode(d);
        case 8: return resumeInflate(d);
        default: return true;
    }
}

// Runs the member's fast decoder until it has output ready and takes that output: it is then in
// d.progress.ready and readyCount, and the window's counts have moved past it, so that the
// decoder may write the window again once the bytes have been handed on. True when the member has
// ended.
bool produceOutput(zex_decoder& d) {
    MemberProgress& p = d.progress;
    ZEX_ASSERT(p.phase != MemberPhase::ENDED && p.readyCount == 0);
    p.ready = nullptr;
    const bool ended = resumeMember(d);
    if (p.ready == nullptr) {
        p.ready = d.sink.window;
        p.readyCount = d.sink.pendingCount;
    }
    d.sink.flushedCount += p.readyCount;
    d.sink.pendingCount = 0;
    if (ended) p.phase = MemberPhase::ENDED;
    return ended;
}

// Starts a member on the decoder; ZEX_OK, or the code that refuses it (nothing read or written).
int startMember(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
                void* writeContext) {
    if (d == nullptr) return ZEX_BAD_ARGUMENTS;
    d->archive.rawCopy = false;  // the archive reader sets it again for a raw member
    d->account.stream = StreamState::NONE;
    d->account.damage = nullptr;
    startInput(*d, read, readContext, member == nullptr ? 0 : member->compressed_size);
    resetBitReader(*d);
    OutputSink& s = d->sink;
    s.bytesWritten = 0;
    s.runningCrc = 0xFFFFFFFFu;
    s.pendingCount = s.flushedCount = 0;
    int code = ZEX_OK;
    if (member == nullptr || read == nullptr) {
        code = ZEX_BAD_ARGUMENTS;
    } else if (!methodDecoded(member->method)) {
        code = ZEX_UNSUPPORTED_METHOD;
    }
    d->account.code = code;
    if (code != ZEX_OK) return code;

    d->member = MemberParameters{member->method, member->flags, member->uncompressed_size};
    d->account.crc32 = member->crc32;
    d->account.code = ZEX_MORE;
    startOutput(*d, write, writeContext);
    d->progress.phase = MemberPhase::START;
    d->progress.copy = PendingCopy{0, 0, false};
    d->progress.ready = nullptr;
    d->progress.readyCount = 0;
    return ZEX_OK;
}

// The data ended before the output was whole: the read function ran dry (or failed) before the
// compressed size, or Reduce or Implode used up the compressed data short of the uncompressed
// size. (Shrink ends where its data ends, and Stored where its compressed size does.) A Deflate
// stream ends itself: one whose data ran out before its end is cut short, whatever it produced.
bool endedEarly(const zex_decoder& d) {
    if (d.input.sourceEnded) return true;
    if (d.member.method == 8) return d.bits.inputExhausted;
    return d.member.method >= 2 && d.bits.inputExhausted && d.sink.bytesWritten < d.member.uncompressedSize;
}

// The verdict on a member whose decode has ended. In this order: the output cut (by the limit, or
// by the writer or a full buffer); a read error; then the CRC-32 and the size, both right for
// ZEX_OK, the CRC-32 alone for ZEX_SIZE_MISMATCH; for a wrong CRC-32 the cause where it is
// known, the data ending early before damage found in it; else ZEX_CRC_MISMATCH.
int verdictOf(const zex_decoder& d) {
    const OutputSink& s = d.sink;
    if (s.limitReached) return ZEX_LIMIT_REACHED;
    if (s.stopped) return ZEX_STOPPED;
    if (d.input.readFailed) return ZEX_READ_ERROR;
    // A member's raw bytes, copied as stored: whole or not, there is no CRC-32 to judge them by.
    if (d.archive.rawCopy) return s.bytesWritten == d.member.uncompressedSize ? ZEX_OK : ZEX_TRUNCATED;
    if (~s.runningCrc == d.account.crc32)
        return s.bytesWritten == d.member.uncompressedSize ? ZEX_OK : ZEX_SIZE_MISMATCH;
    if (endedEarly(d)) return ZEX_TRUNCATED;
    if (d.account.damage != nullptr) return ZEX_DAMAGED;
    return ZEX_CRC_MISMATCH;
}

// The same verdict in the codes of libzex 1.0, which zex_decode and zex_decode_buffer keep: the
// output cut is ZEX_STOPPED, anything else is judged by the CRC-32 alone.
int codeOfVersion1_0(const zex_decoder& d) {
    if (d.sink.stopped) return ZEX_STOPPED;
    return ~d.sink.runningCrc == d.account.crc32 ? ZEX_OK : ZEX_CRC_MISMATCH;
}

}  // namespace

void runFastDecoder(zex_decoder& d) {
    bool ended = false;
    while (!ended && !d.sink.stopped) {
        ended = produceOutput(d);
        MemberProgress& p = d.progress;
        if (p.readyCount > 0) deliverBytes(d, p.ready, p.readyCount);
        p.readyCount = 0;
    }
}

void noteDamage(zex_decoder& d, const char* reason) {
    if (d.account.damage == nullptr) d.account.damage = reason;
}

int decodeMember(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
                 void* writeContext, zex_result* result, DecoderForm form) {
    if (result != nullptr) *result = zex_result{0, 0};
    const int start = startMember(d, member, read, readContext, write, writeContext);
    if (start != ZEX_OK) return start;

    if (form == DecoderForm::FAST) {
        runFastDecoder(*d);
    } else {
        switch (member->method) {
            case 0: copyStoredPlain(*d); break;
            case 1: runShrinkPlain(*d); break;
            case 6: runImplodePlain(*d); break;
            case 8: runFastDecoder(*d); break;  // zlib's inflate is the one form of Deflate
            default: runReducePlain(*d); break;
        }
        flushSink(*d);
    }
    d->account.code = verdictOf(*d);

    const OutputSink& s = d->sink;
    if (result != nullptr) *result = zex_result{s.bytesWritten, ~s.runningCrc};
    return codeOfVersion1_0(*d);
}

int openStream(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext) {
    const int code = startMember(d, member, read, readContext, nullptr, nullptr);
    if (code == ZEX_OK) d->account.stream = StreamState::OPEN;
    return code;
}

int readStream(zex_decoder* d, void* output, size_t capacity, size_t* produced) {
    if (produced != nullptr) *produced = 0;
    if (d == nullptr || produced == nullptr || (output == nullptr && capacity != 0)) return ZEX_BAD_ARGUMENTS;
    MemberAccount& a = d->account;
    if (a.stream != StreamState::OPEN) return a.stream == StreamState::DONE ? a.code : ZEX_BAD_ARGUMENTS;

    MemberProgress& p = d->progress;
    OutputSink& s = d->sink;
    unsigned char* const out = static_cast<unsigned char*>(output);
    size_t given = 0;
    for (;;) {
        if (p.readyCount > 0) {
            // Bytes wait: as many as fit go to the caller, and a full caller's buffer is left with
            // more to come.
            if (given == capacity) break;
            const size_t room = capacity - given;
            uint32_t n = bytesWithinLimit(*d, room < p.readyCount ? static_cast<uint32_t>(room) : p.readyCount);
            memcpy(out + given, p.ready, n);
            s.runningCrc = crc32Update(s.runningCrc, p.ready, n);
            s.bytesWritten += n;
            p.ready += n;
            p.readyCount -= n;
            given += n;
            if (s.stopped) {
                a.code = verdictOf(*d);
                a.stream = StreamState::DONE;
                break;
            }
            continue;
        }
        // Nothing waits: the decoder goes on, even when the caller's buffer is full, so that a
        // stream that has ended says so at once.
        if (p.phase == MemberPhase::ENDED) {
            a.code = verdictOf(*d);
            a.stream = StreamState::DONE;
            break;
        }
        produceOutput(*d);
    }
    *produced = given;
    return a.code;
}

}  // namespace zex

using namespace zex;

size_t zex_decoder_size(void) { return sizeof(zex_decoder); }

zex_decoder* zex_decoder_new(void) {
    void* memory = calloc(1, sizeof(zex_decoder));
    if (memory == nullptr) return nullptr;
    return new (memory) zex_decoder{};
}

void zex_decoder_free(zex_decoder* decoder) { free(decoder); }

int zex_decode(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
               void* writeContext, zex_result* result) {
    return decodeMember(decoder, member, read, readContext, write, writeContext, result, DecoderForm::FAST);
}

int zex_stream_open(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* readContext) {
    return openStream(decoder, member, read, readContext);
}

int zex_stream_read(zex_decoder* decoder, void* output, size_t capacity, size_t* produced) {
    return readStream(decoder, output, capacity, produced);
}

void zex_decoder_set_limit(zex_decoder* decoder, uint64_t limit) {
    if (decoder != nullptr) decoder->account.limit = limit;
}

namespace {

// The decoder's account of its last decode, whole, as this version lays it out.
zex_report reportOf(const zex_decoder& d) {
    const MemberAccount& a = d.account;
    zex_report r{};
    r.code = a.code;
    r.reason = a.code == ZEX_DAMAGED ? a.damage : nullptr;
    r.bytes_out = d.sink.bytesWritten;
    r.bytes_in = inputPosition(d);
    r.crc32 = ~d.sink.runningCrc;
    return r;
}

// Gives the caller's report (of size bytes; none when report is null) the decoder's account, or
// the refusal's when there is no decoder. Returns the verdict.
int giveReport(const zex_decoder* d, zex_report* report, size_t size) {
    zex_report r{};
    r.code = ZEX_BAD_ARGUMENTS;
    if (d != nullptr) r = reportOf(*d);
    if (report != nullptr) copyToCaller(r, report, size, REPORT_SIZE_1_1);
    return r.code;
}

// A report the 1.2 forms cannot fill: refused before anything is read, and recorded as startMember
// records a refusal, so that the decoder's report tells of this call.
bool reportFits(const zex_report* report, size_t size) { return report == nullptr || size >= REPORT_SIZE_1_1; }

}  // namespace

int zex_decoder_report(const zex_decoder* decoder, zex_report* report) {
    if (decoder == nullptr || report == nullptr) return ZEX_BAD_ARGUMENTS;
    return giveReport(decoder, report, REPORT_SIZE_1_1);
}

int zex_decoder_report2(const zex_decoder* decoder, zex_report* report, size_t reportSize) {
    if (decoder == nullptr || report == nullptr || reportSize < REPORT_SIZE_1_1) return ZEX_BAD_ARGUMENTS;
    return giveReport(decoder, report, reportSize);
}

int zex_decode2(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
                void* writeContext, zex_report* report, size_t reportSize) {
    if (!reportFits(report, reportSize)) return startMember(decoder, nullptr, nullptr, nullptr, nullptr, nullptr);
    decodeMember(decoder, member, read, readContext, write, writeContext, nullptr, DecoderForm::FAST);
    return giveReport(decoder, report, reportSize);
}

namespace {

// The one-call form's ends: the input lent in one chunk, the output copied into the caller's
// buffer while it has room.
struct MemoryInput {
    const unsigned char* data;
    size_t size;
};

size_t lendWholeInput(void* context, const unsigned char** data) {
    MemoryInput* in = static_cast<MemoryInput*>(context);
    size_t n = in->size;
    *data = in->data;
    in->size = 0;
    return n;
}

}  // namespace

int zex_decode_buffer(zex_decoder* decoder, const zex_member* member, const void* input, size_t inputSize, void* output,
                      size_t outputCapacity, zex_result* result) {
    if (result != nullptr) *result = zex_result{0, 0};
    if ((input == nullptr && inputSize != 0) || (output == nullptr && outputCapacity != 0)) {
        // Refused as startMember refuses, so that the decoder's report tells of this call.
        return startMember(decoder, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    MemoryInput in{static_cast<const unsigned char*>(input), input == nullptr ? 0 : inputSize};
    int code = openStream(decoder, member, lendWholeInput, &in);
    if (code != ZEX_OK) return code;
    size_t produced = 0;
    if (readStream(decoder, output, outputCapacity, &produced) == ZEX_MORE) {
        // The member has more than the buffer holds: the decode ends here, as if stopped.
        decoder->sink.stopped = true;
        decoder->account.code = ZEX_STOPPED;
        decoder->account.stream = StreamState::DONE;
    }
    const OutputSink& s = decoder->sink;
    if (result != nullptr) *result = zex_result{s.bytesWritten, ~s.runningCrc};
    return codeOfVersion1_0(*decoder);
}

int zex_decode_buffer2(zex_decoder* decoder, const zex_member* member, const void* input, size_t inputSize,
                       void* output, size_t outputCapacity, zex_report* report, size_t reportSize) {
    if (!reportFits(report, reportSize)) return startMember(decoder, nullptr, nullptr, nullptr, nullptr, nullptr);
    zex_decode_buffer(decoder, member, input, inputSize, output, outputCapacity, nullptr);
    return giveReport(decoder, report, reportSize);
}

const char* zex_version(void) { return ZEX_VERSION_STRING; }
