// SPDX-License-Identifier: MIT
// Mapping a stored member name to the output file's name: drive letters, version suffixes,
// bracketed spans and control characters, the directories option d makes, the 63-character cut.
#include "output/name_mapping.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "common/run_state.h"

namespace {

constexpr char CONTROL_V = 0x16;

struct NameBuilder {
    const char* storedName;  // for the messages
    char component[MEMBER_NAME_LIMIT + 1];
    int componentLength;
    char* dirPrefix;  // with option d only
    int prefixLength;
    // With option d: the directory that dirPrefix names, entered level by level through handles,
    // so that no level is ever reached through a symbolic link.
    DirectoryHandle current;
    char shown[SHOWN_NAME_SIZE];  // a name as a message shows it
};

void appendToComponent(NameBuilder& b, char c) {
    if (b.componentLength < MEMBER_NAME_LIMIT) b.component[b.componentLength++] = c;
}

// Whether the name's last component, within its first length characters, is "." or "..": such a
// name stands for the directory it is in or the one above, never for a file inside it.
bool namesADirectory(const char* name, int length) {
    int start = length;
    while (start > 0 && name[start - 1] != '/') --start;
    int size = length - start;
    return (size == 1 && name[start] == '.') || (size == 2 && name[start] == '.' && name[start + 1] == '.');
}

// "%s:  exists but is not a directory" for the level that dirPrefix ends with.
RunStatus notADirectory(NameBuilder& b) {
    printErr("%s:  exists but is not a directory\n", shownName(b.dirPrefix, b.shown));
    printErr("unable to process [%s]\n", shownName(b.storedName, b.shown));
    return STATUS_ARCHIVE_ERROR;
}

// A directory separator with option d: the component becomes a directory level, created when
// it is missing, and entered. Returns 0 to go on, 2 when the name cannot be used.
RunStatus enterDirectory(NameBuilder& b) {
    const bool underALevel = b.prefixLength > 0;
    // The prefix never outgrows the stored name: it holds separators and characters taken from it.
    memcpy(b.dirPrefix + b.prefixLength, b.component, static_cast<size_t>(b.componentLength));
    b.prefixLength += b.componentLength;
    b.dirPrefix[b.prefixLength] = '\0';
    if (b.componentLength == 2 && b.component[0] == '.' && b.component[1] == '.') {
        printErr("Unable to process [%s]\n", shownName(b.storedName, b.shown));
        return STATUS_ARCHIVE_ERROR;
    }
    b.component[b.componentLength] = '\0';
    // An empty level below another ("a//b") is the directory already entered.
    if (b.componentLength > 0 || !underALevel) {
        // A level that is a symbolic link counts as something other than a directory: nothing is
        // written through a link. A path with a wildcard in it is never found by the status query.
        EntryKind kind = strpbrk(b.dirPrefix, "?*") != nullptr ? ENTRY_ABSENT : queryEntryAt(b.current, b.component);
        if (kind == ENTRY_ABSENT) {
            if (!makeDirectoryAt(b.current, b.component)) {
                printErrorText(b.dirPrefix);
                printErr("Unable to process [%s]\n", shownName(b.storedName, b.shown));
                return STATUS_ARCHIVE_ERROR;
            }
        } else if (kind != ENTRY_DIRECTORY) {
            return notADirectory(b);
        }
        // Opened without following a link: a level swapped for one since the query is refused here.
        DirectoryHandle next = openDirectoryAt(b.current, b.component);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return notADirectory(b);
            printErrorText(b.dirPrefix);
            printErr("Unable to process [%s]\n", shownName(b.storedName, b.shown));
            return STATUS_ARCHIVE_ERROR;
        }
        closeDirectory(b.current);
        b.current = next;
    }
    b.dirPrefix[b.prefixLength++] = '/';
    b.dirPrefix[b.prefixLength] = '\0';
    b.componentLength = 0;
    return STATUS_OK;
}

RunStatus mapName(NameBuilder& b, char* mappedName) {
    const bool makeDirs = runOptions.makeDirs != 0;
    bool quoted = false;
    bool inSpan = false;
    char spanEnd = 0;
    for (const char* p = b.storedName; *p != '\0'; ++p) {
        char c = *p;
        if (quoted) {
            // Control-V takes the next character into the name as it is, except a separator, a
            // colon and a control character: those are handled as if it had not come.
            quoted = false;
            unsigned char q = static_cast<unsigned char>(c);
            if (c != '/' && c != '\\' && c != ':' && q >= 0x20 && q != 0x7F) {
                appendToComponent(b, c);
                continue;
            }
        } else if (inSpan) {
            if (c == spanEnd) inSpan = false;
            continue;
        } else if (c == CONTROL_V) {
            quoted = true;
            continue;
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') {
            if (!makeDirs) {
                b.componentLength = 0;
            } else if (RunStatus s = enterDirectory(b); s != STATUS_OK) {
                return s;
            }
        } else if (c == ':') {
            b.componentLength = 0;
        } else if (c == ';') {
            if (!runOptions.keepVersions) break;
            appendToComponent(b, c);
        } else if (c == '<' || c == '[') {
            inSpan = true;
            spanEnd = c == '<' ? '>' : ']';
        } else if (c == ' ') {
            appendToComponent(b, '_');
        } else if (u >= 0x21 && u <= 0x7E) {
            appendToComponent(b, c);
        }
        // Everything else (control bytes, DEL, bytes above 0x7E) is dropped.
    }
    if (b.componentLength == 0) {
        printErr("conversion of [%s] failed\n", shownName(b.storedName, b.shown));
        return STATUS_ARCHIVE_ERROR;
    }
    char mapped[MEMBER_NAME_LIMIT + 1];
    int length = 0;
    if (makeDirs) {
        memcpy(mapped, b.dirPrefix, static_cast<size_t>(b.prefixLength));
        length = b.prefixLength;
    }
    int room = MEMBER_NAME_LIMIT - length;
    int take = b.componentLength < room ? b.componentLength : room;
    memcpy(mapped + length, b.component, static_cast<size_t>(take));
    length += take;
    mapped[length] = '\0';
    if (namesADirectory(mapped, length < OUTPUT_NAME_LIMIT ? length : OUTPUT_NAME_LIMIT)) {
        printErr("Unable to process [%s]\n", shownName(b.storedName, b.shown));
        return STATUS_ARCHIVE_ERROR;
    }
    memcpy(mappedName, mapped, static_cast<size_t>(length) + 1);
    if (length <= OUTPUT_NAME_LIMIT) return STATUS_OK;
    printErr("warning:  filename too long--truncating.\n");
    mappedName[OUTPUT_NAME_LIMIT] = '\0';
    printErr("[ %s ]\n", shownName(mappedName, b.shown));
    return STATUS_WARNING;
}

}  // namespace

RunStatus deriveOutputName(MemberRecord& member) {
    member.mappedName[0] = '\0';
    NameBuilder builder;
    builder.storedName = member.storedName;
    builder.componentLength = 0;
    builder.prefixLength = 0;
    builder.dirPrefix = nullptr;
    builder.current = WORKING_DIRECTORY;
    if (runOptions.makeDirs) {
        builder.dirPrefix = static_cast<char*>(malloc(MEMBER_NAME_LIMIT + 2));
        if (builder.dirPrefix == nullptr) {
            printErr("malloc failed in conversion of [%s]\n", shownName(member.storedName, builder.shown));
            return STATUS_ARCHIVE_ERROR;
        }
        builder.dirPrefix[0] = '\0';
    }
    RunStatus status = mapName(builder, member.mappedName);
    closeDirectory(builder.current);
    free(builder.dirPrefix);
    return status;
}
