// Room on the file system that holds a folder.
#include "support/disk_space.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

// The small disk the test build plays: its size less what lies below its
// folder, links not counted, and never more room than the real one.
TEST(DiskSpace, APlayedSmallDiskHoldsWhatLiesBelowItsFolder) {
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("a"), std::string(4096, 'x'));
    ASSERT_EQ(symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);
    hc::DiskRoom real;
    ASSERT_TRUE(hc::disk_room(dir.path(), real));
    hc::play_small_disk(dir.path(), 1 << 20);
    hc::DiskRoom room;
    EXPECT_TRUE(hc::disk_room(dir.path(), room));
    EXPECT_EQ(room.total, 1u << 20);
    EXPECT_EQ(room.free, (1u << 20) - 4096);
    hc::play_small_disk(dir.path(), 1000);
    uint64_t bytes = 1;
    EXPECT_TRUE(hc::free_disk_bytes(dir.path(), bytes));
    EXPECT_EQ(bytes, 0u);
    hc::play_small_disk(dir.path(), real.free + (1ull << 40));
    EXPECT_TRUE(hc::free_disk_bytes(dir.path(), bytes));
    EXPECT_LE(bytes, real.free + (64ull << 20));
    hc::play_small_disk("", 0);
    EXPECT_FALSE(hc::free_disk_bytes(dir.file("missing/folder"), bytes));
}

}  // namespace
