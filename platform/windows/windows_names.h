#pragma once
// Inside the Windows platform layer: names turned into wide-character paths for the Win32 API,
// with the checks that keep a name from reaching anything but a file or directory of its own.
//
// The names that reach the platform are the program's mapped output names: printable ASCII,
// levels separated by '/', no "..", no ':' (the mapping drops what precedes a colon). Windows gives
// some of those names meanings that POSIX does not, and each is settled here:
//
//   - a reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$), in
//     any case, with any extension and with trailing dots or spaces, names a device in every
//     directory: it is reported as something other than a file or directory, so that creating
//     it is refused as a device is on Linux ("Can't create output", status 50);
//   - a ':' would open an alternate data stream of the file before it: a name that still holds
//     one is refused;
//   - a '\' is a level separator to Windows, as '/' is: a level is never taken from inside a name
//     handed to a call that works on one level;
//   - trailing dots and spaces are dropped by Windows itself ("README." is "README"): they are
//     dropped here first, so that the name that is checked and asked about is the name that is
//     created; a name made only of dots and spaces is refused;
//   - a reparse point (a symbolic link or a junction) is reported as something other than a file
//     or directory, as a symbolic link is on Linux, and is never entered or written through;
//   - a file with other hard links is not rewritten: its name gets a new file (files.cpp).

#include <string>

// The wide-character form of a name or path, from the process's ANSI code page (the one in which
// Windows hands the command line to main), each '/' turned into '\'. Empty on failure.
std::wstring widePath(const char* path);

// Each level of a relative path, checked and cleaned as above, joined with '\'. False when a level
// is refused; *isDevice then says whether for a reserved device name.
bool safeRelativePath(const char* path, std::wstring* out, bool* isDevice);

// Sets errno from a Win32 error code, for the error texts that use strerror.
void setErrnoFromWin32(unsigned long error);
