// Every truncation of every corpus archive, opened by the library's archive reader: never a
// crash, never a read outside the shortened archive, always a clear code.
#include <gtest/gtest.h>

#include "zip_archive_support.h"

namespace {

TEST(ZipArchiveSlow, EveryTruncationGivesAClearCode) { truncationSweep(SIZE_MAX, 1); }

}  // namespace
