// SPDX-License-Identifier: MIT
// Sequences one run: opens the archive, finds and reads the end record, and runs the listing or
// the extraction pass; the largest status met is the run's status.
#include "run/run_driver.h"

#include "archive/end_record.h"
#include "archive/extraction_pass.h"
#include "archive/input_buffer.h"
#include "archive/listing_pass.h"
#include "archive/zip_records.h"
#include "platform/platform.h"
#include "common/run_state.h"

// 0 when the archive is open in archiveInput.archiveHandle; 1 after the open-failure message.
static int openArchive() {
    if (!openArchiveInput(commandLine.archiveName)) {
        printErr("error:  can't open zipfile [ %s ]\n", commandLine.archiveName);
        return 1;
    }
    commandLine.inputIsArchive = standardInputIsFileOf(archiveInput.archiveHandle);
    return 0;
}

static void closeArchive() { closeArchiveInput(); }

RunStatus runArchive() {
    if (openArchive() != 0) return STATUS_NO_ARCHIVE;
    if (!findEndRecord()) {
        closeArchive();
        return STATUS_ARCHIVE_ERROR;
    }
    RunStatus status = readEndRecord();
    if (status > STATUS_WARNING || runOptions.commentOnly) {
        closeArchive();
        return status > STATUS_WARNING ? status : STATUS_OK;
    }
    if (endRecord.thisDisk != 0) {
        if (endRecord.thisDisk == 1 && endRecord.directoryDisk == 1) {
            status = STATUS_WARNING;
        } else {
            closeArchive();
            return STATUS_MULTI_DISK;
        }
    }
    status = mergeStatus(status, runOptions.listing ? runListingPass() : runExtractionPass());
    closeArchive();
    if (status == STATUS_CLASS_ERROR) {
        // A pattern with a malformed class: the run ends here, whatever it met before.
        printOut("Character class error\n");
        return STATUS_WARNING;
    }
    return status;
}
