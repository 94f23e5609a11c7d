// SPDX-License-Identifier: MIT
// Reading the central and local header bodies behind their signatures, the member name with its
// case folding, and passing over extra fields and comments.
#include "archive/entry_reader.h"

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "platform/platform.h"
#include "common/run_state.h"

RunStatus readCentralHeader() {
    if (readBytes(headerBody(centralHeader.raw), CENTRAL_BODY_SIZE) == 0) return STATUS_EARLY_EOF;
    decodeCentralHeader(&centralHeader);
    return STATUS_OK;
}

// The hosts whose names are folded are those of the old program's time whose file systems have
// one case (MS-DOS, VMS, VM/CMS, CP/M): kept as it chose them, since a later host added here (OS/2
// HPFS, NTFS, VFAT) would change the names its members are written and matched under.
int16_t centralCaseFold() {
    uint8_t host = zex::hostSystemOf(centralHeader.versionMadeBy);
    const bool oneCaseHost =
        host == zex::HOST_MSDOS || host == zex::HOST_VMS || host == zex::HOST_VM_CMS || host == zex::HOST_CPM;
    return !runOptions.keepCase && oneCaseHost ? 1 : 0;
}

RunStatus readLocalHeader() {
    if (readBytes(headerBody(localHeader.raw), LOCAL_BODY_SIZE) == 0) return STATUS_EARLY_EOF;
    decodeLocalHeader(&localHeader);
    return STATUS_OK;
}

RunStatus readMemberName(uint16_t n, int16_t caseFold, char* name) {
    if (n == 0) {
        name[0] = '\0';
        return STATUS_OK;
    }
    RunStatus status = STATUS_OK;
    uint16_t excess = 0;
    if (n > MEMBER_NAME_LIMIT) {
        printErr("warning:  filename too long--truncating.\n");
        status = STATUS_WARNING;
        // A name of 1030 bytes gives an excess of 6: 1024 are read, and the other 6 must still be
        // skipped or the next field would start inside the name.
        excess = static_cast<uint16_t>(n - MEMBER_NAME_LIMIT);
        n = MEMBER_NAME_LIMIT;
    }
    if (readBytes(name, n) == 0) return STATUS_EARLY_EOF;
    name[n] = '\0';
    if (caseFold == 1) {
        // Folding covers ASCII letters only and ends at the first NUL, even one inside the name.
        for (char* c = name; *c != '\0'; ++c) {
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        }
    }
    if (excess > 0) {
        char shown[SHOWN_NAME_SIZE];
        printErr("[ %s ]\n", shownName(name, shown));
        if (skipBytes(excess) != STATUS_OK) return STATUS_EARLY_EOF;
    }
    return status;
}

RunStatus skipBytes(uint16_t n) {
    if (n == 0) return STATUS_OK;
    // Skipping is a seek, so a target inside the buffered block costs no read.
    int64_t target = archivePosition() + n;
    if (!seekInput(target)) return STATUS_EARLY_EOF;
    return STATUS_OK;
}
