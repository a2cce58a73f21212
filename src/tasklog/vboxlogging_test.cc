/*
 * Checks each line vboxlog_msg writes to standard error, with its time and pid prefix, and the
 * count it returns. The fixture fixes the clock and the time zone before a test logs anything, so
 * prefix() can build the expected text exactly. A test logs its messages and then calls log(),
 * which stops the capture before reading it, so that call comes last.
 */
#include "tasklog/vboxlogging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

// Captures the task log, in UTC and at a fixed time.
class TaskLogTest : public testing::Test {
  protected:
    std::string log() {
        capture_.stop();
        return capture_.text();
    }
    std::string prefix() const {
        return "2023-11-14 22:13:20 (" + std::to_string(getpid()) + "): ";
    }

    // The .75 is dropped when the time becomes a time_t, giving 22:13:20. scope_ takes the address
    // of clock_, so clock_ must be declared first.
    hc_test::FakeClock clock_{1700000000.75};
    hc_test::ScopedClock scope_{&clock_};

  private:
    hc_test::ScopedUtc utc_;
    hc_test::TaskLogCapture capture_;
};

TEST_F(TaskLogTest, OneLinePerMessageWithTimeAndPid) {
    EXPECT_EQ(vboxlog_msg("Detected: hypercorral %d", 26206), 27);
    EXPECT_EQ(vboxlog_msg("%s", ""), 0);
    EXPECT_EQ(log(), prefix() + "Detected: hypercorral 26206\n" + prefix() + "\n");
}

TEST_F(TaskLogTest, LeadingLineFeedLeavesThePrefixAlone) {
    vboxlog_msg("\n    Hypervisor System Log:\n%s", "tail");
    EXPECT_EQ(log(), prefix() + "\n    Hypervisor System Log:\ntail\n");
}

// Short and long messages alike come out whole, on one line each.
TEST_F(TaskLogTest, MessagesOfEveryLengthAreWrittenWhole) {
    std::string expected;
    // The lengths straddle the 1024-byte line buffer: with a four-digit pid the prefix takes 28
    // characters, so 994 still goes out in one write (28 + 994 + 1 = 1023) and 995 goes out in
    // parts.
    for (size_t length : {size_t(990), size_t(994), size_t(995), size_t(996), size_t(1023),
                          size_t(5000)}) {
        std::string text(length, 'x');
        // A different last character shows that the end of the text arrived too.
        text.back() = 'y';
        EXPECT_EQ(vboxlog_msg("%s", text.c_str()), static_cast<int>(length)) << length;
        expected += prefix() + text + "\n";
    }
    EXPECT_EQ(log(), expected);
}

TEST_F(TaskLogTest, NullFormatWritesNothing) {
    const char* none = nullptr;
    EXPECT_EQ(vboxlog_msg(none, 0), 0);
    EXPECT_EQ(log(), "");
}

}  // namespace
