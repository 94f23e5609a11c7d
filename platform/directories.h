#pragma once
// SPDX-License-Identifier: MIT
// Directories, spoken of as a directory handle and a name inside it, never as a path that the
// system would resolve level by level: a level is only ever entered through a handle opened on
// it, so no level is reached through a symbolic link.

// A directory opened for use as the base of names; WORKING_DIRECTORY stands for the current one.
using DirectoryHandle = int;
extern const DirectoryHandle WORKING_DIRECTORY;

// What a name in a directory is, a symbolic link not followed. A name that contains '?' or '*'
// reports ENTRY_ABSENT, as the file status query does for such names.
enum EntryKind {
    ENTRY_ABSENT,     // nothing under the name
    ENTRY_DIRECTORY,  // a directory (not a link to one)
    ENTRY_FILE,       // a regular file
    ENTRY_OTHER,      // a symbolic link, FIFO, device or socket
};
EntryKind queryEntryAt(DirectoryHandle dir, const char* name);
// True when anything at all exists under the name (no wildcard rule, links not followed).
bool entryExistsAt(DirectoryHandle dir, const char* name);

// True when the directory was made, and also when another process made it meanwhile (the name is
// a directory now, not a link to one).
bool makeDirectoryAt(DirectoryHandle dir, const char* name);
// Opens the directory under the name for use as a base; a symbolic link, or anything that is not
// a directory, is refused. -1 on failure.
DirectoryHandle openDirectoryAt(DirectoryHandle dir, const char* name);
// Opens, level by level from the working directory and each through openDirectoryAt, the
// directory that holds the path's last component, and points *leaf at that component. Empty
// levels ("a//b") are passed over. -1 when a level cannot be opened.
DirectoryHandle openParentDirectory(const char* path, const char** leaf);
// Closes a handle from openDirectoryAt; WORKING_DIRECTORY and -1 are left alone.
void closeDirectory(DirectoryHandle dir);

// Writes "path: <text of the last failure>\n" (just the text and the line end for an empty path)
// to standard error.
void printErrorText(const char* path);
