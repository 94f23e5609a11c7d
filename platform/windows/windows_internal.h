#pragma once
// SPDX-License-Identifier: MIT
// Inside the Windows platform layer: names turned into wide-character paths for the Win32 API,
// with the checks that keep a name from reaching anything but a file or directory of its own, and
// errno from Win32 errors.
//
// The names that reach the platform are the levels of the program's mapped output names, one
// level at a time beside a directory handle: printable ASCII, or any byte that Control-V quoted in
// the member's name, with no "..", and no ':' (the mapping drops what precedes a colon). Windows
// gives some of those names meanings that POSIX does not, and each is settled here:
//
//   - a reserved device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, the ports with the
//     superscript digits one to three, CONIN$, CONOUT$), in any case, with any extension and with
//     trailing dots or spaces, names a device in every directory: it is reported as something
//     other than a file or directory, so that creating it is refused as a device is on Linux
//     ("Can't create output", status 50);
//   - a ':' would open an alternate data stream of the file before it: a name that still holds
//     one is refused;
//   - a '\' is a level separator to Windows, as '/' is: a name that holds either is refused, so
//     a call that works on one level never reaches another;
//   - trailing dots and spaces are dropped by Windows itself ("README." is "README"): they are
//     dropped here first, so that the name that is checked and asked about is the name that is
//     created; a name made only of dots and spaces is refused;
//   - a reparse point (a symbolic link or a junction) is reported as something other than a file
//     or directory, as a symbolic link is on Linux, and is never entered or written through;
//   - an existing name that resolves to another path than its own is not a file of its own: Wine
//     shows a Linux symbolic link to a file as a plain file, but resolves it (files.cpp);
//   - a file with other hard links is never rewritten: a replacement is a new file renamed over
//     the name, as on POSIX.
//
// Every name is opened, created, renamed and removed relative to the handle of the directory it is
// in (NtCreateFile with the directory as the root of the name), never by a path that the system
// would resolve again level by level. A level that is entered is checked against the entry that
// its parent's listing shows under the name: the listing shows a directory link as a reparse
// point, and a level swapped for a link between the listing and the open leads to another
// directory, whose file identifier differs (Wine shows the handle of a followed link as a plain
// directory, so the handle alone cannot tell).

#include <windows.h>

#include <string>

#include "platform/directories.h"

// The wide-character form of a name or path, from the process's ANSI code page (the one in which
// Windows hands the command line to main), each '/' turned into '\'. Empty on failure.
std::wstring widePath(const char* path);
// The code page that widePath reads names in: the ANSI code page unless a program whose names are
// UTF-8 (zextra) says CP_UTF8 at its start.
void setNameCodePage(unsigned codePage);

// A one-level name checked and cleaned as above, in wide characters. False when it is refused;
// *isDevice then says whether for a reserved device name.
bool safeLevelName(const char* name, std::wstring* out, bool* isDevice);
// The system handle of an open directory, and the one-level name in it checked and cleaned as
// above. WORKING_DIRECTORY is the working directory as it was when first used, held open from then
// on. False when the name is refused or dir is not open; *isDevice then says whether for a
// reserved device name.
bool nameInDirectory(DirectoryHandle dir, const char* name, HANDLE* root, std::wstring* leaf, bool* isDevice);

// NtCreateFile of the one-level name relative to the directory root, synchronous (as the C
// runtime's reads and writes need); disposition and options as NtCreateFile takes them. The
// status; on failure errno and the last error are set from it and *opened is nullptr.
LONG openInDirectory(HANDLE root, const std::wstring& leaf, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                     ULONG options, HANDLE* opened);

// Takes an open directory handle (opened by the caller on a path of the user's own) into the table
// of directory handles; -1 with errno EMFILE when the table is full, the handle then closed.
DirectoryHandle adoptDirectory(HANDLE handle);

// What the directory's listing shows under a name: its attributes (a directory link with
// FILE_ATTRIBUTE_REPARSE_POINT) and its file identifier (0 where the file system keeps none).
struct EntryFacts {
    DWORD attributes;
    LONGLONG fileId;
};
// False when nothing is listed under the name (compared as the system compares names: case
// ignored, the long name or the short one).
bool findEntry(HANDLE root, const std::wstring& leaf, EntryFacts* facts);
// The file identifier of an open file or directory, as the listing gives it; 0 when unknown.
LONGLONG fileIdOf(HANDLE handle);
// Whether the open handle is the entry that the listing shows under the name: the same file
// identifier where the file system keeps them.
bool isListedEntry(HANDLE handle, const EntryFacts& facts);

// True when the open file is the name itself in its directory. A symbolic link leads elsewhere,
// and so does a link that the system does not show as a reparse point (Wine shows a Linux
// symbolic link to a file as a plain file, and resolves it all the same).
bool isTheNameItself(HANDLE file, HANDLE directory, const std::wstring& leaf);

// Removes one of the program's own files (a read-only attribute it gave the file is taken away
// first), relative to the directory root.
bool removeOwnFile(HANDLE root, const std::wstring& leaf);

// Sets errno (and the last error) from a Win32 error code or an NT status, for the error texts
// that use strerror.
void setErrnoFromWin32(unsigned long error);
void setErrnoFromNtStatus(LONG status);
