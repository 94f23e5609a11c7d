// SPDX-License-Identifier: MIT
// The program beside a library that decodes Deflate: zex itself still gives method 8 up, as the
// old program did, with status 1 and no file.
#include <gtest/gtest.h>

#include "tools/deflate_writer.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

#if ZEX_DEFLATE
// The program stays as it was: a Deflate member is given up with status 1, tested or extracted,
// and no file is made for it; the Stored member beside it is extracted.
TEST(Inflate, TheProgramStillGivesDeflateUp) {
    ZipArchive archive;
    archive.members.push_back(deflatedMember("DEFL.TXT", textLike(3000, 1)));
    archive.members.push_back(storedMember("PLAIN.TXT", "plain\n"));
    std::string dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/a.zip", buildArchive(archive)));
    RunResult tested = runZex(dir, {"-t", "a.zip"});
    EXPECT_EQ(tested.status, 1) << describeRun(tested);
    RunResult extracted = runZex(dir, {"a.zip"});
    EXPECT_EQ(extracted.status, 1) << describeRun(extracted);
    EXPECT_FALSE(pathExists(dir + "/defl.txt"));
    EXPECT_EQ(textOf(readFile(dir + "/plain.txt")), "plain\n");
    removeTree(dir);
}
#endif

}  // namespace
