// SPDX-License-Identifier: MIT
// The two-form decode harness: member data in blocks, garbage in the decoder, state kept.

#include "tools/decode_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>

#include "libzex/decoder_state.h"
#include "tools/member_io.h"

namespace {

// The file around the member: filler before the data, the data, and what lies behind it; lent as
// the archive input lends it: the rest of the 512-byte block the data starts in, then whole
// blocks, blocksPerLoan at a time (the last one possibly short).
struct BlockLender {
    // Starts with startOffset filler bytes, so an index into it is also the offset from which the
    // 512-byte blocks are counted.
    std::vector<uint8_t> file;
    // The next byte to lend. After the first loan it is a multiple of 512 or the end of the file.
    size_t position;
    size_t blocksPerLoan;
};

size_t lendBlock(void* context, const unsigned char** data) {
    BlockLender* l = static_cast<BlockLender*>(context);
    if (l->position >= l->file.size()) return 0;
    // A start inside a block lends just the rest of that block. From position 100 with 16 blocks
    // per loan, the first loan is 412 bytes, up to 512; the next is 8192 bytes, up to 8704.
    size_t blocks = l->position % 512 == 0 ? l->blocksPerLoan : 1;
    size_t blockEnd = (l->position / 512 + blocks) * 512;
    // The last loan is cut at the end of the file; the position then equals the size, and the next
    // call returns 0.
    if (blockEnd > l->file.size()) blockEnd = l->file.size();
    *data = l->file.data() + l->position;
    size_t n = blockEnd - l->position;
    l->position = blockEnd;
    return n;
}

// The same seed gives the same bytes, so a failure that depends on them can be repeated.
void fillWithGarbage(void* memory, size_t size, uint64_t seed) {
    uint8_t* bytes = static_cast<uint8_t*>(memory);
    // The xorshift steps below would stay at 0 for good if they started there; the + 1 makes seed
    // 0 start from 1.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = static_cast<uint8_t>(x);
    }
}

// The harness's decoder, at the member's machine level.
zex_decoder* decoderWithGarbage(const MemberStream& member, uint64_t garbageSeed) {
    // One decoder serves every decode in these functions, so what one member leaves in it is there
    // for the next. The machine level is therefore set again on each call.
    static zex_decoder* decoder = zex_decoder_new();
    if (decoder == nullptr || !zex::setMachineLevel(*decoder, member.level)) abort();
    // Seed 0 means no filling: the member meets whatever the previous decode left behind.
    if (garbageSeed == 0) return decoder;
    // Whatever another member left in the work area and the tables must not matter.
    fillWithGarbage(&decoder->work, sizeof(decoder->work), garbageSeed);
    fillWithGarbage(&decoder->tables, sizeof(decoder->tables), garbageSeed + 1);
    // The tables were just overwritten, so the mark of whose tables they are must be cleared with
    // them.
    decoder->tablesOwner = zex::TablesOwner::NONE;
    return decoder;
}

BlockLender lenderFor(const MemberStream& member) {
    // The data must start within the first block, as position / 512 is taken to be 0 for the first
    // loan.
    if (member.startOffset < 0 || member.startOffset >= 512) abort();
    BlockLender lender;
    lender.file.assign(static_cast<size_t>(member.startOffset), 0xA5);
    lender.file.insert(lender.file.end(), member.compressed.begin(), member.compressed.end());
    // With missing bytes the file ends right after the data there is, while memberOf still
    // declares the full size: 100 bytes present and 5 missing are declared as 105.
    if (member.missingBytes == 0) lender.file.insert(lender.file.end(), member.behind.begin(), member.behind.end());
    lender.position = static_cast<size_t>(member.startOffset);
    // At least one block: with 0, a loan from a block boundary would be empty, which reads as the
    // end of the input.
    lender.blocksPerLoan = member.blocksPerLoan < 1 ? 1 : static_cast<size_t>(member.blocksPerLoan);
    return lender;
}

// The member's values as a zex_member; its CRC-32 is that of the data when the test knows it.
zex_member memberOf(const MemberStream& member) {
    return zex_member{member.method, member.flags,
                      static_cast<uint32_t>(member.compressed.size() + member.missingBytes), member.uncompressedSize,
                      member.crc32};
}

// What the decoder holds after the member: the account, the bit reader and the input.
void keepState(const zex_decoder* decoder, DecodeOutcome* outcome) {
    zex_report report;
    outcome->verdict = zex_decoder_report(decoder, &report);
    outcome->reason = report.reason != nullptr ? report.reason : "";
    outcome->bytesIn = report.bytes_in;
    // The caller must have set crc and output before this call, as the report is checked against
    // them. -1 marks a disagreement; the check at the end may replace it with -2.
    if (report.crc32 != outcome->crc || report.bytes_out != outcome->output.size()) outcome->verdict = -1;
    outcome->inputExhausted = decoder->bits.inputExhausted;
    outcome->bitBuffer = decoder->bits.bitBuffer;
    outcome->bitCount = decoder->bits.bitCount;
    outcome->compressedLeft = decoder->input.compressedLeft;
    // Bytes consumed, not bytes lent: with a chunk that begins at offset 412 and next 10 bytes
    // into it, the position is 422.
    outcome->inputPosition =
        decoder->input.chunkOffset + static_cast<uint64_t>(decoder->input.next - decoder->input.chunk);
    if (outcome->inputPosition != outcome->bytesIn) outcome->verdict = -2;
}

// Where two outcomes differ first: in the output (sizes and offset), else in the state.
std::string firstDifference(const DecodeOutcome& a, const DecodeOutcome& b) {
    // When one output is the beginning of the other, i ends as the shorter size; when both are
    // equal, it is their common size and the difference lies in the state.
    size_t i = 0;
    while (i < a.output.size() && i < b.output.size() && a.output[i] == b.output[i]) ++i;
    std::ostringstream why;
    why << a.output.size() << " bytes (against " << b.output.size() << "), first difference at " << i << ", verdict "
        << a.verdict << " (against " << b.verdict << "), bytes in " << a.bytesIn << " (against " << b.bytesIn << ")"
        << ", reason \"" << a.reason << "\" (against \"" << b.reason << "\")";
    return why.str();
}

}  // namespace

// decoderWithGarbage aborts when a level cannot be set, so levels this machine does not run are
// left out here.
std::vector<zex::MachineLevel> machineLevelsHere() {
    std::vector<zex::MachineLevel> levels;
    for (zex::MachineLevel level : {zex::MachineLevel::BASELINE, zex::MachineLevel::X86_64_V3})
        if (zex::machineLevelRuns(level)) levels.push_back(level);
    return levels;
}

DecodeOutcome decodeMemberStream(const MemberStream& member, zex::DecoderForm form, uint64_t garbageSeed) {
    zex_decoder* decoder = decoderWithGarbage(member, garbageSeed);
    BlockLender lender = lenderFor(member);
    zex_member m = memberOf(member);
    DecodeOutcome outcome;
    zex_result result;
    outcome.code = zex::decodeMember(decoder, &m, lendBlock, &lender, appendOutput, &outcome.output, &result, form);
    // Must come before keepState, which compares it with the report.
    outcome.crc = result.crc32;
    keepState(decoder, &outcome);
    return outcome;
}

DecodeOutcome streamMember(const MemberStream& member, size_t readSize, uint64_t garbageSeed) {
    zex_decoder* decoder = decoderWithGarbage(member, garbageSeed);
    BlockLender lender = lenderFor(member);
    zex_member m = memberOf(member);
    DecodeOutcome outcome;
    if (zex_stream_open(decoder, &m, lendBlock, &lender) != ZEX_OK) abort();
    // "Everything" is room for the declared size and a byte, within reason: a damaged member may
    // declare 4 GB. It grows when the member has more. (Counted in 64 bits: with a 32-bit size_t,
    // as in WebAssembly, 4 GB and a byte would wrap to no room at all.)
    const auto everything = static_cast<size_t>(std::min<uint64_t>(uint64_t{member.uncompressedSize} + 1, 1u << 24));
    std::vector<uint8_t> buffer(readSize == SIZE_MAX ? everything : readSize);
    int code = ZEX_MORE;
    while (code == ZEX_MORE) {
        size_t produced = 0;
        code = zex_stream_read(decoder, buffer.data(), buffer.size(), &produced);
        // ZEX_MORE always comes with a full buffer.
        if (produced > buffer.size() || (code == ZEX_MORE && produced != buffer.size())) abort();
        outcome.output.insert(outcome.output.end(), buffer.begin(), buffer.begin() + static_cast<long>(produced));
        // Shrink ignores the size: "everything" grows when the member has more.
        if (readSize == SIZE_MAX && code == ZEX_MORE) buffer.resize(buffer.size() * 2);
    }
    zex_report report;
    zex_decoder_report(decoder, &report);
    outcome.crc = report.crc32;
    keepState(decoder, &outcome);
    if (outcome.verdict != code) outcome.verdict = -3;
    outcome.code = code == ZEX_OK || code == ZEX_SIZE_MISMATCH ? ZEX_OK : ZEX_CRC_MISMATCH;
    return outcome;
}

SameOutcome compareForms(const MemberStream& member, uint64_t garbageSeed, DecodeOutcome* fast) {
    // The plain form runs once, at the member's own level, and is the reference for each level
    // below. The runs get different seeds, so a result that depends on leftover memory shows up as
    // a difference.
    DecodeOutcome p = decodeMemberStream(member, zex::DecoderForm::PLAIN, garbageSeed + 7);
    std::ostringstream why;
    for (zex::MachineLevel level : machineLevelsHere()) {
        MemberStream blocks = member;
        blocks.level = level;
        MemberStream spans = blocks;
        spans.blocksPerLoan = 128;  // 64 KB, what the read-ahead holds
        DecodeOutcome f = decodeMemberStream(blocks, zex::DecoderForm::FAST, garbageSeed);
        DecodeOutcome fs = decodeMemberStream(spans, zex::DecoderForm::FAST, garbageSeed + 3);
        // Overwritten at each level, so the caller is left with the outcome of the last one.
        if (fast != nullptr) *fast = f;
        std::ostringstream at;
        at << "at " << zex::machineLevelName(level) << ": ";
        if (!(fs == f))
            why << at.str() << "the fast form lent 64 KB at a time differs from it lent a block at a time; ";
        // The seed picks one read size per call, so other seeds reach other sizes;
        // compareStreamWithCallback goes through the whole list.
        const size_t readSize = STREAM_READ_SIZES[garbageSeed % std::size(STREAM_READ_SIZES)];
        if (!(streamMember(blocks, readSize, garbageSeed + 5) == f))
            why << at.str() << "the stream read " << readSize << " bytes at a time differs from the callback form; ";
        if (f.output != p.output) {
            size_t i = 0;
            while (i < f.output.size() && i < p.output.size() && f.output[i] == p.output[i]) ++i;
            why << at.str() << "output sizes " << f.output.size() << " (fast) and " << p.output.size()
                << " (plain), first difference at " << i << "; ";
        }
        // Adds to the message rather than returning, so one run names each value that differs, at
        // each level.
        auto compare = [&](const char* what, long long a, long long b) {
            if (a != b) why << at.str() << what << ": fast " << a << ", plain " << b << "; ";
        };
        compare("crc", f.crc, p.crc);
        compare("code", f.code, p.code);
        compare("inputExhausted", f.inputExhausted, p.inputExhausted);
        compare("bitBuffer", f.bitBuffer, p.bitBuffer);
        compare("bitCount", f.bitCount, p.bitCount);
        compare("compressedLeft", f.compressedLeft, p.compressedLeft);
        compare("input position", static_cast<long long>(f.inputPosition), static_cast<long long>(p.inputPosition));
    }
    // No text collected means no difference was found.
    return SameOutcome{why.str().empty(), why.str()};
}

SameOutcome compareStreamWithCallback(const MemberStream& member, uint64_t garbageSeed, DecodeOutcome* callback) {
    MemberStream best = member;
    best.level = zex::bestMachineLevel();
    // The reference for the other levels, which are decoded with the same seed so that the level
    // is what changes between them.
    const DecodeOutcome bestCallback = decodeMemberStream(best, zex::DecoderForm::FAST, garbageSeed);
    if (callback != nullptr) *callback = bestCallback;
    for (zex::MachineLevel level : machineLevelsHere()) {
        MemberStream m = member;
        m.level = level;
        const DecodeOutcome expected = decodeMemberStream(m, zex::DecoderForm::FAST, garbageSeed);
        const std::string at = std::string("at ") + zex::machineLevelName(level) + ", ";
        // Checked before any stream is read, so a difference between levels is not reported as one
        // of the stream.
        if (!(expected == bestCallback))
            return SameOutcome{false, at + "the callback form: " + firstDifference(expected, bestCallback)};
        for (size_t readSize : STREAM_READ_SIZES) {
            // Seed 0 is passed on as 0, because adding 1 would turn the filling on. Another seed
            // is changed, so that the stream meets different garbage from the callback form.
            DecodeOutcome streamed = streamMember(m, readSize, garbageSeed == 0 ? 0 : garbageSeed + 1);
            if (streamed == expected) continue;
            return SameOutcome{false, at + "read " +
                                          (readSize == SIZE_MAX ? std::string("whole") : std::to_string(readSize)) +
                                          " at a time: " + firstDifference(streamed, expected)};
        }
    }
    return SameOutcome{true, ""};
}
