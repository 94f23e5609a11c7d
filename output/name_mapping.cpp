// Mapping a stored member name to the output file's name: drive letters, version suffixes,
// bracketed spans and control characters, the directories option d makes, the 63-character cut.
#include "output/name_mapping.h"

#include <cstdlib>
#include <cstring>

#include "archive/entry_reader.h"
#include "platform/platform.h"
#include "common/run_state.h"

namespace {

constexpr char CONTROL_V = 0x16;

struct NameBuilder {
    char component[MEMBER_NAME_LIMIT + 1];
    int componentLength;
    char* dirPrefix;  // with option d only
    int prefixLength;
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

// A directory separator with option d: the component becomes a directory level, created when
// it is missing. Returns 0 to go on, 2 when the name cannot be used.
RunStatus enterDirectory(NameBuilder& b) {
    // The prefix never outgrows memberName: it holds separators and characters taken from it.
    memcpy(b.dirPrefix + b.prefixLength, b.component, static_cast<size_t>(b.componentLength));
    b.prefixLength += b.componentLength;
    b.dirPrefix[b.prefixLength] = '\0';
    if (b.componentLength == 2 && b.component[0] == '.' && b.component[1] == '.') {
        printErr("Unable to process [%s]\n", memberName);
        return STATUS_ARCHIVE_ERROR;
    }
    // A level that is a symbolic link counts as something other than a directory: nothing is
    // written through a link.
    EntryKind kind = queryEntryAt(WORKING_DIRECTORY, b.dirPrefix);
    if (kind == ENTRY_ABSENT) {
        if (!makeDirectoryAt(WORKING_DIRECTORY, b.dirPrefix)) {
            printErrorText(b.dirPrefix);
            printErr("Unable to process [%s]\n", memberName);
            return STATUS_ARCHIVE_ERROR;
        }
    } else if (kind != ENTRY_DIRECTORY) {
        printErr("%s:  exists but is not a directory\n", b.dirPrefix);
        printErr("unable to process [%s]\n", memberName);
        return STATUS_ARCHIVE_ERROR;
    }
    b.dirPrefix[b.prefixLength++] = '/';
    b.dirPrefix[b.prefixLength] = '\0';
    b.componentLength = 0;
    return STATUS_OK;
}

RunStatus mapName(NameBuilder& b) {
    const bool makeDirs = runOptions.makeDirs != 0;
    bool quoted = false;
    bool inSpan = false;
    char spanEnd = 0;
    for (const char* p = memberName; *p != '\0'; ++p) {
        char c = *p;
        if (quoted) {
            quoted = false;
            if (c != '/' && c != '\\' && c != ':') {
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
        printErr("conversion of [%s] failed\n", memberName);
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
        printErr("Unable to process [%s]\n", memberName);
        return STATUS_ARCHIVE_ERROR;
    }
    memcpy(memberName, mapped, static_cast<size_t>(length) + 1);
    if (length <= OUTPUT_NAME_LIMIT) return STATUS_OK;
    printErr("warning:  filename too long--truncating.\n");
    memberName[OUTPUT_NAME_LIMIT] = '\0';
    printErr("[ %s ]\n", memberName);
    return STATUS_WARNING;
}

}  // namespace

RunStatus deriveOutputName() {
    NameBuilder builder;
    builder.componentLength = 0;
    builder.prefixLength = 0;
    builder.dirPrefix = nullptr;
    if (runOptions.makeDirs) {
        builder.dirPrefix = static_cast<char*>(malloc(MEMBER_NAME_LIMIT + 2));
        if (builder.dirPrefix == nullptr) {
            printErr("malloc failed in conversion of [%s]\n", memberName);
            return STATUS_ARCHIVE_ERROR;
        }
        builder.dirPrefix[0] = '\0';
    }
    RunStatus status = mapName(builder);
    free(builder.dirPrefix);
    return status;
}
