// SPDX-License-Identifier: MIT
// Opening a member's destination (with the overwrite question), and closing it with the member's
// date, time and read-only attribute.
//
// The output file is reached through directory handles, level by level, never through a path that
// the system would resolve: no level is ever entered through a symbolic link, however the
// directories change meanwhile. A file that exists under the name is replaced by a new file that
// is written beside it and takes over the name once the member's data is all written; until then
// the old file is untouched, and a failed write leaves it as it was.
#include "output/output_file.h"

#include "output/output_sink.h"
#include "platform/platform.h"
#include "common/run_state.h"

namespace {

// The file of the current member, between openDestination and its close.
struct FileDestination {
    DirectoryHandle dir = -1;    // the directory that holds it; -1 for the console
    const char* leaf = nullptr;  // the output name's last component (inside the member record)
    bool replacing = false;      // written under temporaryName until it is whole
    char temporaryName[TEMPORARY_NAME_SIZE];
};

FileDestination destination;

// Asks before replacing what exists under the name; true when the answer replaces.
bool confirmReplace(const char* name) {
    char shown[SHOWN_NAME_SIZE];
    printErr("%s Exists. Replace Y/N: [Y] ", shownName(name, shown));
    char answer[16];
    // An archive read as its own standard input (zex a.zip < a.zip) answers nothing: its bytes are
    // taken as the end of input.
    int count = commandLine.inputIsArchive ? 0 : readInputLine(answer, 8);
    // Standard input at its end before any answer: refuse, so the file stays untouched.
    if (count == 0) return false;
    return answer[0] == 'Y' || answer[0] == 'y' || answer[0] == '\n';
}

// The owner/group/other bits of the new file: read and write for all, or read only without the
// owner-write bit 0x80; the umask then applies. A Unix host's mode that denies the group or others
// access keeps denying it: a private file stays private. Execute, setuid, setgid and sticky bits
// are never given.
unsigned outputPermissions(const MemberRecord& member) {
    unsigned permissions = (member.mode & 0x80) ? 0666u : 0444u;
    if (member.unixMode) permissions &= 0700u | (member.mode & 077u);
    return permissions;
}

void printCannotCreate(const char* name) {
    char shown[SHOWN_NAME_SIZE];
    printErr("Can't create output: %s\n", shownName(name, shown));
}

void releaseDestination() {
    keepIfEndedBySignal();
    closeDirectory(destination.dir);
    destination = FileDestination{};
}

}  // namespace

int openDestination(const MemberRecord& member) {
    const char* name = member.mappedName;
    outputWriter.crPending = false;
    FileDestination& d = destination;
    d.dir = openParentDirectory(name, &d.leaf);
    if (d.dir == -1) {
        printCannotCreate(name);
        releaseDestination();
        return 1;
    }
    // Anything already under the name, whatever its kind or permissions, brings the question.
    // A refusal leaves the member's data unread: the pass reaches the next member by a seek.
    const bool exists = entryExistsAt(d.dir, d.leaf);
    if (exists && !runOptions.overwrite && !confirmReplace(name)) {
        releaseDestination();
        return 1;
    }
    const unsigned permissions = outputPermissions(member);
    const bool textMode = runOptions.convertText != 0;
    int handle = -1;
    d.replacing = exists;
    if (!exists) {
        handle = createNewFileAt(d.dir, d.leaf, permissions, textMode);
    } else if (isReplaceableFileAt(d.dir, d.leaf)) {
        // Interrupted before it takes the name, the run leaves no half-written replacement behind.
        // The ending signals wait while the hidden file is made and its name noted, so that none
        // can come between the two and leave it.
        holdEndingSignals();
        handle = createTemporaryFileAt(d.dir, permissions, textMode, d.temporaryName);
        if (handle >= 0) removeIfEndedBySignal(d.dir, d.temporaryName);
        releaseEndingSignals();
    }
    if (handle < 0) {
        printCannotCreate(name);
        releaseDestination();
        return 1;
    }
    outputWriter.outputHandle = handle;
    return 0;
}

void openConsoleDestination() {
    destination = FileDestination{};
    outputWriter.outputHandle = duplicateStandardOutput();
}

RunStatus closeDestination(const MemberRecord& member) {
    RunStatus status = STATUS_OK;
    if (!runOptions.toConsole) setFileDateTime(outputWriter.outputHandle, member.dosTime, member.dosDate);
    closeHandle(outputWriter.outputHandle);
    outputWriter.outputHandle = -1;
    FileDestination& d = destination;
    if (d.replacing && !renameEntryAt(d.dir, d.temporaryName, d.leaf)) {
        removeFileAt(d.dir, d.temporaryName);
        printCannotCreate(member.mappedName);
        status = STATUS_WRITE_FAILED;
    }
    releaseDestination();
    return status;
}

void abandonDestination() {
    closeHandle(outputWriter.outputHandle);
    outputWriter.outputHandle = -1;
    FileDestination& d = destination;
    // A replacement that could not be written is dropped and the old file kept; a new file that
    // could not be written at all leaves nothing behind.
    if (d.replacing) {
        removeFileAt(d.dir, d.temporaryName);
    } else if (d.leaf != nullptr && !outputWriter.wroteAny) {
        removeFileAt(d.dir, d.leaf);
    }
    releaseDestination();
}
