// SPDX-License-Identifier: MIT
// Truncations of every corpus archive, opened by the library's archive reader: never a crash,
// never a read outside the shortened archive, always a clear code. Every truncation from 65557
// bytes before the central directory (the most an end record search looks back) to the end,
// which is every truncation of all but the three largest archives; below that, in the member
// data of the largest, every 61st.
#include <gtest/gtest.h>

#include "zip_archive_support.h"

namespace {

TEST(ZipArchiveSlow, TruncationsGiveAClearCode) { truncationSweep(65557, 61); }

}  // namespace
