#include "driver/tasklog/vboxlogging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/test_util.h"

namespace {

// Points fd 2 at a file for the life of the object, in UTC and at a fixed time.
class TaskLogTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) old_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(dir_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, 2);
        close(fd);
    }
    void TearDown() override {
        restore();
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string log() {
        restore();
        return hc_test::read_all(dir_.file("stderr.txt"));
    }
    std::string prefix() const {
        return "2023-11-14 22:13:20 (" + std::to_string(getpid()) + "): ";
    }

    hc_test::TempDir dir_;
    hc_test::FakeClock clock_{1700000000.75};
    hc_test::ScopedClock scope_{&clock_};

  private:
    int saved_ = -1;
    bool had_tz_ = false;
    std::string old_tz_;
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

TEST_F(TaskLogTest, NullFormatWritesNothing) {
    const char* none = nullptr;
    EXPECT_EQ(vboxlog_msg(none, 0), 0);
    EXPECT_EQ(log(), "");
}

}  // namespace
