// SPDX-License-Identifier: MIT
// The extraction pass: collects up to 64 selected members from the central directory, then visits
// each one's local header and extracts it, and goes back to the directory for the next batch.
#include "archive/extraction_pass.h"

#include "archive/entry_reader.h"
#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "archive/member_extractor.h"
#include "common/member_record.h"
#include "common/run_state.h"
#include "select/pattern_matcher.h"

namespace {

// The old program collected 64 members before it left the directory for their local headers;
// the batches decide the order of reads and seeks, and a walk stopped early still extracts its
// batch, so another size would change which members a damaged directory yields.
constexpr int BATCH_SIZE = 64;
// The version needed above 1.1 is refused only for members chosen by a pattern: the old program
// looked at the field there alone, so with no pattern a newer member goes on to extraction (and
// its method to its verdict); refusing it in both cases would change the statuses and files made.
constexpr unsigned NEWEST_VERSION_NEEDED = zex::VERSION_1_1;

struct BatchEntry {
    uint16_t mode;
    bool unixMode;
    uint32_t localHeaderOffset;
    int16_t caseFold;
};

struct Batch {
    BatchEntry entries[BATCH_SIZE];
    int count;
};

// The output's permission mode from the hosts the old program told apart. Only the MS-DOS host's
// read-only attribute counts: the hosts that keep DOS attributes as well (OS/2 HPFS, NTFS, VFAT)
// came later and get 0666 like every other, as they did then. A Macintosh entry's mode is bit 0
// of its attributes alone (0 or 1), which holds no owner-write bit: the old program's slip, kept
// because its Macintosh members came out read-only, and a "fixed" 0666 would make them writable.
uint16_t modeFromCentralHeader() {
    uint32_t attributes = centralHeader.externalAttributes;
    switch (zex::hostSystemOf(centralHeader.versionMadeBy)) {
        case zex::HOST_MSDOS: return (attributes & zex::DOS_READ_ONLY) ? 0444 : 0666;
        case zex::HOST_UNIX: return static_cast<uint16_t>(attributes >> 16);
        case zex::HOST_MACINTOSH: return static_cast<uint16_t>(attributes & zex::DOS_READ_ONLY);
        default: return 0666;
    }
}

// Reads the next central entry and decides on it. Returns false when the walk must stop for
// good (also on the class error, which the pass status then carries); *selected tells whether
// the entry joins the batch.
bool collectEntry(RunStatus* passStatus, bool* selected) {
    MemberRecord entry{};
    *selected = false;
    uint8_t signature[zex::ZIP_SIGNATURE_SIZE] = {};  // a short read leaves the bytes it did not reach as they were
    if (readBytes(signature, zex::ZIP_SIGNATURE_SIZE) == 0) {
        *passStatus = mergeStatus(*passStatus, STATUS_EARLY_EOF);
        return false;
    }
    if (!zex::hasSignature(signature, zex::CENTRAL_HEADER_SIGNATURE)) {
        *passStatus = mergeStatus(*passStatus, STATUS_BAD_DIRECTORY);
        return false;
    }
    if (readCentralHeader() != STATUS_OK) {
        *passStatus = mergeStatus(*passStatus, STATUS_EARLY_EOF);
        return false;
    }
    entry.caseFold = centralCaseFold();
    RunStatus s = readMemberName(centralHeader.nameLength, entry.caseFold, entry.storedName);
    *passStatus = mergeStatus(*passStatus, s);
    if (s > STATUS_WARNING) return false;
    s = skipBytes(centralHeader.extraLength);
    *passStatus = mergeStatus(*passStatus, s);
    if (s > STATUS_WARNING) return false;
    s = skipBytes(centralHeader.commentLength);
    *passStatus = mergeStatus(*passStatus, s);
    if (s > STATUS_WARNING) return false;

    const bool encrypted = (centralHeader.flags & zex::FLAG_ENCRYPTED) != 0;
    if (commandLine.selectAll) {
        if (encrypted) {
            *passStatus = mergeStatus(*passStatus, STATUS_WARNING);
            return true;
        }
    } else {
        MatchResult match = memberSelected(entry);
        if (match == MATCH_CLASS_ERROR) {
            *passStatus = STATUS_CLASS_ERROR;
            return false;
        }
        if (match == MATCH_NO) return true;
        if (zex::versionNeededSpec(centralHeader.versionNeeded) > NEWEST_VERSION_NEEDED || encrypted) {
            *passStatus = mergeStatus(*passStatus, STATUS_WARNING);
            return true;
        }
    }
    *selected = true;
    return true;
}

// Positions at one collected member's local header, reads it and extracts the member.
// The member's name is the local header's, folded by the rule of its central entry.
RunStatus visitEntry(const BatchEntry& entry) {
    MemberRecord member{};
    if (!seekInput(entry.localHeaderOffset)) return STATUS_BAD_DIRECTORY;
    uint8_t signature[zex::ZIP_SIGNATURE_SIZE] = {};  // a short read leaves the bytes it did not reach as they were
    if (readBytes(signature, zex::ZIP_SIGNATURE_SIZE) == 0 ||
        !zex::hasSignature(signature, zex::LOCAL_HEADER_SIGNATURE))
        return STATUS_BAD_DIRECTORY;
    if (readLocalHeader() != STATUS_OK) return STATUS_EARLY_EOF;
    member.caseFold = entry.caseFold;
    member.mode = entry.mode;
    member.unixMode = entry.unixMode;
    member.dosTime = localHeader.dosTime;
    member.dosDate = localHeader.dosDate;
    member.method = localHeader.method;
    member.flags = localHeader.flags;
    member.crc32 = localHeader.crc32;
    member.compressedSize = localHeader.compressedSize;
    member.uncompressedSize = localHeader.uncompressedSize;
    member.localHeaderOffset = entry.localHeaderOffset;
    member.mappedName[0] = '\0';
    RunStatus status = readMemberName(localHeader.nameLength, member.caseFold, member.storedName);
    if (status > STATUS_WARNING) return status;
    RunStatus s = skipBytes(localHeader.extraLength);
    if (s > STATUS_WARNING) return s;
    member.dataOffset = archivePosition();
    return mergeStatus(status, processMember(member));
}

}  // namespace

RunStatus runExtractionPass() {
    RunStatus passStatus = STATUS_OK;
    uint16_t entriesRemaining = endRecord.totalEntries;
    bool walking = entriesRemaining > 0;
    Batch batch;
    while (walking) {
        batch.count = 0;
        while (batch.count < BATCH_SIZE && entriesRemaining > 0) {
            --entriesRemaining;
            bool selected = false;
            if (!collectEntry(&passStatus, &selected)) {
                walking = false;
                break;
            }
            if (selected) {
                batch.entries[batch.count++] = BatchEntry{
                    modeFromCentralHeader(), zex::hostSystemOf(centralHeader.versionMadeBy) == zex::HOST_UNIX,
                    centralHeader.localHeaderOffset, centralCaseFold()};
            }
        }
        // A malformed pattern ends the run at once: nothing more is extracted.
        if (passStatus == STATUS_CLASS_ERROR) return passStatus;
        saveInputState();
        for (int i = 0; i < batch.count; ++i) passStatus = mergeStatus(passStatus, visitEntry(batch.entries[i]));
        restoreInputState();
        if (entriesRemaining == 0) walking = false;
    }
    uint8_t signature[zex::ZIP_SIGNATURE_SIZE] = {};  // a short read leaves the bytes it did not reach as they were
    if (readBytes(signature, zex::ZIP_SIGNATURE_SIZE) != zex::ZIP_SIGNATURE_SIZE ||
        !zex::hasSignature(signature, zex::END_RECORD_SIGNATURE))
        passStatus = mergeStatus(passStatus, STATUS_WARNING);
    return passStatus;
}
