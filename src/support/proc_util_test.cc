/*
 * Checks the process helpers against real child processes: word splitting, spawning with and
 * without waiting, killing, zombie detection, the cached pid and the executable path. Most process
 * tests follow one path: start a short-lived program, look at it through the helpers, then collect
 * it with a wait. That order matters, because a child's exit status can be collected only once and
 * its pid may be reused afterwards. Expected failures are compared as literal numbers, so a
 * changed error value shows up here.
 */
#include "support/proc_util.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_util.h"
#include "support/subprocess.h"
#include "testing/test_util.h"

namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandWords, QuotesGroupAndNothingElseIsSpecial) {
    struct Case {
        const char* command;
        Words words;
    } cases[] = {
        {"mv  a\tb ", {"mv", "a", "b"}},
        {"mv \"a b\" \"c d\"", {"mv", "a b", "c d"}},
        {"echo 'it is' \"x\"y", {"echo", "it is", "x", "y"}},
        {"echo \"a\\\"b\"", {"echo", "a\\\"b"}},  // escaped quote kept, backslash too
        {"echo \"\" ''", {"echo", "", ""}},
        {"echo \"unterminated word", {"echo", "unterminated word"}},
        {"echo $(rm -rf x); `id` | cat", {"echo", "$(rm", "-rf", "x);", "`id`", "|", "cat"}},
        {"echo a\"b c\"", {"echo", "a\"b", "c\""}},  // quotes inside a plain word are plain
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_command_words(c.command), c.words) << c.command;
    EXPECT_TRUE(split_command_words(nullptr).empty());

    // Both limits drop the excess silently: 150 words give 99, and a word of 2000 characters gives
    // one word of 1023, with the rest not carried into a second word.
    std::string many;
    for (int i = 0; i < 150; i++) many += "w ";
    EXPECT_EQ(split_command_words(many.c_str()).size(), 99u);
    std::string longword(2000, 'a');
    Words cut = split_command_words(longword.c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), 1023u);
}

TEST(OwnPid, IsThePidOfTheProcessAlsoInAForkedChild) {
    // Asking before the fork gives the child an already remembered pid to inherit, the case where
    // a stale answer would show.
    EXPECT_EQ(own_pid(), static_cast<int>(getpid()));
    pid_t child = fork();
    // _exit ends the child at once, so it neither runs the remaining tests nor flushes output
    // buffers copied from the parent.
    if (child == 0) _exit(own_pid() == static_cast<int>(getpid()) ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(own_pid(), static_cast<int>(getpid()));
}

TEST(CallPosixSpawn, RunsWithoutAShellAndReturnsTheWaitStatus) {
    hc_test::TempDir dir;
    std::string out = dir.file("args");
    std::string cmd = std::string(HC_FIXTURE_DIR "/files/child.sh argsto ") + out +
                      " \"a b\" \"$(touch " + dir.file("PWNED") + ")\"";
    EXPECT_EQ(callPosixSpawn(cmd.c_str()), 0);
    EXPECT_EQ(hc_test::read_all(out), "[a b][$(touch " + dir.file("PWNED") + ")]");
    EXPECT_FALSE(is_file(dir.file("PWNED").c_str()));

    // The result is a raw wait status, so exit code 1 arrives as 256 and has to be unpacked with
    // the W macros.
    int st = callPosixSpawn("false");
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(callPosixSpawn("hc-no-such-program-xyz"), ENOENT);
    EXPECT_EQ(callPosixSpawn(""), EINVAL);
}

TEST(RunProgram, StartsInTheDirectoryAndReportsAnEarlyEnd) {
    hc_test::TempDir dir;
    char touch[] = "touch", made[] = "made";
    char* const argv[] = {touch, made, nullptr};
    int pid = 0;
    ASSERT_EQ(run_program(dir.path().c_str(), "touch", 2, argv, 0, pid), 0);
    ASSERT_GT(pid, 0);
    // With nsecs 0 the call returns without waiting, so the file can be expected only once the
    // child has been collected.
    int st = get_exit_status(pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(is_file(dir.file("made").c_str()));

    char bad[] = "hc-no-such-program-xyz";
    char* const bad_argv[] = {bad, nullptr};
    int bad_pid = 0;
    // The 0.3 seconds leave the child time to fail its exec and end; the pid is then not handed
    // out.
    EXPECT_EQ(run_program(nullptr, bad, 1, bad_argv, 0.3, bad_pid), -1);
    EXPECT_EQ(bad_pid, 0);
    EXPECT_EQ(get_exit_status(12345678), -1);
}

TEST(KillProgram, KillsChildrenAndNeverSignalsGroups) {
    pid_t pid = 0;
    ASSERT_EQ(hc::spawn_subprocess({"sleep", "30"}, hc::SubprocessOptions(), &pid), 0);
    EXPECT_TRUE(process_exists(pid));
    EXPECT_EQ(kill_program(pid), 0);
    // Killing does not collect the child; this wait does, and it frees the pid before the checks
    // below.
    int st = get_exit_status(pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_EQ(kill_program(pid), 0);  // already gone

    // 0 and -1 would signal our group or every process we may reach.
    EXPECT_EQ(kill_program(0), -164);
    EXPECT_EQ(kill_program(-1), -164);
    EXPECT_FALSE(process_exists(0));
    EXPECT_TRUE(process_exists(getpid()));
}

// A process that ended is gone even before its parent collects it.
TEST(KillProgram, EndedProcessIsGoneBeforeItIsReaped) {
    pid_t pid = 0;
    ASSERT_EQ(hc::spawn_subprocess({"true"}, hc::SubprocessOptions(), &pid), 0);
    // Polls every 10 ms for at most about 5 seconds, without a wait that would collect the child.
    for (int i = 0; i < 500 && !process_is_zombie(pid); ++i) usleep(10000);
    EXPECT_TRUE(process_is_zombie(pid));
    EXPECT_FALSE(process_exists(pid));
    // The status is still there to collect, so the checks above did not reap the child.
    EXPECT_EQ(get_exit_status(pid), 0);
    EXPECT_FALSE(process_is_zombie(pid));
    EXPECT_FALSE(process_is_zombie(getpid()));
}

TEST(ProcUtil, ExecutablePathAndUniqueList) {
    char buf[4096];
    ASSERT_EQ(get_real_executable_path(buf, sizeof buf), 0);
    EXPECT_NE(strstr(buf, "support_tests"), nullptr) << buf;
    char small[4];
    EXPECT_EQ(get_real_executable_path(small, sizeof small), -118);

    // The first occurrence fixes the position: a, b, a, c, b leaves a, b, c.
    Words list;
    for (const char* s : {"a", "b", "a", "c", "b"}) push_unique(s, list);
    EXPECT_EQ(list, (Words{"a", "b", "c"}));
}

}  // namespace
