/*
 * Runs real processes and checks the results, mostly through a fixture script whose first argument
 * selects what it does. The other programs are sleep, for children that must outlast the test's
 * look at them, and a name that does not exist. Variables set with ScopedEnv go into this
 * process's environment, from which the child inherits. Children started with spawn_subprocess are
 * killed and reaped by the test itself.
 */
#include "support/subprocess.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/test_util.h"

namespace {

const std::string kChild = HC_FIXTURE_DIR "/files/child.sh";

hc::SubprocessResult run_child(const std::string& mode, hc::SubprocessOptions opt = {}) {
    return hc::run_subprocess({kChild, mode}, opt);
}

TEST(Subprocess, MergesOutputAndErrorAndReportsExitStatus) {
    hc::SubprocessResult r = run_child("merge");
    EXPECT_EQ(r.status, hc::SubprocessResult::kExited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.output, "out1\nerr1\nout2\n");
    EXPECT_EQ(hc::describe(r), "exit status 3");
}

TEST(Subprocess, ArgumentsReachTheChildUnsplitAndUninterpreted) {
    hc::SubprocessResult r =
        hc::run_subprocess({kChild, "args", "a b", "$(echo no)", "\"q\"", "*", ""});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "[a b][$(echo no)][\"q\"][*][]\n");
}

TEST(Subprocess, EnvironmentOverridesReplaceAndAdd) {
    hc_test::ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
    hc::SubprocessOptions opt;
    opt.env = {"LC_ALL=C", "HC_EXTRA=x y"};
    hc::SubprocessResult r = run_child("env", opt);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "LC_ALL=C HC_EXTRA=x y\n");
}

TEST(Subprocess, UnsetDropsNamedAndPrefixedVariables) {
    hc_test::ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
    hc_test::ScopedEnv lc_time("LC_TIME", "de_DE.UTF-8");
    hc_test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    hc_test::ScopedEnv language("LANGUAGE", "de");
    hc_test::ScopedEnv keep("HC_KEEP", "k");
    hc::SubprocessOptions opt;
    // LANG has no star, so LANGUAGE survives, and LC_CTYPE survives "LC_*" because it comes from
    // opt.env. LC_ALL, LC_TIME and LANG must be missing from the output.
    opt.unset = {"LC_*", "LANG"};
    opt.env = {"LC_CTYPE=C.UTF-8"};
    hc::SubprocessResult r = run_child("locale", opt);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "HC_KEEP=k\nLANGUAGE=de\nLC_CTYPE=C.UTF-8\n");
}

TEST(Subprocess, RunsInTheGivenDirectory) {
    hc_test::TempDir dir;
    hc::SubprocessOptions opt;
    opt.cwd = dir.path();
    hc::SubprocessResult r = run_child("pwd", opt);
    if (r.status == hc::SubprocessResult::kSpawnFailed && r.spawn_error == ENOSYS) {
        GTEST_SKIP() << "no spawn-time chdir on this system";
    }
    char real[4096];
    // The temporary path may go through a symbolic link, while the child prints the resolved one.
    ASSERT_TRUE(realpath(dir.path().c_str(), real));
    EXPECT_EQ(r.output, std::string(real) + "\n");
}

TEST(Subprocess, StandardInputIsEmpty) {
    hc::SubprocessResult r = run_child("stdin");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "read done\n");
}

TEST(Subprocess, TimeLimitKillsTheChildAndKeepsItsOutput) {
    hc::SubprocessOptions opt;
    opt.timeout = 0.3;
    hc::SubprocessResult r = run_child("hang", opt);
    EXPECT_EQ(r.status, hc::SubprocessResult::kTimedOut);
    EXPECT_EQ(r.output, "started\n");
    // Reaped: nothing of that pid is left to wait for.
    EXPECT_EQ(hc::wait_subprocess(r.pid, 0, nullptr), -1);
}

TEST(Subprocess, GrandchildHoldingThePipeDoesNotHoldTheCaller) {
    hc::SubprocessOptions opt;
    opt.timeout = 2;
    hc::SubprocessResult r = run_child("background", opt);
    // kExited, not kTimedOut, shows that the call returned on the child's own exit before the
    // 2-second limit, although the pipe was still open.
    EXPECT_EQ(r.status, hc::SubprocessResult::kExited);
    EXPECT_EQ(r.output, "parent done\n");
}

TEST(Subprocess, SignalAndSpawnFailureAreReported) {
    hc::SubprocessResult killed = run_child("selfkill");
    EXPECT_EQ(killed.status, hc::SubprocessResult::kSignalled);
    EXPECT_EQ(killed.term_signal, SIGKILL);

    hc::SubprocessResult missing = hc::run_subprocess({"hc-no-such-program-xyz"});
    EXPECT_EQ(missing.status, hc::SubprocessResult::kSpawnFailed);
    EXPECT_EQ(missing.spawn_error, ENOENT);

    // No child is started: spawn refuses an empty argument vector before it prepares anything.
    EXPECT_EQ(hc::run_subprocess({}).spawn_error, EINVAL);
}

TEST(Subprocess, OutputBeyondTheLimitIsDropped) {
    hc::SubprocessOptions opt;
    opt.max_output = 100;
    hc::SubprocessResult r = run_child("flood", opt);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output.size(), 100u);
    // The script writes 66000 bytes (2000 * 33), more than the 65536 a Linux pipe holds by
    // default; 100 are kept, 65900 are read and dropped.
    EXPECT_EQ(r.output_dropped, 2000u * 33 - 100);
    hc::SubprocessResult whole = run_child("flood");
    EXPECT_EQ(whole.output.size(), 2000u * 33);
    EXPECT_EQ(whole.output_dropped, 0u);
}

TEST(Subprocess, DetachedChildIsWaitedWithATimeLimit) {
    pid_t pid = 0;
    ASSERT_EQ(hc::spawn_subprocess({"sleep", "5"}, hc::SubprocessOptions(), &pid), 0);
    int status = 0;
    // Far below the 5 seconds of sleep, so the answer must be 0, still running; the wait after the
    // kill has no limit.
    EXPECT_EQ(hc::wait_subprocess(pid, 0.05, &status), 0);
    kill(pid, SIGKILL);
    EXPECT_EQ(hc::wait_subprocess(pid, -1, &status), 1);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(Subprocess, ChildLeadsAGroupOfItsOwnOnlyWhenAsked) {
    for (bool own : {false, true}) {
        hc::SubprocessOptions opt;
        opt.new_process_group = own;
        pid_t pid = 0;
        ASSERT_EQ(hc::spawn_subprocess({"sleep", "5"}, opt, &pid), 0);
        // The group has to be read before the wait, as a reaped pid no longer names the child. A
        // child not given its own group stays in the caller's.
        EXPECT_EQ(getpgid(pid), own ? pid : getpgrp()) << own;
        kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(hc::wait_subprocess(pid, -1, &status), 1);
    }
}

}  // namespace
