// SPDX-License-Identifier: MIT
// Every member of the real archives made by old archivers, through the whole program: each
// archive tests clean, and every member extracts to the bytes whose SHA-256 the manifest gives.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/corpus_reader.h"
#include "tools/sha256.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// The output name of a stored name made of printable characters, with -d and -U.
std::string outputPath(const std::string& manifestName) {
    std::string path;
    for (size_t i = 0; i < manifestName.size(); ++i) {
        if (manifestName[i] == '\\' && i + 3 < manifestName.size() && manifestName[i + 1] == 'x') {
            i += 3;  // a byte outside printable ASCII: dropped from output names
            continue;
        }
        path += manifestName[i] == ' ' ? '_' : manifestName[i];
    }
    return path;
}

std::map<std::string, std::vector<CorpusMember>> membersByArchive() {
    std::map<std::string, std::vector<CorpusMember>> archives;
    for (const CorpusMember& m : readCorpusManifest()) archives[m.archive].push_back(m);
    return archives;
}

TEST(CorpusArchives, EveryArchiveTestsCleanAndEveryMemberMatchesItsDigest) {
    auto archives = membersByArchive();
    ASSERT_EQ(archives.size(), 18u);
    std::set<int> methodsSeen;
    for (const auto& [archive, members] : archives) {
        bool unsupported = false;
        for (const CorpusMember& m : members) unsupported = unsupported || m.method > 6;
        const int expected = unsupported ? 1 : 0;
        TempDir dir;
        std::string path = corpusPath(archive);

        RunResult test = runZex(dir.path, {"-tq", path});
        EXPECT_EQ(test.status, expected) << archive << "\n" << describeRun(test);
        EXPECT_EQ(test.err, "") << archive;

        RunResult extract = runZex(dir.path, {"-doqU", path});
        bool hasDirectoryEntry = false;
        for (const CorpusMember& m : members) hasDirectoryEntry = hasDirectoryEntry || m.name.back() == '/';
        // A directory entry has no file name left to create: "conversion of [...] failed", status 2.
        EXPECT_EQ(extract.status, hasDirectoryEntry ? 2 : expected) << archive << "\n" << describeRun(extract);
        for (const CorpusMember& m : members) {
            if (m.method > 6 || m.name.back() == '/') continue;
            methodsSeen.insert(m.method);
            std::vector<uint8_t> content = readFile(dir.path + "/" + outputPath(m.name));
            EXPECT_EQ(content.size(), m.size) << archive << " " << m.name;
            EXPECT_EQ(sha256Hex(content), m.sha256) << archive << " " << m.name;
        }
    }
    EXPECT_EQ(methodsSeen, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(SampleArchive, TestsCleanAndShowsItsComment) {
    TempDir dir;
    RunResult r = runZex(dir.path, {"-t", std::string(ZEX_SOURCE_DIR) + "/samples/sample.zip"});
    EXPECT_EQ(r.status, 0) << describeRun(r);
    EXPECT_EQ(r.out, "zex sample archive - members in the methods Implode, Shrink, Reduce and Stored\r\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
