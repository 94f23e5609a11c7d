// SPDX-License-Identifier: MIT
// The listing pass (options l and v): walks the central directory, shows the comments of
// selected entries with v, and reports in its status whether the directory is sound.
#include "archive/listing_pass.h"

#include "archive/end_record.h"
#include "archive/entry_reader.h"
#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "common/member_record.h"
#include "common/run_state.h"
#include "select/pattern_matcher.h"

RunStatus runListingPass() {
    RunStatus warning = STATUS_OK;
    const bool showComments = runOptions.listComments;
    uint8_t signature[zex::ZIP_SIGNATURE_SIZE] = {};  // a short read leaves the bytes it did not reach as they were
    MemberRecord member{};
    for (uint16_t entry = 0; entry < endRecord.totalEntries; ++entry) {
        if (readBytes(signature, zex::ZIP_SIGNATURE_SIZE) == 0) return STATUS_EARLY_EOF;
        if (!zex::hasSignature(signature, zex::CENTRAL_HEADER_SIGNATURE)) return STATUS_BAD_DIRECTORY;
        if (RunStatus s = readCentralHeader(); s != STATUS_OK) return s;
        member.caseFold = centralCaseFold();
        RunStatus s = readMemberName(centralHeader.nameLength, member.caseFold, member.storedName);
        if (s > STATUS_WARNING) return s;
        warning = mergeStatus(warning, s);
        s = skipBytes(centralHeader.extraLength);
        if (s > STATUS_WARNING) return s;
        MatchResult match = memberSelected(member);
        if (match == MATCH_CLASS_ERROR) return STATUS_CLASS_ERROR;
        s = match == MATCH_YES && showComments ? showComment(centralHeader.commentLength)
                                               : skipBytes(centralHeader.commentLength);
        if (s > STATUS_WARNING) return s;
        warning = mergeStatus(warning, s);
    }
    if (readBytes(signature, zex::ZIP_SIGNATURE_SIZE) != zex::ZIP_SIGNATURE_SIZE ||
        !zex::hasSignature(signature, zex::END_RECORD_SIGNATURE))
        return STATUS_WARNING;
    return warning;
}
