// SPDX-License-Identifier: MIT
// Salvage: the members that a damaged ZIP archive still holds, each proven by its CRC-32.
//
// A member of a ZIP archive carries its own proof: the local header in front of its data gives
// the method, the sizes and the CRC-32 of the output, and every legacy method's stream has an
// exact end once the uncompressed size is known. So the members can be found without the end
// record and the central directory, which are the first things that an interrupted download or a
// floppy's end takes away:
//
//   walk     every "PK\3\4" in the archive's bytes is a candidate local header. One counts when
//            its version, method, name and lengths are plausible and its data decodes to the
//            CRC-32 and size it claims, or that a surviving central header of the same name
//            claims (flag bit 3 zeroes them in the local header; without a central header the
//            data descriptor that follows the data gives them: the one whose compressed size is
//            its own distance from the data's start, and whose CRC-32 the data meets). The
//            bytes of a proven member are passed over, so a signature inside its compressed data
//            is never taken for a member.
//   repair   a text-mode transfer by the network's rules takes a CR out before every LF (CR LF
//            to LF) and a NUL out after every CR (CR NUL to CR), or, the other way, adds a CR
//            before every LF and a NUL after every CR. A member whose data is
//            then k bytes shorter or longer than its compressed size is tried with k of those
//            bytes put back or taken out at the LF and CR bytes of its stretch, found one at a
//            time in the order of their offsets from where the decode without them met damage,
//            up to a bound of trials; the one that meets the CRC-32 and both sizes is the repair.
//            A central header whose record does not end where the next begins is tried the same
//            way in its fixed part, and the member found under its name chooses among the
//            repairs that bring it in line.
//   damage   a member whose data runs past the archive's end, or holds a run of zeroed bytes,
//            is decoded up to there. Its output up to where two decodes that differ only in the
//            bytes past the damage part ways is offered as a prefix, which no CRC-32 can prove.
//
// The members found are written into an image, a sound archive in memory of their local headers
// and (repaired) data and a central directory of their central headers, or of headers made from
// the local ones; the archive reader opens the image as any archive, and each entry's verdict is
// kept beside it.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libzex/byte_order.h"
#include "libzex/decoder_state.h"
#include "libzex/salvage.h"
#include "libzex/zex_assert.h"
#include "libzex/zip_format.h"
#include "zex/zex.h"

namespace zex {

// A growing array of plain values in memory of malloc's: the library has no C++ run time to
// lean on. A failed growth leaves the items as they were and sets failed.
template <typename T>
struct Pile {
    T* items;
    size_t count;
    size_t capacity;
    bool failed;

    bool reserve(size_t n) {
        if (n <= capacity) return true;
        if (n > SIZE_MAX / sizeof(T)) return !(failed = true);
        T* grown = static_cast<T*>(realloc(items, n * sizeof(T)));
        if (grown == nullptr) return !(failed = true);
        items = grown;
        capacity = n;
        return true;
    }
    void push_back(const T& v) {
        if (count == capacity && !reserve(capacity < 16 ? 16 : capacity * 2)) return;
        items[count++] = v;
    }
    void append(const T* first, const T* last) {
        size_t n = static_cast<size_t>(last - first);
        if (n == 0) return;
        if (capacity - count < n && !reserve(std::max(count + n, capacity * 2))) return;
        memcpy(items + count, first, n * sizeof(T));
        count += n;
    }
    size_t size() const { return count; }
    T* data() { return items; }
    const T* data() const { return items; }
    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    void clear() { count = 0; }
    void release() {
        free(items);
        *this = Pile{};
    }
};

// What a central header that survived says of its member. Its fixed part is kept as read, or as
// repaired, and stands for consumed bytes of the archive; the name, extra field and comment
// follow them there.
struct SalvageCentral {
    uint64_t offset;  // of its signature in the damaged archive
    size_t recordSize;
    size_t consumed;
    ZipCentralFields fields;
    uint8_t fixed[CENTRAL_HEADER_SIZE];
    bool inLine;    // its record ends where another record or the archive begins
    bool repaired;  // one of the repairs that bring it in line (the others stand beside it)
    bool used;
};

struct SalvageMember {
    int verdict = ZEX_SALVAGE_LOST;
    const char* reason = nullptr;
    uint64_t headerOffset = UINT64_MAX;
    uint64_t dataOffset = UINT64_MAX;
    uint64_t provenEnd = 0;  // for a proven member, the end of its data and descriptor
    int central = -1;        // index of its central header, or -1
    ZipLocalFields local{};
    const uint8_t* name = nullptr;
    size_t nameLength = 0;
    uint32_t crc32 = 0, compressedSize = 0, uncompressedSize = 0;  // as the headers claim
    const uint8_t* data = nullptr;  // the compressed bytes at hand: in the archive, or repaired
    size_t dataLength = 0;
    uint8_t* repaired = nullptr;  // malloc's
    uint32_t outputCrc = 0;
    uint64_t goodSize = 0;
    int repairKind = 0;
    uint64_t repairOffsets[ZEX_SALVAGE_MAX_REPAIRS] = {};
    size_t repairCount = 0;
    bool gaveUp = false;
};

struct SalvageState {
    Pile<SalvageMember> members;
    Pile<SalvageCentral> centrals;
    // Offsets of central header signatures whose record cannot be read in line, even repaired.
    Pile<uint64_t> unreadable;
    size_t unreadableCount;  // those left out of the entries, none inside a proven member
    bool unproven;           // a sound archive's members left for the caller's decode to prove
};

namespace {

// Bounds of the search. The trials of one member's repair, and the compressed bytes that all the
// decodes of one archive's salvage may read, 64 MiB and 32 times the archive's size: past them a
// member's search gives up and says so.
constexpr size_t REPAIR_TRIALS = 4096;
constexpr uint64_t WORK_BASE = uint64_t{64} << 20;
constexpr uint64_t WORK_PER_BYTE = 32;
// What a trial costs beyond the bytes it reads, in bytes: a set-up, and a byte for every 16 it
// puts out (a copy-heavy stream makes much of little).
constexpr uint64_t TRIAL_COST = 4096;
constexpr uint64_t OUTPUT_COST_DIVISOR = 16;
// The candidates of a search: the LF and CR bytes of a stretch that are looked at.
constexpr size_t REPAIR_CANDIDATES = 4096;
// The bytes that a member's repair puts back or takes out at most (the verdict names the first
// ZEX_SALVAGE_MAX_REPAIRS of them).
constexpr size_t REPAIR_BYTES = 64;
// How far past the bytes it has taken a fast decoder may have looked.
constexpr uint64_t LOOK_AHEAD = 16;
// A decode that fails this close behind a change was put out of step by it.
constexpr uint64_t STEP_FAILURE = 64;
// A zeroed run of this many bytes inside compressed data is taken for damage.
constexpr size_t ZEROED_RUN = 32;
// Descriptors tried for a member with flag bit 3 and no sizes.
constexpr size_t DESCRIPTOR_TRIALS = 64;
// The end record counts entries in 16 bits.
constexpr size_t MEMBER_LIMIT = 65535;

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

struct Salvager {
    const uint8_t* bytes;
    uint64_t size;
    zex_decoder* decoder;
    uint64_t work;  // compressed bytes read by the decodes so far
    uint64_t budget;
    SalvageState* state;
};

struct Trial {
    int code;
    uint64_t bytesIn;
    uint64_t bytesOut;
    uint32_t crc;
};

struct Lender {
    const uint8_t* data;
    size_t size;
};

size_t lendOnce(void* context, const unsigned char** data) {
    auto* l = static_cast<Lender*>(context);
    size_t n = l->size;
    *data = l->data;
    l->size = 0;
    return n;
}

// Decodes available bytes at data as a member of the given method, flags, sizes and CRC-32, and
// checks them. The decoder stops one byte past the member's size, so that a wrong trial costs no
// more than a right one.
Trial decodeTrial(Salvager& s, const ZipLocalFields& f, uint32_t crc, uint32_t compressedSize,
                  uint32_t uncompressedSize, const uint8_t* data, size_t available) {
    zex_member member{f.method, f.flags, compressedSize, uncompressedSize, crc};
    Lender lender{data, std::min<size_t>(available, compressedSize)};
    zex_decoder_set_limit(s.decoder, uint64_t{uncompressedSize} + 1);
    zex_report report{};
    int code = zex_decode2(s.decoder, &member, lendOnce, &lender, nullptr, nullptr, &report, sizeof report);
    s.work += report.bytes_in + report.bytes_out / OUTPUT_COST_DIVISOR + TRIAL_COST;
    return Trial{code, report.bytes_in, report.bytes_out, report.crc32};
}

bool decodable(const ZipLocalFields& f) {
    return (f.flags & FLAG_ENCRYPTED) == 0 && f.method >= METHOD_STORED && f.method <= METHOD_IMPLODED;
}

// A local header is plausible when its version is one the format has had, its method a number
// the format gives, its name there and free of NUL and line bytes (which no name holds), and its
// data's start inside the archive.
// The header's fixed part is given (it may be a repaired copy); consumed is how many of the
// archive's bytes it stands for, the name following them.
bool plausibleLocal(const Salvager& s, uint64_t at, const uint8_t* header, size_t consumed, ZipLocalFields* f,
                    uint64_t* dataStart) {
    if (s.size - at < consumed) return false;
    *f = decodeLocalHeader(header);
    if (versionNeededSpec(f->versionNeeded) > 99 || f->method > 99 || f->nameLength == 0) return false;
    uint64_t start = at + consumed + f->nameLength + f->extraLength;
    if (start > s.size) return false;
    const uint8_t* name = s.bytes + at + consumed;
    for (size_t i = 0; i < f->nameLength; ++i) {
        if (name[i] == 0 || name[i] == CR || name[i] == LF) return false;
    }
    *dataStart = start;
    return true;
}

// The next combination of k indices below n, in lexicographic order; false after the last.
bool nextCombination(size_t* pick, size_t k, size_t n) {
    for (size_t i = k; i-- > 0;) {
        if (pick[i] < n - k + i) {
            ++pick[i];
            for (size_t j = i + 1; j < k; ++j) pick[j] = pick[j - 1] + 1;
            return true;
        }
    }
    return false;
}

// A text-mode transfer's damage inside a record's fixed part of size bytes at `at`: a CR lost
// before an LF or a NUL lost after a CR. Writes the fixed part with a byte put back at each of the
// k picked places (offsets past the signature, ascending), and sets consumed to the archive's
// bytes it stands for; false when the archive's bytes run out first.
bool putBack(const Salvager& s, uint64_t at, size_t size, const size_t* places, const size_t* pick, size_t k,
             uint8_t* fixed, size_t* consumed) {
    size_t filled = 0;
    size_t from = 0;
    size_t next = 0;
    while (filled < size && at + from < s.size) {
        bool picked = next < k && from == places[pick[next]];
        uint8_t b = s.bytes[at + from];
        if (picked && b == LF) fixed[filled++] = CR;
        if (filled == size) break;
        fixed[filled++] = b;
        ++from;
        if (!picked) continue;
        ++next;
        if (b == CR) {
            if (filled == size) return false;
            fixed[filled++] = 0;
        }
    }
    *consumed = from;
    return filled == size && next == k;
}

// The LF and CR bytes of a fixed part of size bytes at `at`, past the signature: the places where
// a text-mode transfer may have taken a byte out.
size_t linePlaces(const Salvager& s, uint64_t at, size_t size, size_t* places) {
    size_t count = 0;
    for (size_t j = ZIP_SIGNATURE_SIZE; j < size && at + j < s.size; ++j) {
        if (s.bytes[at + j] == LF || s.bytes[at + j] == CR) places[count++] = j;
    }
    return count;
}

// Whether a record ends at `end`: the archive does, or another central header or the end record
// begins there, as the records of a central directory lie back to back.
bool recordBeginsAt(const Salvager& s, uint64_t end) {
    if (end == s.size) return true;
    if (end > s.size || s.size - end < ZIP_SIGNATURE_SIZE) return false;
    return hasSignature(s.bytes + end, CENTRAL_HEADER_SIGNATURE) || hasSignature(s.bytes + end, END_RECORD_SIGNATURE);
}

// A central header's fixed part (standing for consumed bytes at `at`) read: plausible when its
// version is one the format has had, its name there and free of NUL and line bytes, and its
// record inside the archive.
bool plausibleCentral(const Salvager& s, uint64_t at, const uint8_t* fixed, size_t consumed, SalvageCentral* c) {
    ZipCentralFields f = decodeCentralHeader(fixed);
    size_t recordSize = size_t{CENTRAL_HEADER_SIZE} + f.nameLength + f.extraLength + f.commentLength;
    size_t standsFor = recordSize - CENTRAL_HEADER_SIZE + consumed;
    if (f.nameLength == 0 || standsFor > s.size - at || versionNeededSpec(f.versionNeeded) > 99) return false;
    const uint8_t* name = s.bytes + at + consumed;
    for (size_t i = 0; i < f.nameLength; ++i) {
        if (name[i] == 0 || name[i] == CR || name[i] == LF) return false;
    }
    *c = SalvageCentral{at, recordSize, consumed, f, {}, recordBeginsAt(s, at + standsFor), false, false};
    memcpy(c->fixed, fixed, CENTRAL_HEADER_SIZE);
    return true;
}

// A text-mode transfer's damage in a central header's fixed part: up to three bytes put back, and
// at most this many repairs of one header kept (so that headers made to be repaired many ways
// hold no more than that many times the memory and matching work of the headers found).
constexpr size_t CENTRAL_REPAIRS = 3;
constexpr size_t CENTRAL_VARIANTS = 8;

// Collects the central headers that survive, by their signature wherever they lie. A header is
// read in line when its record ends where the next record (or the archive) begins. One that is
// not is tried with bytes put back in its fixed part, as a text-mode transfer takes them out, and
// the first repair that brings it in line is kept. One that no repair brings in line is kept as
// read when it is plausible, to be trusted only where a member found names it; the offsets of
// the others are noted as unreadable.
void findCentrals(Salvager& s) {
    for (uint64_t at = 0; s.size >= CENTRAL_HEADER_SIZE && at <= s.size - CENTRAL_HEADER_SIZE; ++at) {
        const void* p = memchr(s.bytes + at, 'P', static_cast<size_t>(s.size - CENTRAL_HEADER_SIZE + 1 - at));
        if (p == nullptr) break;
        at = static_cast<uint64_t>(static_cast<const uint8_t*>(p) - s.bytes);
        if (!hasSignature(s.bytes + at, CENTRAL_HEADER_SIGNATURE)) continue;
        SalvageCentral asRead{};
        bool plausible = plausibleCentral(s, at, s.bytes + at, CENTRAL_HEADER_SIZE, &asRead);
        if (plausible && asRead.inLine) {
            s.state->centrals.push_back(asRead);
            continue;
        }
        // Every repair with the fewest bytes put back that brings the record in line is kept, up
        // to a bound: the line proves how many bytes went, not where in the fields, so the
        // member found under the name chooses the one whose CRC-32 and sizes are its own.
        size_t places[CENTRAL_HEADER_SIZE];
        size_t placeCount = linePlaces(s, at, CENTRAL_HEADER_SIZE, places);
        size_t repairs = 0;
        for (size_t k = 1; k <= CENTRAL_REPAIRS && k <= placeCount && repairs == 0; ++k) {
            size_t pick[CENTRAL_REPAIRS];
            for (size_t i = 0; i < k; ++i) pick[i] = i;
            do {
                uint8_t fixed[CENTRAL_HEADER_SIZE];
                size_t consumed = 0;
                SalvageCentral c{};
                if (!putBack(s, at, CENTRAL_HEADER_SIZE, places, pick, k, fixed, &consumed) ||
                    !plausibleCentral(s, at, fixed, consumed, &c) || !c.inLine)
                    continue;
                c.repaired = true;
                s.state->centrals.push_back(c);
                ++repairs;
            } while (repairs < CENTRAL_VARIANTS && nextCombination(pick, k, placeCount));
        }
        if (repairs > 0) continue;
        if (plausible) {
            s.state->centrals.push_back(asRead);
        } else {
            s.state->unreadable.push_back(at);
        }
    }
}

// The unused central header whose name is the local header's: of the repairs of one header, the
// one whose CRC-32 and sizes are the local header's, and of the headers, the nearest to it.
int matchCentral(const Salvager& s, const uint8_t* name, size_t nameLength, uint64_t at, const ZipLocalFields& f) {
    int best = -1;
    uint64_t bestDistance = UINT64_MAX;
    bool bestAgrees = false;
    for (size_t i = 0; i < s.state->centrals.size(); ++i) {
        const SalvageCentral& c = s.state->centrals[i];
        if (c.used || c.fields.nameLength != nameLength) continue;
        if (memcmp(s.bytes + c.offset + c.consumed, name, nameLength) != 0) continue;
        bool agrees = c.fields.crc32 == f.crc32 && c.fields.compressedSize == f.compressedSize &&
                      c.fields.uncompressedSize == f.uncompressedSize;
        uint64_t claimed = c.fields.localHeaderOffset;
        uint64_t distance = claimed > at ? claimed - at : at - claimed;
        bool sameHeader = best >= 0 && s.state->centrals[static_cast<size_t>(best)].offset == c.offset;
        bool better = sameHeader ? agrees && !bestAgrees : distance < bestDistance;
        if (best < 0 || better) {
            best = static_cast<int>(i);
            bestDistance = distance;
            bestAgrees = agrees;
        }
    }
    return best;
}

// Marks central header i used, and with it the other repairs of the same header.
void useCentral(SalvageState& state, size_t i) {
    uint64_t offset = state.centrals[i].offset;
    for (SalvageCentral& c : state.centrals) c.used = c.used || c.offset == offset;
}

bool proven(const Trial& t, uint32_t crc, uint32_t uncompressedSize) {
    return t.code == ZEX_OK && t.crc == crc && t.bytesOut == uncompressedSize;
}

// The first signature of a record ("PK\3\4", "PK\1\2", "PK\7\x8", "PK\5\6") at or after from:
// where a member's stretch ends at the latest when its own sizes cannot be trusted.
uint64_t nextRecord(const Salvager& s, uint64_t from) {
    for (uint64_t at = from; s.size >= 4 && at <= s.size - 4; ++at) {
        const void* p = memchr(s.bytes + at, 'P', static_cast<size_t>(s.size - 4 + 1 - at));
        if (p == nullptr) break;
        at = static_cast<uint64_t>(static_cast<const uint8_t*>(p) - s.bytes);
        uint32_t w = loadLittle32(s.bytes + at);
        if (w == LOCAL_HEADER_SIGNATURE || w == CENTRAL_HEADER_SIGNATURE || w == DATA_DESCRIPTOR_SIGNATURE ||
            w == END_RECORD_SIGNATURE)
            return at;
    }
    return s.size;
}

// A byte that a text-mode transfer may have taken out or put in: at offset, of a ZEX_REPAIR_ kind.
struct Candidate {
    uint64_t offset;
    int kind;
};

// One level of the repair search: the change picked there, out of the candidates from low to
// high, tried from high down to low when the decode before it failed at a place, from low up to
// high when it failed only at its end.
struct SearchLevel {
    size_t low, high, pick, tried;
    uint64_t failedAt;  // where the decode with the changes picked before this level went wrong
    bool silent;        // that decode went wrong only at the end (a CRC-32 or size that did not hold)
};

// Writes the stretch [data, data + stretch) into trial with the changes of the picked candidates
// made, and returns the kinds of change made.
int buildTrial(const Salvager& s, uint64_t data, uint64_t stretch, const Pile<Candidate>& candidates,
               const SearchLevel* levels, size_t count, Pile<uint8_t>& trial) {
    trial.clear();
    uint64_t from = data;
    int kind = 0;
    for (size_t j = 0; j < count; ++j) {
        const Candidate& c = candidates[levels[j].pick];
        kind |= c.kind;
        if (c.kind == ZEX_REPAIR_CR_RESTORED) {
            trial.append(s.bytes + from, s.bytes + c.offset);
            trial.push_back(CR);
            from = c.offset;
        } else if (c.kind == ZEX_REPAIR_NUL_RESTORED) {
            trial.append(s.bytes + from, s.bytes + c.offset + 1);
            trial.push_back(0);
            from = c.offset + 1;
        } else {
            trial.append(s.bytes + from, s.bytes + c.offset);
            from = c.offset + 1;
        }
    }
    trial.append(s.bytes + from, s.bytes + data + stretch);
    return kind;
}

// A text-mode repair of member m, whose data starts at data and whose stretch (up to the next
// record's signature) is stretch bytes long: its compressed size less the stretch is the count k
// of bytes the transfer took out (or, negative, put in), and every one of them stood at an LF (a
// CR lost before it), at a CR (a NUL lost after it), or is a CR before an LF or a NUL after a CR
// (one put in).
//
// The search picks the k changes in the order of their offsets, one level each. A decoder reads
// its stream from the front, so with the changes picked so far right, the decode of the stretch
// with no further change goes wrong only past the next byte lost. Where the decoder met damage
// (Shrink a code not yet defined, Implode a distance before the output's start), that place
// bounds the next change from above, and the candidates nearest before it are tried first; a
// change after which the decode fails no later than before, or soon after the change itself,
// put the stream out of step and is not followed. Where the decode failed only at its end (a
// CRC-32 that does not hold, input that ran out, more output than the member's size), nothing
// bounds the place, and the candidates are tried from the first on. The CRC-32 and both sizes
// alone prove a repair; the search is bounded by trials and by the work it may do, and says so
// when the bound stopped it.
bool repairTextWith(Salvager& s, SalvageMember& m, uint64_t data, uint64_t stretch, Pile<Candidate>& candidates,
                    Pile<uint8_t>& trial) {
    int64_t lost = static_cast<int64_t>(m.compressedSize) - static_cast<int64_t>(stretch);
    if (lost == 0 || lost > static_cast<int64_t>(REPAIR_BYTES) || lost < -static_cast<int64_t>(REPAIR_BYTES))
        return false;
    size_t k = static_cast<size_t>(lost > 0 ? lost : -lost);
    const uint8_t* p = s.bytes + data;
    for (uint64_t i = 0; i < stretch && candidates.size() < REPAIR_CANDIDATES; ++i) {
        if (lost > 0) {
            if (p[i] == LF) candidates.push_back(Candidate{data + i, ZEX_REPAIR_CR_RESTORED});
            if (p[i] == CR) candidates.push_back(Candidate{data + i, ZEX_REPAIR_NUL_RESTORED});
        } else if (p[i] == CR && i + 1 < stretch && p[i + 1] == LF) {
            candidates.push_back(Candidate{data + i, ZEX_REPAIR_CR_REMOVED});
        } else if (p[i] == 0 && i > 0 && p[i - 1] == CR) {
            candidates.push_back(Candidate{data + i, ZEX_REPAIR_NUL_REMOVED});
        }
    }
    size_t n = candidates.size();
    if (candidates.failed || n < k || !trial.reserve(static_cast<size_t>(m.compressedSize) + 1)) return false;
    int shiftPerChange = lost > 0 ? 1 : -1;
    // This member may spend half of what the archive's bound leaves, so that a member whose
    // search is hopeless leaves work to the members after it.
    uint64_t bound = s.work + (s.budget > s.work ? (s.budget - s.work) / 2 : 0);
    size_t trials = 0;
    // Decodes the stretch with the changes of levels[0, count) and tells where it went wrong,
    // in the damaged archive's offsets; true when it is the repair.
    auto attempt = [&](SearchLevel* levels, size_t count, uint64_t* failedAt, bool* silent) {
        int kind = buildTrial(s, data, stretch, candidates, levels, count, trial);
        ++trials;
        // With fewer changes than k the stretch is short (or long) of the compressed size: the
        // decode then fails at its end at the latest.
        Trial t = decodeTrial(s, m.local, m.crc32, m.compressedSize, m.uncompressedSize, trial.data(), trial.size());
        if (count == k && trial.size() == m.compressedSize && proven(t, m.crc32, m.uncompressedSize)) {
            m.repaired = trial.data();
            m.data = trial.data();
            m.dataLength = trial.size();
            trial = Pile<uint8_t>{};  // the member keeps the bytes
            m.repairKind = kind;
            m.repairCount = k;
            for (size_t j = 0; j < k && j < ZEX_SALVAGE_MAX_REPAIRS; ++j)
                m.repairOffsets[j] = candidates[levels[j].pick].offset;
            m.outputCrc = t.crc;
            m.goodSize = t.bytesOut;
            m.verdict = ZEX_SALVAGE_REPAIRED;
            m.reason = "text-mode transfer damage undone";
            return true;
        }
        // The decoder took bytes_in bytes (a fast one may have looked a few further); past the
        // changes made, a trial's offset less their count is the damaged archive's.
        uint64_t seen = t.bytesIn + LOOK_AHEAD;
        // Only damage the decoder saw marks a place: a decode that ran out of input, made more
        // output than the member holds or met a CRC-32 that does not hold may have gone wrong
        // anywhere before.
        *silent = t.code != ZEX_DAMAGED || seen >= trial.size();
        int64_t shift = shiftPerChange * static_cast<int64_t>(count);
        int64_t at = static_cast<int64_t>(data) + static_cast<int64_t>(std::min<uint64_t>(seen, trial.size())) - shift;
        *failedAt = *silent ? data + stretch : static_cast<uint64_t>(std::max<int64_t>(at, 0));
        return false;
    };
    SearchLevel levels[REPAIR_BYTES];
    // The candidates of level j: after the change of level j - 1, before where the decode with
    // the changes so far failed, and leaving enough candidates for the levels after it.
    auto open = [&](size_t j, uint64_t failedAt, bool silent) {
        SearchLevel& l = levels[j];
        l.low = j == 0 ? 0 : levels[j - 1].pick + 1;
        size_t high = n - (k - j);  // the last candidate that leaves one for each later level
        while (high + 1 > l.low && candidates[high].offset >= failedAt) --high;
        l.high = high;
        l.pick = high + 1;
        l.tried = 0;
        l.failedAt = failedAt;
        l.silent = silent;
        return high + 1 > l.low;
    };
    uint64_t failedAt = 0;
    bool silent = false;
    if (attempt(levels, 0, &failedAt, &silent)) return true;
    size_t depth = 0;
    if (!open(0, silent ? data + stretch : failedAt, silent)) return false;
    for (;;) {
        if (trials >= REPAIR_TRIALS || s.work > bound) {
            m.gaveUp = true;
            return false;
        }
        SearchLevel& l = levels[depth];
        if (l.tried == l.high + 1 - l.low) {  // this level is spent: back to the one before
            if (depth == 0) return false;
            --depth;
            continue;
        }
        l.pick = l.silent ? l.low + l.tried : l.high - l.tried;
        ++l.tried;
        uint64_t next = 0;
        bool nextSilent = false;
        if (attempt(levels, depth + 1, &next, &nextSilent)) return true;
        if (depth + 1 == k) continue;
        // Follow the change only if the decode now goes further than before, and well past the
        // change itself: a change where no byte was lost puts the stream out of step there.
        if (!nextSilent && ((!l.silent && next <= l.failedAt) || next < candidates[l.pick].offset + STEP_FAILURE))
            continue;
        if (open(depth + 1, next, nextSilent)) ++depth;
    }
}

bool repairText(Salvager& s, SalvageMember& m, uint64_t data, uint64_t stretch) {
    Pile<Candidate> candidates{};
    Pile<uint8_t> trial{};
    bool repaired = repairTextWith(s, m, data, stretch, candidates, trial);
    candidates.release();
    trial.release();
    return repaired;
}

// Lends a member's bytes one at a time, up to a cut, and notes how much output the decoder had
// made when it first asked for a byte past the cut.
struct Dripper {
    const uint8_t* data;
    size_t available;
    size_t lent;
    const zex_decoder* decoder;
    bool askedPast;
    uint64_t madeBefore;
};

size_t drip(void* context, const unsigned char** data) {
    auto* d = static_cast<Dripper*>(context);
    if (d->lent >= d->available) {
        if (!d->askedPast) {
            // The window's flushed and pending bytes: a fast decoder that keeps its place in
            // registers may have made more, never less.
            d->madeBefore = uint64_t{d->decoder->sink.flushedCount} + d->decoder->sink.pendingCount;
            d->askedPast = true;
        }
        return 0;
    }
    *data = d->data + d->lent;
    ++d->lent;
    return 1;
}

// The prefix of member m's output that the bytes before cut decide: the output its decoder had
// made before it first asked for a byte past the cut, all of it made of the bytes before.
uint64_t goodPrefix(Salvager& s, const SalvageMember& m, uint64_t data, uint64_t cut) {
    if (m.uncompressedSize == 0 || cut <= data) return 0;
    zex_member member{m.local.method, m.local.flags, m.compressedSize, m.uncompressedSize, m.crc32};
    Dripper dripper{s.bytes + data, static_cast<size_t>(cut - data), 0, s.decoder, false, 0};
    zex_decoder_set_limit(s.decoder, uint64_t{m.uncompressedSize} + 1);
    zex_report report{};
    zex_decode2(s.decoder, &member, drip, &dripper, nullptr, nullptr, &report, sizeof report);
    s.work += dripper.lent + TRIAL_COST;
    uint64_t good = dripper.askedPast ? dripper.madeBefore : report.bytes_out;
    return std::min<uint64_t>(good, m.uncompressedSize);
}

// The first run of ZEROED_RUN zero bytes in [from, to), or to.
uint64_t zeroedRun(const Salvager& s, uint64_t from, uint64_t to) {
    size_t run = 0;
    for (uint64_t at = from; at < to; ++at) {
        run = s.bytes[at] == 0 ? run + 1 : 0;
        if (run == ZEROED_RUN) return at + 1 - ZEROED_RUN;
    }
    return to;
}

bool provenVerdict(int verdict) {
    return verdict == ZEX_SALVAGE_RECOVERED || verdict == ZEX_SALVAGE_REPAIRED || verdict == ZEX_SALVAGE_UNCHECKED;
}

// Examines the candidate local header at `at`, whose fixed part is header (standing for consumed
// bytes of the archive). Fills *found and returns true when a member is there, with *end the end
// of what it claims (its data and descriptor) when it is proven, else 0.
bool examine(Salvager& s, uint64_t at, const uint8_t* header, size_t consumed, SalvageMember* found, uint64_t* end) {
    ZipLocalFields f;
    uint64_t data = 0;
    if (!plausibleLocal(s, at, header, consumed, &f, &data)) return false;
    SalvageMember m;
    m.headerOffset = at;
    m.dataOffset = data;
    m.local = f;
    m.name = s.bytes + at + consumed;
    m.nameLength = f.nameLength;
    m.central = matchCentral(s, m.name, m.nameLength, at, f);
    const SalvageCentral* c = m.central >= 0 ? &s.state->centrals[static_cast<size_t>(m.central)] : nullptr;
    bool descriptor = (f.flags & FLAG_DATA_DESCRIPTOR) != 0;
    // The claims to try: the local header's unless flag bit 3 left them out, then the central's.
    struct Claim {
        uint32_t crc, compressed, uncompressed;
    };
    Claim claims[2];
    size_t claimCount = 0;
    if (!descriptor || f.crc32 != 0 || f.compressedSize != 0)
        claims[claimCount++] = Claim{f.crc32, f.compressedSize, f.uncompressedSize};
    if (c != nullptr) {
        Claim central{c->fields.crc32, c->fields.compressedSize, c->fields.uncompressedSize};
        if (claimCount == 0 || central.crc != claims[0].crc || central.compressed != claims[0].compressed ||
            central.uncompressed != claims[0].uncompressed)
            claims[claimCount++] = central;
    }
    uint64_t available = s.size - data;
    auto finish = [&](int verdict, const char* reason, const Claim& claim, uint64_t endOfClaim) {
        m.verdict = verdict;
        m.reason = m.reason == nullptr ? reason : m.reason;
        m.crc32 = claim.crc;
        m.compressedSize = claim.compressed;
        m.uncompressedSize = claim.uncompressed;
        if (m.data == nullptr) {
            m.data = s.bytes + data;
            m.dataLength = static_cast<size_t>(std::min<uint64_t>(claim.compressed, available));
        }
        *found = m;
        *end = endOfClaim;
        return true;
    };
    // A descriptor after the data: skip it with its signature, if it has one.
    auto pastDescriptor = [&](uint64_t end) {
        if (!descriptor) return end;
        if (s.size - end >= DATA_DESCRIPTOR_SIZE && hasSignature(s.bytes + end, DATA_DESCRIPTOR_SIGNATURE))
            return end + DATA_DESCRIPTOR_SIZE;
        return std::min<uint64_t>(end + DATA_DESCRIPTOR_SIZE - 4, s.size);
    };

    if (!decodable(f)) {
        // Nothing here can prove it: it counts when a claim of its sizes fits in the archive.
        for (size_t i = 0; i < claimCount; ++i) {
            if (claims[i].compressed <= available) {
                const char* why = (f.flags & FLAG_ENCRYPTED) != 0 ? "encrypted: its CRC-32 cannot be checked"
                                                                  : "its method is not decoded here";
                return finish(ZEX_SALVAGE_UNCHECKED, why, claims[i], pastDescriptor(data + claims[i].compressed));
            }
        }
        return false;
    }
    for (size_t i = 0; i < claimCount; ++i) {
        const Claim& claim = claims[i];
        // Data that the archive's end cuts short still counts when the bytes at hand are all the
        // member needs (a cut in the last byte's unused bits).
        auto atHand = static_cast<uint32_t>(std::min<uint64_t>(claim.compressed, available));
        Trial t = decodeTrial(s, f, claim.crc, atHand, claim.uncompressed, s.bytes + data, atHand);
        if (proven(t, claim.crc, claim.uncompressed)) {
            m.outputCrc = t.crc;
            m.goodSize = t.bytesOut;
            return finish(ZEX_SALVAGE_RECOVERED, nullptr, claim, pastDescriptor(data + claim.compressed));
        }
    }
    if (claimCount == 0) {
        // Flag bit 3 and no central header: the descriptor, with its signature, whose compressed
        // size is its distance from the data, or without one, just before the next header.
        size_t tried = 0;
        for (uint64_t q = data; q < s.size && tried < DESCRIPTOR_TRIALS; ++q) {
            q = nextRecord(s, q);
            if (q >= s.size) break;
            uint32_t w = loadLittle32(s.bytes + q);
            uint64_t d = 0;
            if (w == DATA_DESCRIPTOR_SIGNATURE && s.size - q >= DATA_DESCRIPTOR_SIZE) {
                d = q;
            } else if (w != DATA_DESCRIPTOR_SIGNATURE && q >= data + 12) {
                d = q - 16;  // a descriptor of 12 bytes, read as if a signature stood before it
            } else {
                continue;
            }
            ++tried;
            Claim claim{loadLittle32(s.bytes + d + DESCRIPTOR_CRC32),
                        loadLittle32(s.bytes + d + DESCRIPTOR_COMPRESSED_SIZE),
                        loadLittle32(s.bytes + d + DESCRIPTOR_UNCOMPRESSED_SIZE)};
            uint64_t dataEnd = w == DATA_DESCRIPTOR_SIGNATURE ? q : q - 12;
            if (claim.compressed != dataEnd - data) continue;
            Trial t =
                decodeTrial(s, f, claim.crc, claim.compressed, claim.uncompressed, s.bytes + data, claim.compressed);
            if (proven(t, claim.crc, claim.uncompressed)) {
                m.outputCrc = t.crc;
                m.goodSize = t.bytesOut;
                return finish(ZEX_SALVAGE_RECOVERED, nullptr, claim,
                              w == DATA_DESCRIPTOR_SIGNATURE ? q + DATA_DESCRIPTOR_SIZE : q);
            }
        }
        return false;
    }

    // Not proven as found. The claim taken from here on: the central header's when there is one
    // (it is written last and read by everyone), else the local one; but a central header that
    // had to be repaired yields to a local header that makes a claim of its own.
    const Claim& claim = c != nullptr && c->repaired && claimCount == 2 ? claims[0] : claims[claimCount - 1];
    m.crc32 = claim.crc;
    m.compressedSize = claim.compressed;
    m.uncompressedSize = claim.uncompressed;
    uint64_t stretchEnd = nextRecord(s, data);
    if (repairText(s, m, data, stretchEnd - data)) return finish(ZEX_SALVAGE_REPAIRED, nullptr, claim, stretchEnd);
    // Damage: the archive's end, or zeroed bytes, inside the data.
    uint64_t dataEnd = data + std::min<uint64_t>(claim.compressed, available);
    uint64_t cut = claim.compressed > available ? s.size : zeroedRun(s, data, dataEnd);
    // Only where nothing says that bytes went missing or came in before the damage: a record's
    // signature inside the claimed data shows a shift, and then no prefix is known good.
    bool unshifted = claim.compressed > available ? stretchEnd == s.size : stretchEnd >= dataEnd;
    if (unshifted && (claim.compressed > available || cut < dataEnd)) {
        m.goodSize = goodPrefix(s, m, data, cut);
        const char* why =
            claim.compressed > available ? "the archive ends inside its data" : "a run of zeroed bytes inside its data";
        return finish(m.goodSize > 0 ? ZEX_SALVAGE_PARTIAL : ZEX_SALVAGE_LOST, why, claim, 0);
    }
    // A candidate that proves nothing and names no central header is taken for bytes that only
    // look like a header; one that a central header names is the member, lost.
    // Without one, a member is still told from such bytes when its data ends where a record (or
    // the archive) begins.
    if (c == nullptr && nextRecord(s, dataEnd) != dataEnd) return false;
    return finish(
        ZEX_SALVAGE_LOST,
        m.gaveUp ? "CRC-32 mismatch; the repair search gave up at its bound" : "CRC-32 mismatch: its data is damaged",
        claim, 0);
}

// A text-mode transfer's damage inside a local header's fixed part: a CR lost before an LF or
// a NUL lost after a CR (a length of 13 is the bytes CR NUL). Up to two such bytes are put back.
constexpr size_t HEADER_REPAIRS = 2;

void keepMember(Salvager& s, SalvageMember& m, uint64_t end) {
    if (provenVerdict(m.verdict)) m.provenEnd = end;
    if (m.central >= 0) useCentral(*s.state, static_cast<size_t>(m.central));
    s.state->members.push_back(m);
}

// Tries the candidate local header at `at`, as found and then with its header repaired; keeps
// the member found there, if any, and returns the end of what a proven one claims, else 0.
uint64_t tryMember(Salvager& s, uint64_t at) {
    SalvageMember best;
    uint64_t bestEnd = 0;
    bool member = s.size - at >= LOCAL_HEADER_SIZE && examine(s, at, s.bytes + at, LOCAL_HEADER_SIZE, &best, &bestEnd);
    if (member && provenVerdict(best.verdict)) {
        keepMember(s, best, bestEnd);
        return bestEnd;
    }
    size_t places[LOCAL_HEADER_SIZE];
    size_t placeCount = linePlaces(s, at, LOCAL_HEADER_SIZE, places);
    for (size_t k = 1; k <= HEADER_REPAIRS && k <= placeCount; ++k) {
        size_t pick[HEADER_REPAIRS];
        for (size_t i = 0; i < k; ++i) pick[i] = i;
        do {
            if (s.work > s.budget) {
                best.gaveUp = true;
                break;
            }
            uint8_t header[LOCAL_HEADER_SIZE];
            size_t from = 0;
            if (!putBack(s, at, LOCAL_HEADER_SIZE, places, pick, k, header, &from)) continue;
            SalvageMember variant;
            uint64_t end = 0;
            if (!examine(s, at, header, from, &variant, &end) || !provenVerdict(variant.verdict)) {
                free(variant.repaired);
                continue;
            }
            // The header's repairs come before the data's, at ascending offsets.
            uint64_t offsets[ZEX_SALVAGE_MAX_REPAIRS];
            size_t count = 0;
            for (size_t i = 0; i < k; ++i) {
                offsets[count++] = at + places[pick[i]];
                variant.repairKind |=
                    s.bytes[at + places[pick[i]]] == LF ? ZEX_REPAIR_CR_RESTORED : ZEX_REPAIR_NUL_RESTORED;
            }
            for (size_t i = 0; i < variant.repairCount && count < ZEX_SALVAGE_MAX_REPAIRS; ++i)
                offsets[count++] = variant.repairOffsets[i];
            memcpy(variant.repairOffsets, offsets, count * sizeof offsets[0]);
            variant.repairCount += k;
            variant.verdict = variant.verdict == ZEX_SALVAGE_RECOVERED ? ZEX_SALVAGE_REPAIRED : variant.verdict;
            variant.reason = "text-mode transfer damage undone";
            free(best.repaired);
            keepMember(s, variant, end);
            return end;
        } while (nextCombination(pick, k, placeCount));
    }
    if (!member) return 0;
    keepMember(s, best, 0);
    return 0;
}

// Whether offset lies in the data of one of the first count members (in the order of their
// offsets, their proven stretches apart).
bool insideProven(const SalvageMember* members, size_t count, uint64_t offset) {
    size_t low = 0;
    size_t high = count;
    while (low < high) {  // the first member whose header lies past offset
        size_t mid = low + (high - low) / 2;
        if (members[mid].headerOffset <= offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // Only proven members have a stretch, and proven stretches do not overlap: the nearest
    // proven one before offset decides.
    for (size_t i = low; i-- > 0;) {
        if (members[i].provenEnd == 0) continue;
        return offset < members[i].provenEnd;
    }
    return false;
}

// Walks the archive's bytes for local headers and keeps every member found.
void walk(Salvager& s) {
    findCentrals(s);
    uint64_t passed = 0;  // the end of the last proven member: signatures before it are its data
    for (uint64_t at = 0; s.size >= 4 && at <= s.size - 4 && s.state->members.size() < MEMBER_LIMIT; ++at) {
        const void* p = memchr(s.bytes + at, 'P', static_cast<size_t>(s.size - 4 + 1 - at));
        if (p == nullptr) break;
        at = static_cast<uint64_t>(static_cast<const uint8_t*>(p) - s.bytes);
        if (at < passed || !hasSignature(s.bytes + at, LOCAL_HEADER_SIGNATURE)) continue;
        uint64_t end = tryMember(s, at);
        if (end > at) passed = end;
    }
    // The central headers whose member was not found: lost, with what they say. One inside a
    // proven member's data (a stored archive's own directory) is that member's data.
    // A header that is not in line and names no member found cannot be told from one read out
    // of line (whose name would be made of its neighbours' bytes): it is left out and counted,
    // as are the signatures whose record could not be read at all.
    size_t found = s.state->members.size();
    for (uint64_t at : s.state->unreadable)
        s.state->unreadableCount += insideProven(s.state->members.data(), found, at) ? 0 : 1;
    for (size_t i = 0; i < s.state->centrals.size() && s.state->members.size() < MEMBER_LIMIT; ++i) {
        const SalvageCentral& c = s.state->centrals[i];
        if (c.used || insideProven(s.state->members.data(), found, c.offset)) continue;
        // Of the repairs of one header, the first stands for it.
        if (i > 0 && s.state->centrals[i - 1].offset == c.offset) continue;
        if (!c.inLine) {
            ++s.state->unreadableCount;
            continue;
        }
        SalvageMember m;
        m.central = static_cast<int>(i);
        m.crc32 = c.fields.crc32;
        m.compressedSize = c.fields.compressedSize;
        m.uncompressedSize = c.fields.uncompressedSize;
        m.local.method = c.fields.method;
        m.reason = "its local header was not found";
        s.state->members.push_back(m);
    }
}

void put16(Pile<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Pile<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void set16(Pile<uint8_t>& out, size_t at, unsigned v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void set32(Pile<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the image: each member with data behind a local header of its own, then the central
// directory (the surviving central headers, their sizes and offsets the image's), then the end
// record. Returns false when the image would not fit the format's 32-bit offsets.
bool writeImageWith(const Salvager& s, Pile<uint8_t>& image, Pile<uint32_t>& offsets) {
    const SalvageState& st = *s.state;
    for (size_t i = 0; i < st.members.size(); ++i) {
        const SalvageMember& m = st.members[i];
        offsets.push_back(UINT32_MAX);
        if (m.data == nullptr) continue;
        if (image.size() > UINT32_MAX - 1) return false;
        offsets[offsets.size() - 1] = static_cast<uint32_t>(image.size());
        put32(image, LOCAL_HEADER_SIGNATURE);
        put16(image, m.local.versionNeeded);
        put16(image, m.local.flags);
        put16(image, m.local.method);
        put16(image, m.local.dosTime);
        put16(image, m.local.dosDate);
        put32(image, m.crc32);
        put32(image, static_cast<uint32_t>(m.dataLength));
        put32(image, m.uncompressedSize);
        put16(image, static_cast<unsigned>(m.nameLength));
        put16(image, 0);
        image.append(m.name, m.name + m.nameLength);
        image.append(m.data, m.data + m.dataLength);
    }
    if (offsets.failed || image.failed) return false;
    uint64_t directory = image.size();
    for (size_t i = 0; i < st.members.size(); ++i) {
        const SalvageMember& m = st.members[i];
        size_t at = image.size();
        if (m.central >= 0) {
            const SalvageCentral& c = st.centrals[static_cast<size_t>(m.central)];
            image.append(c.fixed, c.fixed + CENTRAL_HEADER_SIZE);
            image.append(s.bytes + c.offset + c.consumed,
                         s.bytes + c.offset + c.consumed + (c.recordSize - CENTRAL_HEADER_SIZE));
            if (image.failed) return false;
            image[at + CENTRAL_DISK_START] = 0;
            image[at + CENTRAL_DISK_START + 1] = 0;
            // The method and flags are the ones the data was proven with: the local header's.
            if (m.data != nullptr) {
                set16(image, at + CENTRAL_FLAGS, m.local.flags);
                set16(image, at + CENTRAL_METHOD, m.local.method);
            }
        } else {
            put32(image, CENTRAL_HEADER_SIGNATURE);
            put16(image, m.local.versionNeeded & 0xFFu);  // made by: MS-DOS
            put16(image, m.local.versionNeeded);
            put16(image, m.local.flags);
            put16(image, m.local.method);
            put16(image, m.local.dosTime);
            put16(image, m.local.dosDate);
            for (int field = 0; field < 3; ++field) put32(image, 0);  // CRC-32 and sizes, set below
            put16(image, static_cast<unsigned>(m.nameLength));
            for (int field = 0; field < 4; ++field) put16(image, 0);  // extra, comment, disk, internal
            put32(image, 0);                                          // external attributes
            put32(image, 0);                                          // offset, set below
            image.append(m.name, m.name + m.nameLength);
            if (image.failed) return false;
        }
        set32(image, at + CENTRAL_CRC32, m.crc32);
        set32(image, at + CENTRAL_COMPRESSED_SIZE, static_cast<uint32_t>(m.dataLength));
        set32(image, at + CENTRAL_UNCOMPRESSED_SIZE, m.uncompressedSize);
        set32(image, at + CENTRAL_LOCAL_HEADER_OFFSET, offsets[i]);
    }
    uint64_t directorySize = image.size() - directory;
    if (image.size() > UINT32_MAX - END_RECORD_SIZE) return false;
    put32(image, END_RECORD_SIGNATURE);
    put16(image, 0);
    put16(image, 0);
    put16(image, static_cast<unsigned>(st.members.size()));
    put16(image, static_cast<unsigned>(st.members.size()));
    put32(image, static_cast<uint32_t>(directorySize));
    put32(image, static_cast<uint32_t>(directory));
    put16(image, 0);
    return !image.failed;
}

bool writeImage(const Salvager& s, Pile<uint8_t>& image) {
    Pile<uint32_t> offsets{};
    bool written = writeImageWith(s, image, offsets);
    offsets.release();
    return written;
}

// Whether the entries account for the whole archive: their members lie back to back, the first
// with no local header signature before it, the last just before a central header. Otherwise
// the directory may be that of an archive stored inside a member, or may leave members out,
// and only a walk finds them all.
bool accountsForAll(const Salvager& s, const zex_archive* a) {
    size_t count = zex_archive_count(a);
    if (count == 0) return true;
    Pile<uint64_t> starts{};
    Pile<uint64_t> ends{};
    for (size_t i = 0; i < count; ++i) {
        zex_entry e;
        zex_archive_entry2(a, i, &e, sizeof e);
        uint64_t at = e.local_header_offset;
        if (at > s.size || s.size - at < LOCAL_HEADER_SIZE) break;
        ZipLocalFields f = decodeLocalHeader(s.bytes + at);
        uint64_t end = at + LOCAL_HEADER_SIZE + f.nameLength + f.extraLength + e.compressed_size;
        if ((e.flags & FLAG_DATA_DESCRIPTOR) != 0 && end <= s.size - 4) {
            end += hasSignature(s.bytes + end, DATA_DESCRIPTOR_SIGNATURE) ? DATA_DESCRIPTOR_SIZE
                                                                          : DATA_DESCRIPTOR_SIZE - 4;
        }
        starts.push_back(at);
        ends.push_back(end);
    }
    bool whole = !starts.failed && !ends.failed && starts.size() == count;
    if (whole) {
        // Entries in the directory's order are nearly always in the offsets' order too; sort
        // both by the starts (insertion sort, cheap for the sorted case).
        for (size_t i = 1; i < count; ++i) {
            for (size_t j = i; j > 0 && starts[j - 1] > starts[j]; --j) {
                std::swap(starts[j - 1], starts[j]);
                std::swap(ends[j - 1], ends[j]);
            }
        }
        for (uint64_t at = 0; at + 4 <= starts[0] && whole; ++at)
            whole = !hasSignature(s.bytes + at, LOCAL_HEADER_SIGNATURE);
        for (size_t i = 1; i < count && whole; ++i) whole = starts[i] == ends[i - 1];
        uint64_t last = ends[count - 1];
        whole = whole && last <= s.size - 4 && hasSignature(s.bytes + last, CENTRAL_HEADER_SIGNATURE);
    }
    starts.release();
    ends.release();
    return whole;
}

// A sound archive: it opens as usual, and every entry's data is where its local header says and
// decodes to its CRC-32 and size (or cannot be decoded here, encrypted or in another method).
// Unproven, the data is found but not decoded: each entry stands as its headers claim, until the
// caller's own decode of it holds or fails.
bool soundArchive(Salvager& s, const zex_archive* a, bool unproven) {
    constexpr size_t BUFFER_SIZE = 65536;
    auto* buffer = static_cast<uint8_t*>(malloc(BUFFER_SIZE));
    if (buffer == nullptr) return false;
    bool sound = true;
    for (size_t i = 0; i < zex_archive_count(a); ++i) {
        zex_entry e;
        zex_archive_entry2(a, i, &e, sizeof e);
        SalvageMember m;
        m.headerOffset = e.local_header_offset;
        // Its central header was read (it is this entry: a sound archive keeps no pile of
        // centrals, so the index is the entry's own), and its data starts after its local header.
        m.central = static_cast<int>(i);
        if (e.local_header_offset <= s.size && s.size - e.local_header_offset >= LOCAL_HEADER_SIZE) {
            ZipLocalFields f = decodeLocalHeader(s.bytes + e.local_header_offset);
            uint64_t data = e.local_header_offset + LOCAL_HEADER_SIZE + f.nameLength + f.extraLength;
            if (data <= s.size) m.dataOffset = data;
        }
        m.local.method = static_cast<uint16_t>(e.method);
        m.crc32 = e.crc32;
        m.compressedSize = e.compressed_size;
        m.uncompressedSize = e.uncompressed_size;
        zex_decoder_set_limit(s.decoder, 0);
        int code = zex_archive_open_member(a, i, s.decoder);
        if (code == ZEX_ENCRYPTED || code == ZEX_UNSUPPORTED_METHOD) {
            m.verdict = ZEX_SALVAGE_UNCHECKED;
            m.reason =
                code == ZEX_ENCRYPTED ? "encrypted: its CRC-32 cannot be checked" : "its method is not decoded here";
        } else if (code != ZEX_OK) {
            sound = false;
            break;
        } else if (unproven) {
            m.verdict = ZEX_SALVAGE_RECOVERED;
            m.outputCrc = e.crc32;
            m.goodSize = e.uncompressed_size;
        } else {
            size_t produced = 0;
            while ((code = zex_stream_read(s.decoder, buffer, BUFFER_SIZE, &produced)) == ZEX_MORE) {
            }
            zex_report report{};
            zex_decoder_report2(s.decoder, &report, sizeof report);
            s.work += report.bytes_in;
            if (code != ZEX_OK) {
                sound = false;
                break;
            }
            m.verdict = ZEX_SALVAGE_RECOVERED;
            m.outputCrc = report.crc32;
            m.goodSize = report.bytes_out;
        }
        m.compressedSize = e.compressed_size;
        m.dataLength = e.compressed_size;
        s.state->members.push_back(m);
    }
    free(buffer);
    return sound && !s.state->members.failed && accountsForAll(s, a);
}

// An archive sent in text mode as a whole gained bytes by one of two rules, and each is undone
// exactly where the archive shows its marks throughout:
// - the network's rules, every LF as CR LF and every CR as CR NUL: the archive holds no CR but
//   before an LF or a NUL, and taking out the CR of each CR LF and the NUL of each CR NUL undoes it;
// - a line-end conversion that puts a CR before every LF, whatever stood there before (an editor's
//   or a repository's): the archive holds no LF without a CR before it, and taking out the CR
//   before each LF undoes it.
// keys[i] is where, in the undone bytes, the i-th byte taken out stood (before the byte at that
// index); removed[i] its offset in the damaged archive.
struct Sent {
    Pile<uint8_t> undone;
    Pile<uint64_t> keys;
    Pile<uint64_t> removed;
};

enum SentRule { SENT_BY_NETWORK, SENT_WITH_CR_BEFORE_LF };

bool undoSent(const uint8_t* bytes, uint64_t size, SentRule rule, Sent& sent) {
    size_t marks = 0;
    for (uint64_t i = 0; i < size; ++i) {
        if (rule == SENT_BY_NETWORK && bytes[i] == CR) {
            if (i + 1 == size || (bytes[i + 1] != LF && bytes[i + 1] != 0)) return false;
            ++marks;
        } else if (rule == SENT_WITH_CR_BEFORE_LF && bytes[i] == LF) {
            if (i == 0 || bytes[i - 1] != CR) return false;
            ++marks;
        }
    }
    if (marks == 0 || !sent.undone.reserve(static_cast<size_t>(size))) return false;
    for (uint64_t i = 0; i < size; ++i) {
        // Every CR is followed by a byte under the network's rule, and every CR LF has its LF.
        bool crOfCrLf = bytes[i] == CR && i + 1 < size && bytes[i + 1] == LF;
        bool nulOfCrNul = rule == SENT_BY_NETWORK && bytes[i] == 0 && i > 0 && bytes[i - 1] == CR;
        bool takenOut = crOfCrLf || nulOfCrNul;
        if (takenOut) {
            sent.keys.push_back(sent.undone.size());
            sent.removed.push_back(i);
        } else {
            sent.undone.push_back(bytes[i]);
        }
    }
    return !sent.undone.failed && !sent.keys.failed && !sent.removed.failed;
}

// The damaged archive's offset of offset u of the undone bytes.
uint64_t sentOffset(const Sent& sent, uint64_t u) {
    const uint64_t* keys = sent.keys.data();
    return u + static_cast<uint64_t>(std::upper_bound(keys, keys + sent.keys.size(), u) - keys);
}

// Gives the members of the undone walk their offsets in the damaged archive, and the bytes taken
// out inside a member as its repairs.
void mapSent(SalvageState& state, const Sent& sent, const uint8_t* damaged) {
    const uint64_t* keys = sent.keys.data();
    for (SalvageMember& m : state.members) {
        uint64_t own[ZEX_SALVAGE_MAX_REPAIRS];
        size_t ownCount = std::min<size_t>(m.repairCount, ZEX_SALVAGE_MAX_REPAIRS);
        for (size_t i = 0; i < ownCount; ++i) own[i] = sentOffset(sent, m.repairOffsets[i]);
        if (m.headerOffset == UINT64_MAX) continue;
        uint64_t end = m.dataOffset + m.dataLength;
        const uint64_t* first = std::upper_bound(keys, keys + sent.keys.size(), m.headerOffset);
        const uint64_t* last = std::lower_bound(keys, keys + sent.keys.size(), end);
        size_t inside = static_cast<size_t>(last - first);
        m.headerOffset = sentOffset(sent, m.headerOffset);
        m.dataOffset = sentOffset(sent, m.dataOffset);
        if (inside == 0) {
            for (size_t i = 0; i < ownCount; ++i) m.repairOffsets[i] = own[i];
            continue;
        }
        size_t count = 0;
        for (const uint64_t* k = first; k < last; ++k) {
            uint64_t at = sent.removed[static_cast<size_t>(k - keys)];
            m.repairKind |= damaged[at] == CR ? ZEX_REPAIR_CR_REMOVED : ZEX_REPAIR_NUL_REMOVED;
            if (count < ZEX_SALVAGE_MAX_REPAIRS) m.repairOffsets[count++] = at;
        }
        for (size_t i = 0; i < ownCount && count < ZEX_SALVAGE_MAX_REPAIRS; ++i) m.repairOffsets[count++] = own[i];
        m.repairCount += inside;
        if (m.verdict == ZEX_SALVAGE_RECOVERED) m.verdict = ZEX_SALVAGE_REPAIRED;
        if (m.reason == nullptr) m.reason = "text-mode transfer damage undone";
    }
}

size_t provenCount(const SalvageState& state) {
    size_t n = 0;
    for (size_t i = 0; i < state.members.size(); ++i) n += provenVerdict(state.members[i].verdict) ? 1 : 0;
    return n;
}

void freeState(SalvageState* state) {
    if (state == nullptr) return;
    for (SalvageMember& m : state->members) free(m.repaired);
    state->members.release();
    state->centrals.release();
    state->unreadable.release();
    free(state);
}

int salvage(const uint8_t* bytes, uint64_t size, uint8_t* owned, const uint16_t* highHalf, unsigned flags,
            zex_archive** archive) {
    const bool unproven = (flags & ZEX_OPEN_SALVAGE_UNPROVEN) != 0;
    flags &= ~(ZEX_OPEN_SALVAGE | ZEX_OPEN_SALVAGE_UNPROVEN);
    // Plain values all: zeroed memory is an empty state.
    auto* state = static_cast<SalvageState*>(calloc(1, sizeof(SalvageState)));
    zex_decoder* decoder = zex_decoder_new();
    Salvager s{bytes, size, decoder, 0, WORK_BASE + WORK_PER_BYTE * size, state};
    int code = state == nullptr || decoder == nullptr ? ZEX_NO_MEMORY : ZEX_OK;
    zex_archive* plain = nullptr;
    if (code == ZEX_OK && openMemoryArchive(bytes, static_cast<size_t>(size), highHalf, flags, &plain) == ZEX_OK &&
        soundArchive(s, plain, unproven)) {
        state->unproven = unproven;
        adoptSalvage(plain, owned, state);
        *archive = plain;
        zex_decoder_free(decoder);
        return ZEX_OK;
    }
    zex_archive_close(plain);
    Pile<uint8_t> image{};
    Sent kept{};
    if (code == ZEX_OK) {
        state->members.clear();
        state->members.failed = false;
        walk(s);
        // An archive sent in text mode as a whole is walked again with the transfer undone, by
        // each rule whose marks it shows; the walk that proves the most members is kept (with the
        // undone bytes it walked, which the image is written from).
        for (SentRule rule : {SENT_BY_NETWORK, SENT_WITH_CR_BEFORE_LF}) {
            Sent sent{};
            if (!undoSent(bytes, size, rule, sent)) {
                sent.undone.release();
                sent.keys.release();
                sent.removed.release();
                continue;
            }
            auto* second = static_cast<SalvageState*>(calloc(1, sizeof(SalvageState)));
            Salvager s2{sent.undone.data(), sent.undone.size(), decoder, s.work, s.budget, second};
            if (second != nullptr) walk(s2);
            if (second != nullptr && !second->members.failed && !second->centrals.failed &&
                !second->unreadable.failed && provenCount(*second) > provenCount(*state)) {
                mapSent(*second, sent, bytes);
                freeState(state);
                state = second;
                s = s2;
                kept.undone.release();
                kept.keys.release();
                kept.removed.release();
                kept = sent;
            } else {
                freeState(second);
                sent.undone.release();
                sent.keys.release();
                sent.removed.release();
            }
        }
        if (state->members.failed || state->centrals.failed || state->unreadable.failed || !writeImage(s, image))
            code = ZEX_NO_MEMORY;
        kept.undone.release();
        kept.keys.release();
        kept.removed.release();
    }
    if (code == ZEX_OK) {
        // The image's members lie back to back, so none overlaps another.
        code = openMemoryArchive(image.data(), image.size(), highHalf, flags | ZEX_OPEN_ALLOW_OVERLAP, archive);
        ZEX_ASSERT(code != ZEX_OK || zex_archive_count(*archive) == state->members.size());
    }
    if (code == ZEX_OK) {
        // The repaired bytes now live in the image too; the members keep their evidence only.
        for (SalvageMember& m : state->members) {
            free(m.repaired);
            m.repaired = nullptr;
            m.data = nullptr;
            m.name = nullptr;
        }
        adoptSalvage(*archive, image.data(), state);
        free(owned);
        zex_decoder_free(decoder);
        return ZEX_OK;
    }
    image.release();
    freeState(state);
    free(owned);
    zex_decoder_free(decoder);
    return code;
}

}  // namespace

int openSalvaged(const uint8_t* memory, zex_pread_fn readAt, void* context, uint64_t size, const uint16_t* highHalf,
                 unsigned flags, zex_archive** archive) {
    *archive = nullptr;
    if (memory != nullptr) return salvage(memory, size, nullptr, highHalf, flags, archive);
    // Through a read function: the whole archive is read in, as a walk reads every byte.
    if (size > SIZE_MAX - 1) return ZEX_NO_MEMORY;
    auto* owned = static_cast<uint8_t*>(malloc(size == 0 ? 1 : static_cast<size_t>(size)));
    if (owned == nullptr) return ZEX_NO_MEMORY;
    uint64_t got = 0;
    while (got < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(size - got, uint64_t{1} << 20));
        size_t n = readAt(context, got, owned + got, want);
        if (n == ZEX_READ_FAILED || n == 0 || n > want) {
            free(owned);
            return ZEX_READ_ERROR;
        }
        got += n;
    }
    return salvage(owned, size, owned, highHalf, flags, archive);
}

void releaseSalvage(SalvageState* state) { freeState(state); }

void fillSalvageInfo(const SalvageState& state, size_t index, zex_salvage_info* info) {
    ZEX_ASSERT(index < state.members.size());
    const SalvageMember& m = state.members[index];
    *info = zex_salvage_info{};
    info->verdict = m.verdict;
    info->reason = m.reason;
    info->header_offset = m.headerOffset;
    info->data_offset = m.dataOffset;
    info->has_central = m.central >= 0 ? 1 : 0;
    info->method = m.local.method;
    info->crc32 = m.crc32;
    info->compressed_size = m.compressedSize;
    info->uncompressed_size = m.uncompressedSize;
    info->compressed_found = static_cast<uint32_t>(m.dataLength);
    info->output_crc32 = m.outputCrc;
    info->good_size = m.goodSize;
    info->repair_kind = m.repairKind;
    info->repair_count = m.repairCount;
    for (size_t i = 0; i < m.repairCount && i < ZEX_SALVAGE_MAX_REPAIRS; ++i)
        info->repair_offsets[i] = m.repairOffsets[i];
    info->search_gave_up = m.gaveUp ? 1 : 0;
}

void fillSalvageSummary(const SalvageState& state, zex_salvage_summary* summary) {
    *summary = zex_salvage_summary{};
    summary->unreadable_centrals = state.unreadableCount;
    summary->unproven = state.unproven ? 1 : 0;
}

uint64_t salvagedHeaderOffset(const SalvageState& state, size_t index) {
    ZEX_ASSERT(index < state.members.size());
    const SalvageMember& m = state.members[index];
    return m.headerOffset;
}

}  // namespace zex
