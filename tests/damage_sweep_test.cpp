// SPDX-License-Identifier: MIT
// Damaged archives through the whole program in test mode: every truncation of every real archive
// and of the sample, and a seeded set of single-byte corruptions. Each run must end with a status
// of the documented table, quickly, and the same way twice. And the members of the real archives
// cut and corrupted the same ways, through both forms of their decoder, which must agree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "run/program.h"
#include "tools/assertions.h"
#include "tools/corpus_reader.h"

namespace {

const std::set<int> KNOWN_STATUSES = {0, 1, 2, 3, 9, 11, 50, 51};

// Sends standard output to /dev/null for as long as it lives (comments would flood the log).
struct QuietStandardOutput {
    int saved;
    QuietStandardOutput() {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStandardOutput() {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

// One memory file whose contents each run replaces; zex opens it by name like any archive.
struct ArchiveFile {
    int fd = memfd_create("zex-sweep", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ~ArchiveFile() { close(fd); }
    void set(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
    }
    void cut(size_t size) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) abort();
    }
};

int runTest(const std::string& path) {
    std::string option = "-t";
    std::string name = path;
    char program[] = "zex";
    char* argv[] = {program, option.data(), name.data(), nullptr};
    return zexMain(3, argv);
}

// Two runs over the file: a known status, the same both times, within 10 seconds for both.
void checkRun(ArchiveFile& file, const std::string& what) {
    auto start = std::chrono::steady_clock::now();
    int first = runTest(file.path);
    int second = runTest(file.path);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(KNOWN_STATUSES.count(first)) << what << ": status " << first;
    ASSERT_EQ(first, second) << what;
    ASSERT_LT(seconds, 10.0) << what;
}

std::vector<std::string> sweptArchives() {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const CorpusMember& m : readCorpusManifest()) {
        if (seen.insert(m.archive).second) paths.push_back(corpusPath(m.archive));
    }
    paths.push_back(std::string(ZEX_SOURCE_DIR) + "/samples/sample.zip");
    return paths;
}

// Every truncation, from the longest down. In the three largest archives a cut more than 80 KB
// before the end leaves the end-record search window inside member data, where every cut behaves
// alike; there one cut in 61 is run, every one in the last 80 KB.
TEST(DamageSweep, EveryTruncationEndsWithAKnownStatus) {
    QuietStandardOutput quiet;
    ArchiveFile file;
    constexpr size_t FULL_SWEEP = 80 * 1024;
    for (const std::string& path : sweptArchives()) {
        std::vector<uint8_t> archive = readWholeFile(path);
        ASSERT_FALSE(archive.empty()) << path;
        file.set(archive.data(), archive.size());
        const bool large = archive.size() > 500000;
        for (size_t length = archive.size(); length-- > 0;) {
            if (large && length + FULL_SWEEP < archive.size() && length % 61 != 0) continue;
            file.cut(length);
            checkRun(file, path + " cut to " + std::to_string(length));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(DamageSweep, SingleByteCorruptionsEndWithAKnownStatus) {
    QuietStandardOutput quiet;
    ArchiveFile file;
    std::mt19937 random(20261213);
    for (const std::string& path : sweptArchives()) {
        std::vector<uint8_t> archive = readWholeFile(path);
        // Large archives take longer per run; they get fewer corruptions.
        int corruptions = archive.size() > 100000 ? 150 : 1500;
        for (int i = 0; i < corruptions; ++i) {
            std::vector<uint8_t> damaged = archive;
            size_t at = random() % damaged.size();
            uint8_t value = static_cast<uint8_t>(random());
            if (value == damaged[at]) value ^= 0x5A;
            damaged[at] = value;
            file.set(damaged.data(), damaged.size());
            checkRun(file, path + " byte " + std::to_string(at) + " = " + std::to_string(value));
            if (HasFatalFailure()) return;
        }
    }
}

// The lengths a member's data is cut to: the first 48 (in and just behind the code tables), the
// last 24, and 24 spread between; every one for a small member.
std::vector<size_t> cutLengths(size_t size) {
    constexpr size_t HEAD = 48;
    constexpr size_t SPREAD = 24;
    constexpr size_t TAIL = 24;
    std::vector<size_t> lengths;
    if (size <= HEAD + SPREAD + TAIL) {
        for (size_t n = 0; n <= size; ++n) lengths.push_back(n);
        return lengths;
    }
    for (size_t n = 0; n < HEAD; ++n) lengths.push_back(n);
    for (size_t k = 0; k < SPREAD; ++k) lengths.push_back(HEAD + (size - TAIL - HEAD) * k / SPREAD);
    for (size_t n = size - TAIL; n <= size; ++n) lengths.push_back(n);
    return lengths;
}

// Every member of the real archives, its data cut short (either where the data's own size ends,
// with the next header behind it, or by the end of the file, short of the size the header gives)
// and with single bytes changed: the fast decoder leaves exactly what the plain one leaves.
TEST(DamageSweep, FastDecodersMatchThePlainOnesOnCutAndCorruptedCorpusMembers) {
    std::mt19937 random(20261214);
    std::set<std::string> seen;
    int members = 0;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (!seen.insert(row.archive).second) continue;
        for (const RawMember& m : readRawMembers(readWholeFile(corpusPath(row.archive)))) {
            if (m.method > 6) continue;
            ++members;
            const std::vector<uint8_t> behind = {0x50, 0x4B, 0x03, 0x04};
            const size_t size = m.compressed.size();
            for (size_t length : cutLengths(size)) {
                MemberStream cut{
                    m.method,
                    m.flags,
                    std::vector<uint8_t>(m.compressed.begin(), m.compressed.begin() + static_cast<long>(length)),
                    m.uncompressedSize,
                    static_cast<int>((length * 37) % 512),
                    behind,
                    length % 3 == 0 ? static_cast<uint32_t>(size - length) : 0};
                ASSERT_TRUE(sameForms(cut, length)) << row.archive << ", a member cut to " << length << " of " << size;
            }
            for (int i = 0; i < 8 && size > 0; ++i) {
                MemberStream changed{
                    m.method, m.flags, m.compressed, m.uncompressedSize, static_cast<int>(random() % 512), behind};
                size_t at = random() % size;
                changed.compressed[at] ^= static_cast<uint8_t>(1 + random() % 255);
                ASSERT_TRUE(sameForms(changed, random())) << row.archive << ", a member's byte " << at << " changed";
            }
        }
    }
    EXPECT_GT(members, 150);  // the whole corpus was read
}

}  // namespace
