#pragma once
// SPDX-License-Identifier: MIT
// The decoder object of libzex: everything the decoding of one member reads and writes. The
// caller owns it (struct zex_decoder of the public interface); the library keeps no other state.
//
//   input   the member's compressed bytes, lent by the caller's read function a chunk at a time
//   bits    the least-significant-bit-first bit reader over them
//   sink    the 8192-byte output window, the member's output counts and CRC-32, and the writer
//   member  method, flags and uncompressed size of the member being decoded
//   progress where a paused fast decoder stands between two steps, and the output it has ready
//   account what the caller has been given of the member and the verdict's ingredients
//   work    the decoder work area, 32768 bytes, and each decoder's own tables (for Deflate the
//           inflater's state and history), one decoder at a time
//   archive where the decoder stands in an archive member opened by the archive reader
//   machineLevel the level the fast decoders run at (machine_level.h), the best this processor
//           runs, chosen when the decoder is made

#include <cstddef>
#include <cstdint>

#include "libzex/archive_cursor.h"
#include "libzex/machine_level.h"
#include "zex/zex.h"

namespace zex {

constexpr uint32_t WINDOW_SIZE = ZEX_WINDOW_SIZE;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0);

// The compressed bytes. The chunk [chunk, end) is the caller's, lent until the next read; next
// is the first byte not yet taken. compressedLeft counts the member's bytes not yet taken: it
// falls on every byte read, also once the data has run out, so that it tells how far a decoder
// read past the end.
struct CompressedInput {
    const uint8_t* chunk = nullptr;
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t chunkOffset = 0;  // offset in the member's data of chunk[0]
    int64_t compressedLeft = 0;
    bool sourceEnded = false;  // the read function has returned 0 (or failed) before the data's end
    bool readFailed = false;   // it returned ZEX_READ_FAILED
    zex_read_fn read = nullptr;
    void* readContext = nullptr;
};

struct BitReader {
    uint16_t bitBuffer = 0;  // the next bit of the stream is bit 0
    int16_t bitCount = 0;    // valid bits; below 0 once bits past the end were handed out
    bool inputExhausted = false;
};

// The byte produced at position q of the member sits at window[q % WINDOW_SIZE] until it is
// overwritten 8192 bytes later. pendingCount bytes wait below the flush point (the end of the
// window); a full window is flushed: folded into the CRC and handed to the writer.
struct OutputSink {
    uint8_t window[WINDOW_SIZE];
    uint32_t pendingCount;
    uint32_t flushedCount;  // bytes of the member flushed, modulo 2^32
    uint32_t runningCrc;
    uint64_t bytesWritten;  // bytes the writer accepted (or handed out by the stream)
    bool stopped;           // the writer asked to stop, or the limit was reached: nothing more is written
    bool limitReached;      // the output limit cut the output
    zex_write_fn write;
    void* writeContext;
};

struct MemberParameters {
    int method;
    unsigned flags;
    uint32_t uncompressedSize;
};

// ---------------------------------------------------------------------------------------------
// A member decoded in steps. A fast decoder runs until the window is full, then returns with what
// it needs to go on saved here; the engine hands the window's bytes on and resumes it. A step
// that the full window cut short leaves the rest of its output as a pending copy.

// The rest of a copy (Reduce, Implode: out of the window, the source index wrapping) or of a
// Shrink string (out of the decode stack).
struct PendingCopy {
    uint32_t source;
    uint32_t left;
    bool fromStack;
};

struct ShrinkProgress {
    uint64_t previousText;
    uint32_t previousTag;
    uint16_t codeSize;
    uint16_t nextFree;
    uint16_t previousCode;
};

struct ReduceProgress {
    uint32_t entry;  // the previous symbol's entry
    bool pickByMask;
};

enum class MemberPhase : uint8_t { START, RUNNING, ENDED };

struct MemberProgress {
    MemberPhase phase;
    PendingCopy copy;
    // Output ready to be handed on: the window's bytes, or (Stored) a window's worth of the lent
    // input itself.
    const uint8_t* ready;
    uint32_t readyCount;
    union {
        ShrinkProgress shrink;
        ReduceProgress reduce;
    };
};

// The account of the member for zex_decoder_report and the stream.
enum class StreamState : uint8_t { NONE, OPEN, DONE };
struct MemberAccount {
    uint64_t limit;      // 0: none; kept from decode to decode
    const char* damage;  // what a decoder found impossible in the data, or null
    uint32_t crc32;      // the member's CRC-32 from its header
    int code;            // the verdict; ZEX_MORE while a stream is open
    StreamState stream;  // NONE: no stream to read; DONE: its verdict is given again
};

// ---------------------------------------------------------------------------------------------
// The work area and the decoders' tables, one pair of structs per method.
//
// The work (ShrinkWork, ReduceWork, ImplodeWork) holds what the format itself calls for, used by
// the plain and the fast form of a method alike. The tables (ShrinkTables, ReduceTables,
// ImplodeTables) are the fast form's own, built from the work to decode faster; the plain forms
// never touch them, so a plain decode leaves a fast form's tables as they were. Each is a
// member of a union: one method at a time.
//
// The work area is 32768 bytes in three regions: A, its first 16384 bytes, then B and C, 8192
// bytes each. Each method lays its work out along them (asserted below).

constexpr size_t WORK_AREA_SIZE = 32768;
constexpr size_t REGION_B = 16384;
constexpr size_t REGION_C = REGION_B + 8192;

// Shrink. Work: each code's prefix (A; all ones marks a free code), its suffix byte (B), and the
// decode stack (C), which holds the plain form's marks of the partial clear too. Tables: a record
// of each code's string (see shrink_decoder.cpp), a map of the free codes, and the fast form's
// marks of the partial clear.
constexpr int SHRINK_CODE_COUNT = 8192;
struct ShrinkWork {
    uint16_t prefix[SHRINK_CODE_COUNT];
    uint8_t suffix[SHRINK_CODE_COUNT];
    uint8_t stack[SHRINK_CODE_COUNT];
};
static_assert(offsetof(ShrinkWork, suffix) == REGION_B && offsetof(ShrinkWork, stack) == REGION_C);
struct ShrinkTables {
    // The record of each code's string in two tables, each indexed by the code alone: its text,
    // and its tag (the generation it was made in and the string's length).
    uint64_t texts[SHRINK_CODE_COUNT];
    uint32_t tags[SHRINK_CODE_COUNT];
    uint32_t generation;
    uint64_t freeCodes[SHRINK_CODE_COUNT / 64];
    uint8_t isPrefix[SHRINK_CODE_COUNT];
};

// Reduce. Work: the follower sets, 64 slots for each byte value (A), and the plain form's sizes of
// the sets (B). Tables: the follower sets as rows of symbol entries (see reduce_decoder.cpp), and
// the width of an index into each set.
constexpr int REDUCE_SLOTS = 64;
struct ReduceWork {
    uint8_t followers[256][REDUCE_SLOTS];
    uint8_t setSize[256];
};
static_assert(offsetof(ReduceWork, setSize) == REGION_B && sizeof(ReduceWork) <= REGION_C);
struct ReduceTables {
    uint8_t rows[256 * 256];
    uint16_t plain[256];
    uint8_t followerIndexBits[256];
    uint32_t rowsStart;  // where the rows begin in rows, fewer than 64 bytes in
};

// Implode. Work: the three decoding trees, literals (A), lengths (B) and distances (C). Tables:
// the bit lengths of the three codes, and the lookup tables built from the trees.
//
// A node of a tree: first is the child for bit 0 (0 marks a leaf), second the child for bit 1,
// or the symbol of a leaf.
struct TreeNode {
    uint16_t first;
    uint16_t second;
};
constexpr int LITERAL_TREE_NODES = REGION_B / sizeof(TreeNode);
constexpr int SMALL_TREE_NODES = (REGION_C - REGION_B) / sizeof(TreeNode);
struct ImplodeWork {
    TreeNode literalTree[LITERAL_TREE_NODES];
    TreeNode lengthTree[SMALL_TREE_NODES];
    TreeNode distanceTree[SMALL_TREE_NODES];
};
static_assert(offsetof(ImplodeWork, lengthTree) == REGION_B && offsetof(ImplodeWork, distanceTree) == REGION_C);
struct BitLengthEntry {
    uint8_t symbol;
    uint8_t bitLength;  // 1 to 16
};
struct BitLengthTable {
    BitLengthEntry entries[256];
    uint16_t symbolCount;
    uint16_t longestBitLength;
};
constexpr int LITERAL_TABLE_BITS = 12;
constexpr int LENGTH_TABLE_BITS = 10;
constexpr int DISTANCE_TABLE_BITS = 10;
constexpr int COPY_TABLE_BITS = 12;
struct ImplodeTables {
    BitLengthTable literalLengths;
    BitLengthTable lengthLengths;
    BitLengthTable distanceLengths;
    uint16_t literalTable[1 << LITERAL_TABLE_BITS];
    uint16_t lengthTable[1 << LENGTH_TABLE_BITS];
    uint16_t distanceTable[1 << DISTANCE_TABLE_BITS];
    // A copy's distance code and length code together, where both fit in its bits.
    uint16_t copyTable[1 << COPY_TABLE_BITS];
};

union DecoderWorkArea {
    ShrinkWork shrink;
    ReduceWork reduce;
    ImplodeWork implode;
    uint8_t bytes[WORK_AREA_SIZE];
};
static_assert(sizeof(DecoderWorkArea) == WORK_AREA_SIZE);

enum class TablesOwner : uint8_t { NONE, SHRINK, REDUCE, IMPLODE, INFLATE };

// Deflate's inflater keeps its state and its 32768-byte history in room of its own among the
// tables (inflate_decoder.cpp).
constexpr size_t INFLATE_ROOM_SIZE = 48 * 1024;

union DecoderTables {
    ShrinkTables shrink;
    ReduceTables reduce;
    ImplodeTables implode;
    alignas(std::max_align_t) unsigned char inflateRoom[INFLATE_ROOM_SIZE];
};
// Shrink's tables set the size; the others fit in them, so that none adds to the decoder's size.
static_assert(sizeof(ReduceTables) <= sizeof(ShrinkTables) && sizeof(ImplodeTables) <= sizeof(ShrinkTables));
static_assert(INFLATE_ROOM_SIZE <= sizeof(ShrinkTables));

}  // namespace zex

struct zex_decoder {
    zex::CompressedInput input;
    zex::BitReader bits;
    zex::OutputSink sink;
    zex::MemberParameters member;
    zex::MemberProgress progress;
    zex::MemberAccount account;
    zex::TablesOwner tablesOwner;  // the decoder whose tables were set up last
    zex::DecoderWorkArea work;
    zex::DecoderTables tables;
    zex::ArchiveCursor archive;
    zex::MachineLevel machineLevel = zex::bestMachineLevel();
};
