/*
 * Checks trickle messages in both directions, from the file in the slot directory to the notice on
 * the channel, with ticks run by hand.
 */
#include "runtime/trickle.h"

#include <string>

#include "gtest/gtest.h"
#include "runtime/runtime_test_fixture.h"
#include "runtime/upload.h"
#include "support/file_util.h"

namespace rt = hc::runtime;

namespace {

using hc_test::read_all;
using hc_test::RuntimeTest;
using hc_test::write_all;
using TrickleTest = RuntimeTest;

TEST_F(TrickleTest, TrickleUpFileAndItsNoticeWhichWaitsForAnEmptyChannel) {
    start_attached();
    ASSERT_EQ(kavri_send_trickle_up("progress", "<p>1</p>\n"), 0);
    EXPECT_EQ(read_all(TRICKLE_UP_FILENAME), "<variety>progress</variety>\n<p>1</p>\n");
    ASSERT_EQ(kavri_send_trickle_up("progress", ""), 0);  // overwrites
    EXPECT_EQ(read_all(TRICKLE_UP_FILENAME), "<variety>progress</variety>\n");
    // Notices leave on each tenth tick, so nothing may show after nine.
    ticks(9);
    EXPECT_FALSE(shm->trickle_up.has_msg());
    ticks(1);
    EXPECT_TRUE(shm->trickle_up.has_msg());

    // The client has not taken the notice: the next one waits.
    ASSERT_EQ(kavri_upload_file("out.dat"), 0);
    ASSERT_EQ(kavri_send_trickle_up("progress", "x"), 0);
    // Three rounds find the channel full. The first notice stays as it was, and the flags stay
    // set, so one later message announces both the file and the upload.
    ticks(30);
    EXPECT_EQ(take(shm->trickle_up), "<have_new_trickle_up/>\n");
    ticks(10);
    EXPECT_EQ(take(shm->trickle_up), "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
    ticks(10);
    EXPECT_FALSE(shm->trickle_up.has_msg());
}

TEST_F(TrickleTest, TrickleDownFilesAreLookedForUntilNoneIsLeft) {
    start_attached();
    // Room for 15 characters and the ending zero, less than the file name needs.
    char name[16];
    // This call also makes the timer start reading the channel, which the notice below depends on.
    EXPECT_FALSE(kavri_receive_trickle_down(name, sizeof name));
    // Without a notice the directory is not looked at again.
    write_all("trickle_down_1.xml", "<msg/>");
    EXPECT_FALSE(kavri_receive_trickle_down(name, sizeof name));
    send(shm->trickle_down, "<have_trickle_down/>");
    ticks(1);
    ASSERT_TRUE(kavri_receive_trickle_down(name, sizeof name));
    EXPECT_STREQ(name, "trickle_down_1.");                       // cut to the buffer
    EXPECT_TRUE(kavri_receive_trickle_down(name, sizeof name));  // still there
}

}  // namespace
