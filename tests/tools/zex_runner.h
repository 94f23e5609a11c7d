#pragma once
// SPDX-License-Identifier: MIT
// Runs the built zex binary (or any program) the way a user would: in a working directory of
// the test's own, with a given standard input, capturing the exit status, standard output and
// standard error separately and byte for byte. Plus helpers to look at what a run left behind.

#include <ctime>
#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with all its contents when the TempDir
// goes out of scope, read-only files and directories included.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Makes a fresh directory under $TMPDIR (or /tmp); aborts when it cannot.
std::string makeTempDir();
// Makes one directory (0755 on POSIX); false when it cannot.
bool makeDirectory(const std::string& path);
// Removes path and everything below it, making directories writable on the way; symbolic links
// are removed, never followed. Returns false if anything was left.
bool removeTree(const std::string& path);

struct RunResult {
    int status = -1;        // exit status; 128 + signal for a signal death; -1 when not started
    std::string out;        // everything written to standard output
    std::string err;        // everything written to standard error
    int signal = 0;         // the signal that ended the program, 0 if it exited
    bool timedOut = false;  // killed (with SIGKILL) because it ran past the time limit
    bool started = true;    // false: the program could not be run; err then says why
};

struct RunRequest {
    std::string program;  // path of the executable
    std::string argv0;    // its argv[0]; empty: the program path
    std::vector<std::string> args;
    std::string workDir;  // working directory of the run; empty: the caller's
    std::string stdinText;
    // true: standard input ends (is closed) once stdinText has been written; false: it stays open
    // until the program ends, so a read past stdinText waits (until the time limit).
    bool closeStdin = true;
    int timeLimitSeconds = 60;
    // At 0 or above: the largest file the program may write (RLIMIT_FSIZE, in bytes). SIGXFSZ
    // keeps its default action, as every signal does in the program: a write past the limit ends
    // it unless it ignores the signal itself.
    long long fileSizeLimit = -1;
    // At 0 or above: the most memory the program may take for its data (RLIMIT_DATA, in bytes:
    // the heap and every private writable mapping, the loader's included), so that an allocation
    // past it fails.
    long long dataLimit = -1;
    // At 0 or above: standard output is read up to this many bytes and then closed, the way
    // "| head -c N" leaves; later writes of the program meet a pipe without reader. out holds
    // exactly the bytes read.
    long long stdoutLimit = -1;
};

// Runs the program in its own process group, which is killed whole at the time limit.
RunResult runProgram(const RunRequest& request);

// Runs script with /bin/sh -c in dir (POSIX only), the zex binary under test as its $0, so that a
// script runs zex through real redirections and pipes as "$0".
RunResult runShell(const std::string& dir, const std::string& script, const std::string& stdinText = "",
                   bool closeStdin = true, int timeLimitSeconds = 60);

// The process's umask, left as it was (POSIX only).
int currentUmask();

// Waits (up to 60 s, for a loaded machine) until the hidden file of a replacement (".zex-*")
// appears in dir and holds data; zex writes only after it has taken note of the name, so a signal
// or console event sent from then on finds the name to remove.
bool temporaryFileAppears(const std::string& dir);

#ifdef _WIN32
// A path as the Win32 API takes it: converted from the code page in which the program gets its
// command line.
std::wstring wide(const std::string& text);
#endif

// Runs the zex binary of this build with argv[0] "zex" in workDir.
RunResult runZex(const std::string& workDir, const std::vector<std::string>& args, const std::string& stdinText = "",
                 bool closeStdin = true);

// The path of the zex binary under test: this build's, or the one that the environment variable
// ZEX_TEST_BINARY names, so that the same tests can run against another build of the program
// (the static one, say).
std::string zexBinary();

// A readable account of a run for failure messages: status, signal, time-out, out and err.
std::string describeRun(const RunResult& result);

// Every file and directory below dir, as paths relative to dir, directories with a trailing
// '/', sorted bytewise. Symbolic links are listed and not followed.
std::vector<std::string> listTree(const std::string& dir);

bool pathExists(const std::string& path);
// Permission bits (mode & 07777) of path, -1 if it does not exist.
int fileMode(const std::string& path);
// Modification time of path, -1 if it does not exist.
time_t fileMtime(const std::string& path);
// Modification time of path in local time, as "YYYY-MM-DD hh:mm:ss"; "" if it does not exist.
std::string fileLocalTime(const std::string& path);
