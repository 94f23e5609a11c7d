// The Shrink decoder against the earlier decoder kept in tests/tools/shrink_reference.cpp: both
// run over the same member data, placed at the same point of a file and read through the same
// input buffer, and must leave the same output, CRC, sink, bit reader and input position.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "archive/input_buffer.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/working_buffers.h"
#include "tools/corpus_reader.h"
#include "tools/shrink_encoder.h"
#include "tools/shrink_reference.h"
#include "tools/shrink_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    Bytes output;
    uint32_t crc;
    uint32_t pendingCount;  // as the decoder left the sink, before the final flush
    bool inputExhausted;
    uint16_t bitBuffer;
    int16_t bitCount;
    int32_t compressedLeft;
    int32_t inputPosition;
};

// Where the member's data lies in the file: `offset` bytes into it (so that the 512-byte blocks
// break the data at different points), followed by `after`, the bytes an archive would hold next.
struct Placement {
    unsigned offset = 0;
    Bytes after;
};

int memoryFile(const char* name, const Bytes& content) {
    int fd = memfd_create(name, 0);
    if (fd < 0) abort();
    if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        abort();
    return fd;
}

enum class Decoder { Current, Reference };

Outcome decodeWith(Decoder decoder, const Bytes& stream, const Placement& place, uint64_t garbageSeed) {
    resetRunState();
    if (!allocateWorkingBuffers(false)) abort();
    Bytes file(place.offset, 0xA5);
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), place.after.begin(), place.after.end());
    int input = memoryFile("zex-equivalence-input", file);
    int output = memoryFile("zex-equivalence-output", {});

    std::string inputPath = "/proc/self/fd/" + std::to_string(input);
    archiveInput.archiveHandle = openForReading(inputPath.c_str());
    if (archiveInput.archiveHandle < 0) abort();
    archiveInput.blockStart = -INPUT_BLOCK_SIZE;
    archiveInput.cursor = 0;
    archiveInput.bytesLeft = 0;
    if (!file.empty() && !seekInput(static_cast<int32_t>(place.offset))) abort();
    archiveInput.compressedLeft = static_cast<int32_t>(stream.size());

    // Whatever an earlier member left in the work area must not matter.
    Rng garbage{garbageSeed};
    for (uint8_t& b : decoderWorkArea.bytes) b = static_cast<uint8_t>(garbage.next());

    resetBitReader();
    resetSink();
    outputSink.outputHandle = output;
    if (decoder == Decoder::Current)
        runShrinkDecoder();
    else
        runShrinkReference();

    Outcome r;
    r.pendingCount = outputSink.pendingCount;
    r.inputExhausted = bitReader.inputExhausted;
    r.bitBuffer = bitReader.bitBuffer;
    r.bitCount = bitReader.bitCount;
    r.compressedLeft = archiveInput.compressedLeft;
    r.inputPosition = inputPosition();
    finishSink();
    r.crc = ~outputSink.runningCrc;
    off_t size = lseek(output, 0, SEEK_END);
    r.output.resize(static_cast<size_t>(size));
    if (size > 0 && pread(output, r.output.data(), static_cast<size_t>(size), 0) != size) abort();
    closeHandle(archiveInput.archiveHandle);
    archiveInput.archiveHandle = -1;
    outputSink.outputHandle = -1;
    close(input);
    close(output);
    return r;
}

testing::AssertionResult differ(const char* what, long long ours, long long reference) {
    return testing::AssertionFailure() << what << ": " << ours << " instead of " << reference;
}

// Runs both decoders and names the first thing in which they differ.
testing::AssertionResult sameOutcome(const Bytes& stream, const Placement& place, uint64_t seed,
                                     Outcome* current = nullptr) {
    Outcome ours = decodeWith(Decoder::Current, stream, place, seed);
    Outcome ref = decodeWith(Decoder::Reference, stream, place, seed + 1);
    if (current) *current = ours;
    if (ours.output.size() != ref.output.size())
        return differ("output size", static_cast<long long>(ours.output.size()), static_cast<long long>(ref.output.size()));
    auto mismatch = std::mismatch(ours.output.begin(), ours.output.end(), ref.output.begin());
    if (mismatch.first != ours.output.end())
        return testing::AssertionFailure() << "output byte " << (mismatch.first - ours.output.begin()) << ": "
                                           << int(*mismatch.first) << " instead of " << int(*mismatch.second);
    if (ours.crc != ref.crc) return differ("CRC", ours.crc, ref.crc);
    if (ours.pendingCount != ref.pendingCount) return differ("pendingCount", ours.pendingCount, ref.pendingCount);
    if (ours.inputExhausted != ref.inputExhausted)
        return differ("inputExhausted", ours.inputExhausted, ref.inputExhausted);
    if (ours.bitBuffer != ref.bitBuffer) return differ("bitBuffer", ours.bitBuffer, ref.bitBuffer);
    if (ours.bitCount != ref.bitCount) return differ("bitCount", ours.bitCount, ref.bitCount);
    if (ours.compressedLeft != ref.compressedLeft)
        return differ("compressedLeft", ours.compressedLeft, ref.compressedLeft);
    if (ours.inputPosition != ref.inputPosition)
        return differ("input position", ours.inputPosition, ref.inputPosition);
    return testing::AssertionSuccess();
}

std::vector<Bytes> corpusShrunkStreams() {
    std::vector<Bytes> streams;
    std::map<std::string, bool> seen;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method != 1 || seen[row.archive]) continue;
        seen[row.archive] = true;
        for (RawMember& m : readRawMembers(readWholeFile(corpusPath(row.archive))))
            if (m.method == 1) streams.push_back(std::move(m.compressed));
    }
    return streams;
}

// A code stream over a full dictionary: a literal, grows to 13 bits, then literals and codes
// already defined until every code from 257 to 8191 is in use; then one to three clears, each
// followed by literals, low codes (which a clear frees and the next entries take again) and codes
// from anywhere, many of them free.
Bytes fullDictionaryCodeStream(Rng& rng) {
    std::vector<std::pair<uint16_t, int>> codes = {{static_cast<uint16_t>(rng.below(256)), 9}};
    for (int width = 9; width < 13; ++width) codes.insert(codes.end(), {{256, width}, {1, width}});
    for (unsigned defined = 257; defined < 8192; ++defined) {
        bool literal = defined == 257 || rng.below(4) != 0;
        codes.push_back({static_cast<uint16_t>(literal ? rng.below(256) : 257 + rng.below(defined - 257)), 13});
    }
    for (uint32_t clears = 1 + rng.below(3); clears > 0; --clears) {
        codes.insert(codes.end(), {{256, 13}, {2, 13}});
        for (uint32_t n = rng.below(9000); n > 0; --n) {
            uint32_t kind = rng.below(10);
            uint32_t code = kind < 6 ? rng.below(256) : kind < 8 ? 257 + rng.below(300) : 257 + rng.below(8192 - 257);
            codes.push_back({static_cast<uint16_t>(code), 13});
        }
    }
    return packCodes(codes);
}

const ShrinkEncoderOptions CLEAR_CHOICES[] = {
    {true, 0},      // clear when full
    {true, 97},     // clear often, over part of the dictionary
    {true, 2900},   // clear rarely, with defined codes above the cleared range
    {false, 0},     // never clear: the dictionary stays full
};

}  // namespace

TEST(ShrinkEquivalence, RoundTripInputsDecodeAsBefore) {
    Rng rng{3};
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (ShrinkSample& s : roundTripSamples()) inputs.push_back({s.name, std::move(s.data)});
    for (const auto& [name, data] : inputs) {
        for (const ShrinkEncoderOptions& options : CLEAR_CHOICES) {
            SCOPED_TRACE(name + ", clear every " + std::to_string(options.clearEvery) +
                         (options.clearWhenFull ? ", when full" : ", never when full"));
            Placement place{rng.below(INPUT_BLOCK_SIZE), randomBytes(rng.below(4), rng.next())};
            Outcome ours;
            ASSERT_TRUE(sameOutcome(shrinkEncode(data, options), place, rng.next(), &ours));
            // Both decoders produce the data, not merely the same thing.
            EXPECT_TRUE(ours.output == data);
        }
    }
}

TEST(ShrinkEquivalence, CorpusMembersDecodeAsBefore) {
    std::vector<Bytes> streams = corpusShrunkStreams();
    ASSERT_FALSE(streams.empty());
    Rng rng{4};
    for (size_t i = 0; i < streams.size(); ++i) {
        Placement place{rng.below(INPUT_BLOCK_SIZE), randomBytes(30, rng.next())};
        ASSERT_TRUE(sameOutcome(streams[i], place, rng.next())) << "corpus member " << i;
    }
}

TEST(ShrinkEquivalence, DamagedStreamsDecodeAsBefore) {
    std::vector<Bytes> bases = corpusShrunkStreams();
    for (const ShrinkEncoderOptions& options : CLEAR_CHOICES) {
        bases.push_back(shrinkEncode(textLike(40000, 41), options));
        Bytes mixed = randomBytes(3000, 42);
        Bytes text = textLike(20000, 43);
        mixed.insert(mixed.end(), text.begin(), text.end());
        bases.push_back(shrinkEncode(mixed, options));
    }
    bases.push_back(shrinkEncode(Bytes(50000, 'z')));

    Rng rng{5};
    for (int i = 0; i < 3000; ++i) {
        Bytes stream = bases[rng.below(static_cast<uint32_t>(bases.size()))];
        uint32_t kind = rng.below(4);
        if (kind != 1) {  // flipped bytes
            for (uint32_t n = 1 + rng.below(4); n > 0 && !stream.empty(); --n)
                stream[rng.below(static_cast<uint32_t>(stream.size()))] ^= static_cast<uint8_t>(1 + rng.below(255));
        }
        if (kind >= 1) {  // cut short
            stream.resize(rng.below(static_cast<uint32_t>(stream.size()) + 1));
        }
        if (kind == 3) {  // a random tail after the cut
            Bytes tail = randomBytes(1 + rng.below(600), rng.next());
            stream.insert(stream.end(), tail.begin(), tail.end());
        }
        Placement place{rng.below(INPUT_BLOCK_SIZE), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameOutcome(stream, place, rng.next())) << "damaged stream " << i << ", kind " << kind;
    }
    // Full dictionaries cleared, with free codes sent and entries made on them.
    for (int i = 0; i < 150; ++i) {
        Placement place{rng.below(INPUT_BLOCK_SIZE), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameOutcome(fullDictionaryCodeStream(rng), place, rng.next())) << "full dictionary stream " << i;
    }
    // Noise, and code streams that reach the control paths and free codes.
    for (int i = 0; i < 2000; ++i) {
        Bytes stream = i % 2 ? randomCodeStream(rng) : randomBytes(1 + rng.below(700), rng.next());
        Placement place{rng.below(INPUT_BLOCK_SIZE), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameOutcome(stream, place, rng.next())) << "random stream " << i;
    }
}
