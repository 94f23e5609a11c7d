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

constexpr int BATCH_SIZE = 64;
constexpr uint8_t HOST_MSDOS = 0;
constexpr uint8_t HOST_UNIX = 3;
constexpr uint8_t HOST_MACINTOSH = 7;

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

uint16_t modeFromCentralHeader() {
    uint32_t attributes = centralHeader.externalAttributes;
    switch (centralHeader.hostSystem) {
        case HOST_MSDOS: return (attributes & 1) ? 0444 : 0666;
        case HOST_UNIX: return static_cast<uint16_t>(attributes >> 16);
        case HOST_MACINTOSH: return static_cast<uint16_t>(attributes & 1);
        default: return 0666;
    }
}

// Reads the next central entry and decides on it. Returns false when the walk must stop for
// good (also on the class error, which the pass status then carries); *selected tells whether
// the entry joins the batch.
bool collectEntry(RunStatus* passStatus, bool* selected) {
    MemberRecord entry{};
    *selected = false;
    uint8_t signature[4] = {};  // a short read leaves the bytes it did not reach as they were
    if (readBytes(signature, 4) == 0) {
        *passStatus = mergeStatus(*passStatus, STATUS_EARLY_EOF);
        return false;
    }
    if (!matchesSignature(signature, CENTRAL_SIGNATURE)) {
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

    const bool encrypted = (centralHeader.flags & 1) != 0;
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
        if ((centralHeader.versionNeeded & 0xFF) > 11 || encrypted) {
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
    uint8_t signature[4] = {};  // a short read leaves the bytes it did not reach as they were
    if (readBytes(signature, 4) == 0 || !matchesSignature(signature, LOCAL_SIGNATURE)) return STATUS_BAD_DIRECTORY;
    if (readLocalHeader() != STATUS_OK) return STATUS_EARLY_EOF;
    member.caseFold = entry.caseFold;
    member.mode = entry.mode;
    member.unixMode = entry.unixMode;
    member.dosTime = localHeader.lastModTime;
    member.dosDate = localHeader.lastModDate;
    member.mappedName[0] = '\0';
    RunStatus status = readMemberName(localHeader.nameLength, member.caseFold, member.storedName);
    if (status > STATUS_WARNING) return status;
    RunStatus s = skipBytes(localHeader.extraLength);
    if (s > STATUS_WARNING) return s;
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
                batch.entries[batch.count++] =
                    BatchEntry{modeFromCentralHeader(), centralHeader.hostSystem == HOST_UNIX,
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
    uint8_t signature[4] = {};  // a short read leaves the bytes it did not reach as they were
    if (readBytes(signature, 4) != 4 || !matchesSignature(signature, END_SIGNATURE))
        passStatus = mergeStatus(passStatus, STATUS_WARNING);
    return passStatus;
}
