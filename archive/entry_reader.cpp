// Reading the central and local header bodies behind their signatures, the member name with its
// case folding, and passing over extra fields and comments.
#include "archive/entry_reader.h"

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "platform/platform.h"
#include "common/run_state.h"

char memberName[MEMBER_NAME_LIMIT + 1];
int16_t caseFoldFlag = 0;

RunStatus readCentralHeader() {
    if (readBytes(centralHeader.raw, CENTRAL_BODY_SIZE) == 0) return STATUS_EARLY_EOF;
    decodeCentralHeader(&centralHeader);
    caseFoldFlag = 0;
    uint8_t host = centralHeader.hostSystem;
    if (runOptions.keepCase == 0 && (host == 0 || host == 2 || host == 4 || host == 9)) caseFoldFlag = 1;
    return STATUS_OK;
}

RunStatus readLocalHeader() {
    if (readBytes(localHeader.raw, LOCAL_BODY_SIZE) == 0) return STATUS_EARLY_EOF;
    decodeLocalHeader(&localHeader);
    archiveInput.compressedLeft = localHeader.compressedSize;
    return STATUS_OK;
}

RunStatus readMemberName(uint16_t n) {
    if (n == 0) {
        memberName[0] = '\0';
        return STATUS_OK;
    }
    RunStatus status = STATUS_OK;
    uint16_t excess = 0;
    if (n > MEMBER_NAME_LIMIT) {
        printErr("warning:  filename too long--truncating.\n");
        status = STATUS_WARNING;
        excess = static_cast<uint16_t>(n - MEMBER_NAME_LIMIT);
        n = MEMBER_NAME_LIMIT;
    }
    if (readBytes(memberName, n) == 0) return STATUS_EARLY_EOF;
    memberName[n] = '\0';
    if (caseFoldFlag == 1) {
        for (char* c = memberName; *c != '\0'; ++c) {
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        }
    }
    if (excess > 0) {
        printErr("[ %s ]\n", memberName);
        if (skipBytes(excess) != STATUS_OK) return STATUS_EARLY_EOF;
    }
    return status;
}

RunStatus skipBytes(uint16_t n) {
    if (n == 0) return STATUS_OK;
    int32_t target = static_cast<int32_t>(static_cast<uint32_t>(inputPosition()) + n);
    if (!seekInput(target)) return STATUS_EARLY_EOF;
    return STATUS_OK;
}
