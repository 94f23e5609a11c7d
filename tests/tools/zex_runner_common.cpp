// SPDX-License-Identifier: MIT
// The parts of the runner that every system shares: which zex binary runs, the usual zex run, and
// the readable account of a run. The runs themselves are made by zex_runner.cpp (POSIX) or
// windows/zex_runner.cpp.
#include <cstdio>
#include <cstdlib>

#include "tools/zex_runner.h"

std::string zexBinary() {
    const char* other = getenv("ZEX_TEST_BINARY");
    return other != nullptr && *other != '\0' ? other : ZEX_BINARY;
}

RunResult runZex(const std::string& workDir, const std::vector<std::string>& args, const std::string& stdinText,
                 bool closeStdin) {
    RunRequest request;
    request.program = zexBinary();
    request.argv0 = "zex";
    request.args = args;
    request.workDir = workDir;
    request.stdinText = stdinText;
    request.closeStdin = closeStdin;
    return runProgram(request);
}

static std::string visible(const std::string& bytes) {
    std::string shown;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c == '\n') {
            shown += "\\n\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string describeRun(const RunResult& r) {
    std::string text = "status " + std::to_string(r.status);
    if (!r.started) text += " (not started)";
    if (r.signal) text += " (killed by signal " + std::to_string(r.signal) + ")";
    if (r.timedOut) text += " (time limit reached)";
    text += "\n--- stdout (" + std::to_string(r.out.size()) + " bytes) ---\n" + visible(r.out);
    text += "\n--- stderr (" + std::to_string(r.err.size()) + " bytes) ---\n" + visible(r.err) + "\n";
    return text;
}
