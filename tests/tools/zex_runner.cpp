// SPDX-License-Identifier: MIT
// Running the built zex binary, or any program, in a working directory with a time limit, and
// looking at the files it left.
#include "tools/zex_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

// ---- Temporary directories ----

std::string makeTempDir() {
    const char* base = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/zex-test-XXXXXX";
    // mkdtemp writes the chosen name over the Xs, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        fprintf(stderr, "makeTempDir: cannot make %s: %s\n", pattern.c_str(), strerror(errno));
        abort();
    }
    return std::string(buffer.data());
}

bool makeDirectory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool removeTree(const std::string& path) {
    struct stat st;
    // A path that is already gone counts as removed; any other lstat error is a failure.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    // A directory left read-only (or without search permission) must be opened up before its
    // entries can be listed and removed.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), st.st_mode | S_IRWXU);
    bool ok = true;
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    // The names are gathered first, so that the directory is not changed while it is being read
    // and no descriptor stays open during the recursion.
    std::vector<std::string> entries;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        entries.push_back(path + "/" + e->d_name);
    }
    closedir(dir);
    // The call stands before ok, so that one failure does not keep the remaining entries from
    // being removed.
    for (const std::string& entry : entries) ok = removeTree(entry) && ok;
    return rmdir(path.c_str()) == 0 && ok;
}

TempDir::TempDir() : path(makeTempDir()) {}

TempDir::~TempDir() {
    if (!removeTree(path)) fprintf(stderr, "TempDir: could not remove all of %s\n", path.c_str());
}

// ---- Running a program ----

static double monotonicSeconds() {
    // Deadlines are measured on this clock because setting the time of day does not move it.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

static void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    // The -1 makes a second close harmless, and runProgram reads it as "this stream is finished".
    fd = -1;
}

// Why a child could not start, sent back through a close-on-exec pipe that closes silently when
// the exec succeeds.
struct StartFailure {
    int stage;  // 1: changing directory, 2: exec
    int error;
};

[[noreturn]] static void childFails(int reportFd, int stage) {
    // errno is copied before write can change it.
    StartFailure failure{stage, errno};
    ssize_t ignored = write(reportFd, &failure, sizeof failure);
    (void)ignored;
    // _exit skips the exit handlers and the stdio buffers that the child inherited from the tests;
    // exit would run and flush them a second time.
    _exit(127);
}

// The child's side of runProgram. It never returns: either execv replaces the process or
// childFails reports the stage and ends it.
[[noreturn]] static void runChild(const RunRequest& request, const std::vector<char*>& argv, int inFd, int outFd,
                                  int errFd, int reportFd) {
    // The program leads a group of its own, so that kill(-pid) also reaches the processes it
    // starts, unless they leave the group.
    setpgid(0, 0);
    // An ignored signal would stay ignored across exec: the program starts with the defaults that
    // a shell gives it, whatever the tests themselves ignore.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    // Blocked signals survive exec as well, so the mask is emptied.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (request.fileSizeLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(request.fileSizeLimit);
        // The hard limit is lowered too, so that an unprivileged program cannot raise the soft one
        // again.
        limit.rlim_max = static_cast<rlim_t>(request.fileSizeLimit);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) childFails(reportFd, 2);
    }
    if (request.dataLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(request.dataLimit);
        limit.rlim_max = static_cast<rlim_t>(request.dataLimit);
        if (setrlimit(RLIMIT_DATA, &limit) != 0) childFails(reportFd, 2);
    }
    // dup2 leaves its copies without close-on-exec, so 0, 1 and 2 survive the exec while the pipe
    // descriptors themselves close.
    if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) childFails(reportFd, 2);
    if (!request.workDir.empty() && chdir(request.workDir.c_str()) != 0) childFails(reportFd, 1);
    // execv does not search PATH, and a relative program path is resolved from workDir, which has
    // been entered by now.
    execv(request.program.c_str(), argv.data());
    childFails(reportFd, 2);
}

// Close-on-exec keeps stray pipe ends out of the program: a spare write end of its own input would
// hide the end of input from it, and an open report pipe would keep runProgram waiting.
static bool makePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// Works in stages: fork, learn from the report pipe whether the exec succeeded, serve the three
// streams until both outputs close or time runs out, reap the program, drain what is left, and
// turn the wait status into a result.
RunResult runProgram(const RunRequest& request) {
    RunResult result;
    // Writing to a program that has stopped reading must give EPIPE here, not kill the tests.
    static const bool pipeSignalIgnored = (signal(SIGPIPE, SIG_IGN), true);
    (void)pipeSignalIgnored;

    // argv points into these strings, so the vector must not change once the pointers are taken.
    // Everything is built before the fork, leaving the child little to do ahead of exec.
    std::vector<std::string> argStrings;
    argStrings.push_back(request.argv0.empty() ? request.program : request.argv0);
    argStrings.insert(argStrings.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    argv.reserve(argStrings.size() + 1);
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int inPipe[2], outPipe[2], errPipe[2], reportPipe[2];
    if (!makePipe(inPipe) || !makePipe(outPipe) || !makePipe(errPipe) || !makePipe(reportPipe)) {
        result.started = false;
        result.err = std::string("runProgram: cannot make pipes: ") + strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.started = false;
        result.err = std::string("runProgram: cannot fork: ") + strerror(errno);
        for (int* p : {inPipe, outPipe, errPipe, reportPipe}) {
            close(p[0]);
            close(p[1]);
        }
        return result;
    }
    if (pid == 0) runChild(request, argv, inPipe[0], outPipe[1], errPipe[1], reportPipe[1]);

    setpgid(pid, pid);  // also done by the child; whichever runs first makes it so
    // The child's ends must be closed here: with a write end still open in this process, the reads
    // below would never see end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    close(reportPipe[1]);
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];

    StartFailure failure{};
    ssize_t got;
    // Blocks until the child execs or fails. A successful exec closes the pipe and the read gives
    // 0 bytes; a whole StartFailure means that the program did not start.
    do got = read(reportPipe[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(reportPipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        closeFd(inFd);
        closeFd(outFd);
        closeFd(errFd);
        // The child is about to exit, and waiting for it keeps it from staying behind as a zombie.
        waitpid(pid, nullptr, 0);
        result.started = false;
        result.err = (failure.stage == 1 ? "runProgram: cannot enter " + request.workDir
                                         : "runProgram: cannot run " + request.program) +
                     ": " + strerror(failure.error);
        return result;
    }

    // A blocking write of more than the pipe holds could hang: the program may itself be waiting
    // for its output to be read here.
    fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    bool feeding = true;  // stdinText not yet all written
    if (request.stdinText.empty()) {
        feeding = false;
        if (request.closeStdin) closeFd(inFd);
    }

    // The limit check in the loop comes only after a read has brought data, so a limit of 0 has to
    // be handled beforehand.
    if (request.stdoutLimit == 0) closeFd(outFd);

    double deadline = monotonicSeconds() + request.timeLimitSeconds;
    char block[65536];
    // Ends once both outputs are closed, even when some of stdinText is still unwritten.
    while (outFd >= 0 || errFd >= 0) {
        double left = deadline - monotonicSeconds();
        if (left <= 0) break;
        struct pollfd fds[3];
        int n = 0;
        // Closed streams take no slot, so positions shift: with standard output finished, errAt is
        // 0 and inAt is 1. A position of -1 means not polled in this round.
        int outAt = -1, errAt = -1, inAt = -1;
        if (outFd >= 0) fds[outAt = n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[errAt = n++] = {errFd, POLLIN, 0};
        if (feeding) fds[inAt = n++] = {inFd, POLLOUT, 0};
        // Rounded up, so that a remainder such as 0.0004 s waits 1 ms and does not spin with a
        // timeout of 0.
        int timeoutMs = static_cast<int>(left * 1000) + 1;
        int ready = poll(fds, static_cast<nfds_t>(n), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLOUT: a reader that has gone shows as an error, and the
        // write then fails with EPIPE.
        if (inAt >= 0 && fds[inAt].revents) {
            ssize_t w = write(inFd, request.stdinText.data() + written, request.stdinText.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A full pipe or an interruption is no failure; the rest is offered again in the next
            // round, from written on.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == request.stdinText.size()) {
                feeding = false;
                // A program that stopped reading gets its end of input now either way.
                if (request.closeStdin || w < 0) closeFd(inFd);
            }
        }
        int* streams[2] = {&outFd, &errFd};
        std::string* sinks[2] = {&result.out, &result.err};
        int positions[2] = {outAt, errAt};
        for (int s = 0; s < 2; ++s) {
            // A hangup without data also gets here, and the read then returns 0, which closes the
            // stream.
            if (positions[s] < 0 || !fds[positions[s]].revents) continue;
            ssize_t r = read(*streams[s], block, sizeof block);
            if (r > 0) {
                sinks[s]->append(block, static_cast<size_t>(r));
                if (s == 0 && request.stdoutLimit >= 0 &&
                    result.out.size() >= static_cast<size_t>(request.stdoutLimit)) {
                    // A read can go past the limit: with a limit of 10 and 8 bytes held, a block
                    // of 100 makes 108, cut back to 10.
                    result.out.resize(static_cast<size_t>(request.stdoutLimit));
                    closeFd(outFd);
                }
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeFd(*streams[s]);
            }
        }
    }

    // Time ran out with a stream still open: end the whole group while the program is not yet
    // reaped (its process group id cannot have been reused then).
    if (outFd >= 0 || errFd >= 0) {
        // The negative pid addresses the whole group, so that children holding the pipes open end
        // too.
        kill(-pid, SIGKILL);
        result.timedOut = true;
    }
    // The program may still run after closing its streams, so wait for it until the deadline.
    int waitStatus = 0;
    pid_t reaped = 0;
    while (true) {
        // WNOHANG returns at once while the program runs, which lets the loop check the deadline
        // between sleeps of 2 ms.
        reaped = waitpid(pid, &waitStatus, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
        if (monotonicSeconds() >= deadline) {
            kill(-pid, SIGKILL);
            result.timedOut = true;
            // SIGKILL cannot be caught or ignored, so this wait may block.
            do reaped = waitpid(pid, &waitStatus, 0);
            while (reaped < 0 && errno == EINTR);
            break;
        }
        usleep(2000);
    }
    // Take what the killed group left in the pipes, without waiting for a writer that may live on
    // outside the group.
    for (int s = 0; s < 2; ++s) {
        int& fd = s == 0 ? outFd : errFd;
        if (fd < 0) continue;
        // Without O_NONBLOCK the read would wait for as long as any process holds the write end;
        // with it, an empty pipe ends the loop with EAGAIN.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        ssize_t r;
        while ((r = read(fd, block, sizeof block)) > 0)
            (s == 0 ? result.out : result.err).append(block, static_cast<size_t>(r));
        closeFd(fd);
    }
    // With closeStdin false the input has stayed open until here, after the program was reaped, so
    // that it never saw an end of input.
    closeFd(inFd);

    if (reaped != pid) {
        result.status = -1;
    } else if (WIFSIGNALED(waitStatus)) {
        result.signal = WTERMSIG(waitStatus);
        // The shell's convention: SIGKILL, signal 9, gives 128 + 9 = 137.
        result.status = 128 + result.signal;
    } else {
        result.status = WEXITSTATUS(waitStatus);
    }
    return result;
}

// ---- Looking at what a run left ----

static void collectTree(const std::string& root, const std::string& relative, std::vector<std::string>& paths) {
    std::string dirPath = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dirPath.c_str());
    // A directory that cannot be opened adds nothing below it; its own entry was already added by
    // the caller.
    if (!dir) return;
    // Collected before recursing, so that only one directory is open at a time however deep the
    // tree is.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        std::string rel = relative;
        if (!rel.empty()) rel += "/";
        rel += name;
        struct stat st;
        std::string full = root;
        full += "/";
        full += rel;
        // lstat does not follow a link, so a link to a directory is listed without a slash and not
        // entered, which also rules out endless loops.
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            paths.push_back(rel + "/");
            collectTree(root, rel, paths);
        } else {
            paths.push_back(rel);
        }
    }
}

std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> paths;
    collectTree(dir, "", paths);
    // readdir gives no fixed order. The trailing slash takes part in the comparison: "a.txt" sorts
    // before "a/", as '.' is 0x2E and '/' is 0x2F.
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool pathExists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling symbolic link exists here, while fileMode and
    // fileMtime, which follow links, give -1 for it.
    return lstat(path.c_str(), &st) == 0;
}

int fileMode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission
    // bits.
    return static_cast<int>(st.st_mode & 07777);
}

time_t fileMtime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

std::string fileLocalTime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    struct tm local;
    if (localtime_r(&st.st_mtime, &local) == nullptr) return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

RunResult runShell(const std::string& dir, const std::string& script, const std::string& stdinText, bool closeStdin,
                   int timeLimitSeconds) {
    RunRequest request;
    request.program = "/bin/sh";
    // After -c and the script, sh takes the next argument as $0.
    request.args = {"-c", script, zexBinary()};
    request.workDir = dir;
    request.stdinText = stdinText;
    request.closeStdin = closeStdin;
    request.timeLimitSeconds = timeLimitSeconds;
    return runProgram(request);
}

int currentUmask() {
    // umask can be read only by setting it, so the old value is put back at once. In between,
    // files made by other threads would get a mask of 0.
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(mask);
}

bool temporaryFileAppears(const std::string& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& entry : listTree(dir)) {
            // Matches only at the start of the relative path, so a ".zex-" file inside an ordinary
            // subdirectory is passed over.
            if (entry.rfind(".zex-", 0) != 0) continue;
            std::string path = dir;
            path += '/';
            path += entry;
            struct stat st {};
            // The file may be renamed or removed after the listing; stat then fails and the search
            // goes on.
            if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
