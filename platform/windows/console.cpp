// SPDX-License-Identifier: MIT
// The console on Windows: the terminal test, the duplicate of standard output (in binary mode, as
// every descriptor here), and whether standard input is a given file. Standard input itself stays
// in text mode, so that a console's CR LF ends an answer's line as LF does.
#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include "platform/system_calls.h"

bool isTerminal(int fd) { return _isatty(fd) != 0; }

int duplicateDescriptor(int fd) { return _dup(fd); }

// The same file is the same volume and the same file index.
bool standardInputIsFileOf(int handle) {
    BY_HANDLE_FILE_INFORMATION input;
    BY_HANDLE_FILE_INFORMATION file;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    HANDLE other = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    return in != INVALID_HANDLE_VALUE && other != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(in, &input) && GetFileInformationByHandle(other, &file) &&
           input.dwVolumeSerialNumber == file.dwVolumeSerialNumber && input.nFileIndexHigh == file.nFileIndexHigh &&
           input.nFileIndexLow == file.nFileIndexLow;
}
