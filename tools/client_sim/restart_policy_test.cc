/*
 * Checks the reading of exit files, the classification of a run and the mapping to delays and exit
 * codes. The first test writes real files to a temporary directory and reads them back. The second
 * builds ExitFile values and raw wait statuses by hand, so no process has to be started. The last
 * one calls the two small mapping functions directly.
 */
#include "restart_policy.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "testing/test_util.h"

namespace client_sim {
namespace {

// A raw wait status as waitpid reports it.
int exited(int code) {
    // The exit code sits in the second byte and the low bits stay 0, which WIFEXITED takes as a
    // normal exit: exited(71) is 71 * 256 = 18176.
    return (code & 0xff) << 8;
}

TEST(RestartPolicy, ExitFilesAsTheRuntimeWritesThem) {
    hc_test::TempDir dir;
    const struct {
        const char* content;
        bool valid;
        int value;
        bool has_text;
        const char* text;
        bool notice;
    } cases[] = {
        {"0\n", true, 0, false, "", false},
        {"86400\n", true, 86400, false, "", false},
        {"3\nVM failed\nnotice\n", true, 3, true, "VM failed", true},
        {"3\nVM failed\n\n", true, 3, true, "VM failed", false},
        {"-185\n", true, -185, false, "", false},
        {"600\nWaiting to acquire slot directory lock.  Another instance may be running.\n", true,
         600, true, "Waiting to acquire slot directory lock.  Another instance may be running.",
         false},
        {"", false, 0, false, "", false},
        {"soon\n", false, 0, false, "", false},
    };
    for (const auto& c : cases) {
        hc_test::write_all(dir.file("exit"), c.content);
        ExitFile f = read_exit_file(dir.file("exit"));
        // Present holds even for the empty file: a file that exists but has no number is present
        // and not valid.
        EXPECT_TRUE(f.present) << c.content;
        EXPECT_EQ(f.valid, c.valid) << c.content;
        // The value means nothing when the first line is not a number, so it is compared only for
        // valid files.
        if (c.valid) {
            EXPECT_EQ(f.value, c.value) << c.content;
        }
        EXPECT_EQ(f.has_text, c.has_text) << c.content;
        EXPECT_EQ(f.text, c.text) << c.content;
        EXPECT_EQ(f.notice, c.notice) << c.content;
    }
    EXPECT_FALSE(read_exit_file(dir.file("missing")).present);
    hc_test::write_all(dir.file("exit"), "3\nVM failed\nnotice\n");
    // The number is printed bare, the text in quotes and the marker as a plain word.
    EXPECT_EQ(describe_exit_file(read_exit_file(dir.file("exit"))), "3 \"VM failed\" notice");
}

TEST(RestartPolicy, ClassifiesARunByItsFilesFirst) {
    ExitFile none, finish, temporary, garbled;
    finish.present = finish.valid = true;
    finish.value = -185;  // the exit status only keeps the low byte of this
    temporary.present = temporary.valid = true;
    temporary.value = 300;
    garbled.present = true;
    // The rows refer to the ExitFile objects above instead of copying them, so those must be
    // filled in first. The status 71 paired with -185 is the low byte of that value: 256 - 185 =
    // 71.
    const struct {
        int wait_status;
        const ExitFile& finish;
        const ExitFile& temporary;
        RunEnd end;
        int value;
        const char* description;
    } cases[] = {
        {exited(71), finish, none, RunEnd::kFinished, -185, "status=71 finish"},
        {exited(0), none, temporary, RunEnd::kTemporaryExit, 300, "status=0 temporary-exit"},
        {exited(0), finish, temporary, RunEnd::kFinished, -185, "status=0 finish"},
        {exited(5), garbled, none, RunEnd::kFinished, 5,
         "status=5 finish (finish file unreadable)"},
        {exited(7), none, none, RunEnd::kCrashed, 7, "status=7 no-exit-file"},
        {exited(0), none, none, RunEnd::kCrashed, 0, "status=0 no-exit-file"},
        {SIGSEGV, none, none, RunEnd::kCrashed, -1, "signal=11 no-exit-file"},
    };
    for (const auto& c : cases) {
        // The bare SIGSEGV row works as a wait status because a signal's number is held in the low
        // bits, without the shift that exited does.
        RunOutcome r = classify_run(c.wait_status, c.finish, c.temporary);
        EXPECT_EQ(r.end, c.end) << c.description;
        EXPECT_EQ(r.value, c.value) << c.description;
        EXPECT_EQ(r.description, c.description);
    }
}

TEST(RestartPolicy, DelayIsCappedAndExitCodesSeparateOutcomes) {
    EXPECT_EQ(restart_delay(86400, -1), 86400);
    // The cap may be a fraction of a second, which is why the delay is a double although the
    // request is an int.
    EXPECT_EQ(restart_delay(86400, 2.5), 2.5);
    EXPECT_EQ(restart_delay(1, 2.5), 1);
    EXPECT_EQ(restart_delay(-5, -1), 0);
    // A cap of 0 cuts 600 to 0, unlike the -1 above, which leaves 86400 whole.
    EXPECT_EQ(restart_delay(600, 0), 0);
    EXPECT_EQ(exit_code_for_finish(0), 0);
    EXPECT_EQ(exit_code_for_finish(194), 1);
    // A negative status is a failed job like any other nonzero one.
    EXPECT_EQ(exit_code_for_finish(-185), 1);
}

}  // namespace
}  // namespace client_sim
