/*
 * Checks that a task log line holds the time, the pid and the message, and that vboxlog_msg
 * returns the length of the message alone. The fixture fixes the timezone and the clock, so the
 * tests can compare the captured text whole. Each test logs first and calls log() last, since that
 * stops the capture.
 */
#include "driver/tasklog/vboxlogging.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

// Captures the task log, in UTC and at a fixed time.
class TaskLogTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) old_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        capture_.reset(new hc_test::TaskLogCapture);
    }
    void TearDown() override {
        capture_.reset();
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string log() {
        capture_->stop();
        return capture_->text();
    }
    std::string prefix() const {
        return "2023-11-14 22:13:20 (" + std::to_string(getpid()) + "): ";
    }

    // In UTC this gives the 22:13:20 of the expected prefix; the .75 is dropped, not rounded up.
    hc_test::FakeClock clock_{1700000000.75};
    hc_test::ScopedClock scope_{&clock_};

  private:
    std::unique_ptr<hc_test::TaskLogCapture> capture_;
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(TaskLogTest, OneLinePerMessageWithTimeAndPid) {
    // 27 is the message alone, 10 + 11 + 1 + 5 characters, without prefix or line feed.
    EXPECT_EQ(vboxlog_msg("Detected: hypercorral %d", 26206), 27);
    EXPECT_EQ(vboxlog_msg("%s", ""), 0);
    EXPECT_EQ(log(), prefix() + "Detected: hypercorral 26206\n" + prefix() + "\n");
}

TEST_F(TaskLogTest, LeadingLineFeedLeavesThePrefixAlone) {
    vboxlog_msg("\n    Hypervisor System Log:\n%s", "tail");
    EXPECT_EQ(log(), prefix() + "\n    Hypervisor System Log:\ntail\n");
}

// An empty message also returns 0 but still writes a prefix; a null format writes not even that.
TEST_F(TaskLogTest, NullFormatWritesNothing) {
    const char* none = nullptr;
    EXPECT_EQ(vboxlog_msg(none, 0), 0);
    EXPECT_EQ(log(), "");
}

}  // namespace
