#pragma once
// SPDX-License-Identifier: MIT
// zextra's system layer: everything the commands ask of the operating system, in one place, so
// that the commands read the same on POSIX (system_posix.cpp) and on Windows (system_windows.cpp,
// built over the program's own Windows layer in platform/windows/).
//
// Every string here is UTF-8: the arguments, the paths a user names and the names that extract
// writes. On Windows the arguments come from the wide command line and every path reaches the
// Win32 API as wide characters, whatever the process's code page.
//
// Errors are left in errno (the Windows form sets it from the Win32 error), so that the commands
// give their reasons with strerror on both systems.
//
// Extract speaks of directories as a handle and a name inside it, never as a path that the system
// resolves again: a level is entered through the handle of its parent, never through a link (or a
// reparse point), and a file is created new under a free name only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- The run.

// The arguments as UTF-8, and the standard streams made ready: standard output and standard error
// pass bytes as they are (no CR put before LF), a write to a pipe without reader fails with an
// error instead of ending the process, and a Windows console shows UTF-8.
std::vector<std::string> startRun(int argc, char** argv);
bool standardInputIsTerminal();
bool standardErrorIsTerminal();
// One line from the terminal with its echo off, its line end taken away; false at the end of input.
bool readHiddenLine(std::string& line);
// The process's number, which makes a temporary name its own.
unsigned long processNumber();
// The processors that are online (at least 1).
unsigned processorCount();

// ---- Files named by a path of the user's (links in it are followed, as any command follows them).

// Opens a regular file for reading: "" with fd and size set, else why not ("no such file", "is a
// directory", "not a regular file" or the system's words). A FIFO or device is never opened, so
// that the run cannot block on one.
std::string openInputFile(const std::string& path, int& fd, uint64_t& size);
// Reads up to size bytes at offset, short only at the end of the file: the count, or -1.
long readFileAt(int fd, void* buffer, size_t size, uint64_t offset);
// What is under a path to be written, compared with the open input file fd.
enum TargetState { TARGET_ABSENT, TARGET_EXISTS, TARGET_IS_INPUT };
TargetState targetState(const std::string& path, int fd);
bool isDirectoryPath(const std::string& path);
// The names in a directory: directories (not links to them) and every other entry but a link to a
// directory, each in the order the system lists them. False when the directory cannot be read.
bool listDirectory(const std::string& path, std::vector<std::string>& files, std::vector<std::string>& directories);
// The operands with their wildcards expanded where the system's shell leaves that to the program:
// on POSIX they are as the shell gave them; on Windows an operand whose last level holds '*' or
// '?' becomes the names in its directory that match it (case ignored, as Windows compares names;
// the long names only), in byte order, and stays as it is when none does.
std::vector<std::string> expandOperands(const std::vector<std::string>& operands);
// A report file, created or emptied, written as bytes.
FILE* openReport(const std::string& path);
// A new file, for reading and writing, under a path that must be free (a link under it counts as
// taken): -1 with errno EEXIST when it is taken.
int createExclusive(const std::string& path);
// Gives the finished file at from the name to: replacing what is there, or only when the name is
// free (errno EEXIST when not). from is gone once this succeeds.
bool nameFile(const std::string& from, const std::string& to, bool replace);
void removePath(const std::string& path);

// ---- Open files, from createExclusive or createFileAt.

// Writes some of size bytes (an interrupted write retried): the count, 0 or less when none went.
long writeFile(int fd, const void* data, size_t size);
// Writes size bytes at offset, leaving the file's position where it was.
bool writeFileAt(int fd, const void* data, size_t size, uint64_t offset);
// Cuts the file to size and puts its position at the new end.
bool cutFile(int fd, uint64_t size);
// Puts the file's bytes on the disk.
bool syncFile(int fd);
bool closeFile(int fd);
// Sets the last-modified time (and the last-access time) to seconds since 1970-01-01 UTC.
void setFileTime(int fd, int64_t seconds);

// ---- Directories as handles (extract).

using SystemDirectory = int;
// The target directory, its missing levels made first; -1 with errno when it cannot be opened.
SystemDirectory openTargetDirectory(const std::string& path);
// The level name inside dir, made when missing; -1 when it cannot be entered, with refused set when
// a link or something other than a directory is in the way, else errno set.
SystemDirectory enterLevel(SystemDirectory dir, const std::string& name, bool& refused);
void closeLevel(SystemDirectory dir);
void setDirectoryTime(SystemDirectory dir, int64_t seconds);

// A level of a member's name as this system can hold it, or "" with refusal set when it cannot
// hold it at all. POSIX holds every name extract gives it. Windows cannot hold the characters
// < > : " | ? * in a name, nor trailing dots and spaces, nor a device's name: the characters are
// written as "[U+XXXX]" (as extract shows every character that hides itself), the trailing dots
// and spaces are dropped (Windows would drop them itself, and the name asked about is then the
// name made), and a reserved device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, with any
// extension) or a level of dots and spaces alone is refused.
std::string systemLevelName(const std::string& level, std::string& refusal);

// What is under a name in dir, a link not followed.
enum NameKind { NAME_ABSENT, NAME_FILE, NAME_LINK, NAME_OTHER };
NameKind nameKindAt(SystemDirectory dir, const std::string& name);
// A new file under a free name in dir, opened for writing, with the permissions given (the read
// and write bits; on POSIX the umask on top, on Windows the read-only attribute where the owner's
// write bit is off); the handle writes all the same. A link under the name is never followed:
// -1 with errno ELOOP; a name taken: EEXIST.
int createFileAt(SystemDirectory dir, const std::string& name, unsigned permissions);
bool renameAt(SystemDirectory dir, const std::string& from, const std::string& to);
// Removes one of the run's own files.
void removeAt(SystemDirectory dir, const std::string& name);
// Removes one of the run's own directories when it is empty (a link is never followed).
void removeEmptyDirectoryAt(SystemDirectory dir, const std::string& name);
