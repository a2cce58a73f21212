/*
 * Checks the prefix under a fake clock: its full form, the cut to a small buffer and the text for
 * a failed clock.
 */
#include "runtime/msg_prefix.h"

#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/test_util.h"

namespace {

TEST(MsgPrefix, LocalTimeAndPidCutToTheBuffer) {
    hc_test::FakeClock clock;
    hc_test::ScopedClock scoped(&clock);
    char buf[64];
    kavri_msg_prefix(buf, sizeof buf);
    EXPECT_TRUE(::testing::internal::RE::FullMatch(
        buf, "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\(" + std::to_string(getpid()) + "\\):"))
        << buf;
    char small[6];
    EXPECT_EQ(kavri_msg_prefix(small, sizeof small), small);
    // Six bytes hold five characters and the NUL, so 12:34:56 is cut to 12:34.
    EXPECT_EQ(std::string(small), std::string(buf).substr(0, 5));
    hc_test::FakeClock broken(-1);
    // Replaces the first clock; a time of -1 counts as failed.
    hc_test::ScopedClock scoped_broken(&broken);
    EXPECT_STREQ(kavri_msg_prefix(buf, sizeof buf), "time() failed");
}

}  // namespace
