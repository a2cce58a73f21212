/*
 * Tests the process endings by running them in gtest death-test children and then inspecting what
 * they left in the slot directory. The child must exit with the expected code and print the
 * expected text on standard error; the parent, which lives on, compares the exit file and checks
 * that the lock file is gone. The table tests reset and initialize the runtime anew for each case.
 * One failure path returns to its caller and is tested in the parent itself.
 */
#include "runtime/finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "runtime/runtime_test_fixture.h"
#include "support/file_util.h"

namespace rt = hc::runtime;

namespace {

using hc_test::read_all;
using hc_test::RuntimeTest;
using FinishDeathTest = RuntimeTest;
using FinishTest = RuntimeTest;

TEST_F(FinishDeathTest, FinishFileHoldsStatusMessageAndNoticeMarker) {
    struct Case {
        int status;
        const char* msg;
        bool is_notice;
        bool main_program;
        const char* file;  // null: no file
    } cases[] = {
        {3, "word", true, true, "3\nword\nnotice\n"},
        {3, "word", false, true, "3\nword\n\n"},
        // a guest's message stays on its line, so the marker stays on the next
        {4, "two\nlines\n", true, true, "4\ntwo lines\nnotice\n"},
        {0, nullptr, false, true, "0\n"},
        {5, "word", true, false, nullptr},
    };
    write_init_data();
    make_block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The last case expects no file, so one left by the case before it would make the check
        // fail.
        unlink(FINISH_FILE);
        // Only the child exited; this process still holds the runtime state of the previous case.
        rt::reset();
        KAVRI_OPTIONS o = hc_test::task_runner_options();
        o.is_main_program = c.main_program;
        ASSERT_EQ(kavri_init_options_general(o), 0);
        // The slot lock belongs to the main program, so the last case starts without a lock file.
        EXPECT_EQ(is_file(LOCKFILE), c.main_program);
        // The expected text is a regular expression, hence the escaped parentheses around the
        // status.
        EXPECT_EXIT(kavri_finish_message(c.status, c.msg, c.is_notice),
                    ::testing::ExitedWithCode(c.status),
                    ": called kavri_finish\\(" + std::to_string(c.status) + "\\)\n");
        if (c.file) {
            EXPECT_EQ(read_all(FINISH_FILE), c.file);
        } else {
            EXPECT_FALSE(is_file(FINISH_FILE));
        }
        EXPECT_FALSE(is_file(LOCKFILE));  // released at exit
    }
}

// Unlike the finish file, this one gets no empty line when a reason comes without a notice: 60 and
// "VM busy" give just two lines.
TEST_F(FinishDeathTest, TemporaryExitFileHoldsDelayReasonAndNotice) {
    struct Case {
        int delay;
        const char* reason;
        bool is_notice;
        const char* file;
    } cases[] = {
        {86400, nullptr, false, "86400\n"},
        {60, "VM busy", false, "60\nVM busy\n"},
        {60, "VM busy", true, "60\nVM busy\nnotice\n"},
        {60, "back soon\r\n", true, "60\nback soon\nnotice\n"},
    };
    write_init_data();
    make_block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        rt::reset();
        ASSERT_EQ(kavri_init_options_general(hc_test::task_runner_options()), 0);
        EXPECT_EXIT(kavri_temporary_exit(c.delay, c.reason, c.is_notice),
                    ::testing::ExitedWithCode(0), "");
        // No unlink is needed between cases, because opening with mode "w" empties the old file.
        EXPECT_EQ(read_all(TEMPORARY_EXIT_FILE), c.file);
        EXPECT_FALSE(is_file(LOCKFILE));
    }
}

TEST_F(FinishTest, TemporaryExitReturnsWhenItsFileCannotBeWritten) {
    // A directory under the file's name makes the open fail even for root, which permission bits
    // would not do.
    ASSERT_EQ(mkdir(TEMPORARY_EXIT_FILE, 0755), 0);
    ::testing::internal::CaptureStderr();
    // Needs no death test: on -108 the call returns before it reaches kavri_exit.
    EXPECT_EQ(kavri_temporary_exit(600, "reason", false), -108);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "): Can't write kavri_temporary_exit (-108): Is a directory\n"),
              std::string::npos);
}

// An exit file that cannot be made, or whose text does not reach the disk
// (a full disk, here /dev/full), is reported; the task still ends.
TEST_F(FinishDeathTest, ExitFileWriteFailuresAreReported) {
    // A temporary exit with a directory in the way is left out, since it returns instead of ending
    // the process.
    struct Case {
        bool finish;  // else a temporary exit
        bool full_disk;  // else the name is taken by a directory
        const char* line;
    } cases[] = {
        {true, false, "Can't write kavri_finish_called \\(-108\\)"},
        {true, true, "Can't write kavri_finish_called \\(-241\\): No space left on device"},
        {false, true, "Can't write kavri_temporary_exit \\(-241\\): No space left on device"},
    };
    write_init_data();
    make_block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.full_disk && access("/dev/full", W_OK) != 0) continue;  // no such device
        const char* name = c.finish ? FINISH_FILE : TEMPORARY_EXIT_FILE;
        if (c.full_disk) {
            // The short text fits in the stdio buffer, so fwrite succeeds and the full disk shows
            // up only when fclose flushes: -241, not -105.
            ASSERT_EQ(symlink("/dev/full", name), 0);
        } else {
            ASSERT_EQ(mkdir(name, 0755), 0);
        }
        rt::reset();
        ASSERT_EQ(kavri_init_options_general(hc_test::task_runner_options()), 0);
        if (c.finish) {
            EXPECT_EXIT(kavri_finish(3), ::testing::ExitedWithCode(3), c.line);
        } else {
            EXPECT_EXIT(kavri_temporary_exit(60, nullptr, false), ::testing::ExitedWithCode(0),
                        c.line);
        }
        EXPECT_FALSE(is_file(LOCKFILE));
        // The next case may use the same name, so the entry is removed. unlink takes away the link
        // and not the device; a directory needs rmdir.
        if (c.full_disk) {
            unlink(name);
        } else {
            rmdir(name);
        }
    }
}

}  // namespace
