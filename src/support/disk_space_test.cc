// Room on the file system that holds a folder.
#include "support/disk_space.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace {

// How the room follows what is written is shown end to end on a small file
// system of its own (tests/e2e/outside_events_test.cc); here the answer
// for a folder and for none.
TEST(DiskSpace, MeasuresTheFileSystemOfAFolderAndFailsForNone) {
    hc_test::TempDir dir;
    uint64_t bytes = 0;
    ASSERT_TRUE(hc::free_disk_bytes(dir.path(), bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(hc::free_disk_bytes(dir.file("missing/folder"), bytes));
}

}  // namespace
