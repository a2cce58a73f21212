#include "driver/guest_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "driver/fake_vm_test.h"
#include "testing/test_util.h"

namespace {

using hc_test::FakeVm;

class GuestFilesTest : public ::testing::Test {
  protected:
    GuestFilesTest() { mkdir(dir_.file("shared").c_str(), 0755); }
    void guest_writes(const std::string& name, const std::string& text) {
        hc_test::write_all(dir_.file("shared/" + name), text);
    }

    hc_test::TempDir dir_;
    hc_test::ScopedChdir cd_{dir_.path()};
    hc_test::FakeClock clock_;
    hc_test::ScopedClock scoped_clock_{&clock_};
    FakeVm vm_;
};

TEST_F(GuestFilesTest, SharedFileHelpers) {
    EXPECT_FALSE(shared_file_exists(""));
    EXPECT_FALSE(shared_file_exists("beat"));
    struct stat st;
    EXPECT_NE(shared_stat("beat", st), 0);
    guest_writes("beat", "x");
    EXPECT_TRUE(shared_file_exists("beat"));
    EXPECT_EQ(shared_stat("beat", st), 0);
    EXPECT_EQ(st.st_size, 1);
    shared_delete_file("beat");
    EXPECT_FALSE(shared_file_exists("beat"));
}

TEST_F(GuestFilesTest, FractionDone) {
    const struct {
        const char* text;
        double fraction;
    } cases[] = {
        {"0.25\n0.5\n", 0.5},
        {"0.25\n0.5", 0.5},
        {"0.3\nworking\n", 0.3},
        {"", 0},
        {"no numbers\n", 0},
        {"1.7\n", 1},
        {"-0.2\n", 0},
        {"nan\n", 0},
        {"  0.75\n", 0.75},
        // Only the last 32 bytes count: the 0.9 lies before them.
        {"0.9\n                                 \nstill going\n", 0},
        {"0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n0.9\n", 0.9},
    };
    vm_.fraction_done_filename = "progress";
    for (const auto& c : cases) {
        guest_writes("progress", c.text);
        double f = -1;
        EXPECT_TRUE(read_fraction_done(f, vm_)) << c.text;
        EXPECT_DOUBLE_EQ(f, c.fraction) << c.text;
    }
    shared_delete_file("progress");
    double f = 0.4;
    EXPECT_FALSE(read_fraction_done(f, vm_));
    EXPECT_EQ(f, 0.4);
}

TEST_F(GuestFilesTest, CompletionAndTemporaryExitFiles) {
    const struct {
        const char* text;  // null: no file
        int number;
        bool notice_before, notice;
        const char* message;
    } cases[] = {
        {"0\n1\nAll done\n", 0, false, true, "All done\n"},
        {"3\n", 3, true, true, ""},
        {"3\n", 3, false, false, ""},
        {"7\n0\nline one\nline two", 7, true, false, "line one\nline two"},
        {"", 0, true, true, ""},
        {nullptr, 0, true, true, ""},
        {"oops\n", 0, false, false, ""},
    };
    vm_.completion_trigger_file = "done";
    vm_.temporary_exit_trigger_file = "later";
    for (const auto& c : cases) {
        shared_delete_file("done");
        shared_delete_file("later");
        if (c.text) {
            guest_writes("done", c.text);
            guest_writes("later", c.text);
        }
        unsigned long status = 99;
        bool notice = c.notice_before;
        std::string message = "stale";
        read_completion_file_info(status, notice, message, vm_);
        EXPECT_EQ(status, static_cast<unsigned long>(c.number)) << c.text;
        EXPECT_EQ(notice, c.notice) << c.text;
        EXPECT_EQ(message, c.message) << c.text;

        int delay = 99;
        notice = c.notice_before;
        message = "stale";
        read_temporary_exit_file_info(delay, notice, message, vm_);
        EXPECT_EQ(delay, c.number) << c.text;
        EXPECT_EQ(notice, c.notice) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
}

}  // namespace
