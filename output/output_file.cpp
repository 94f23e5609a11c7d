// Opening a member's destination (with the overwrite question), and closing it with the member's
// date, time and read-only attribute.
#include "output/output_file.h"

#include "output/output_sink.h"
#include "platform/platform.h"
#include "common/run_state.h"

// Asks before replacing what exists under the name; true when the answer replaces.
static bool confirmReplace(const char* name) {
    printErr("%s Exists. Replace Y/N: [Y] ", name);
    char answer[16];
    int count = readInputLine(answer, 8);
    // Standard input at its end before any answer: refuse, so the file stays untouched.
    if (count == 0) return false;
    return answer[0] == 'Y' || answer[0] == 'y' || answer[0] == '\n';
}

int openDestination(const MemberRecord& member) {
    const char* name = member.mappedName;
    outputWriter.crPending = false;
    // Anything already under the name, whatever its kind or permissions, brings the question.
    // A refusal leaves the member's data unread: the pass reaches the next member by a seek.
    if (!runOptions.overwrite && entryExistsAt(WORKING_DIRECTORY, name) && !confirmReplace(name)) return 1;
    int handle = createFileAt(WORKING_DIRECTORY, name, member.mode & 0x180u, runOptions.convertText != 0);
    if (handle < 0) {
        printErr("Can't create output: %s\n", name);
        return 1;
    }
    outputWriter.outputHandle = handle;
    return 0;
}

void openConsoleDestination() { outputWriter.outputHandle = duplicateStandardOutput(); }

void closeDestination(const MemberRecord& member) {
    if (!runOptions.toConsole) setFileDateTime(outputWriter.outputHandle, member.dosTime, member.dosDate);
    abandonDestination();
}

void abandonDestination() {
    closeHandle(outputWriter.outputHandle);
    outputWriter.outputHandle = -1;
}
