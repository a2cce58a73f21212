/*
 * Exercises redirection, init-data settings, signal handling and log cycling in a scratch
 * directory that is also the working directory, so the relative log names land there. Tests that
 * redirect a stream or end the process do so in a death-test child, and the parent then checks the
 * exit status, the standard error text or the files left behind. The others change the state of
 * the test process itself, which the fixture resets between tests.
 */
#include "support/diagnostics.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "support/file_util.h"
#include "testing/test_util.h"

namespace {

using hc_test::read_all;
using hc_test::write_all;

// Has to cover the signals kavri_install_signal_handlers sets; one left out would keep its handler
// after the test.
const int kHandled[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};

// Runs in a scratch slot directory and puts the process's signal actions
// and diagnostics state back afterwards, so one test's handlers do not stay.
class DiagnosticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; i++) {
            sigaction(kHandled[i], nullptr, &saved_[i]);
        }
    }
    void TearDown() override {
        // Without this, the next test's diagnostics_init in the same process would be refused as a
        // second one.
        diagnostics_finish();
        for (size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; i++) {
            sigaction(kHandled[i], &saved_[i], nullptr);
        }
    }

    hc_test::TempDir dir_;
    // Declared after dir_, so it is destroyed first, before the directory it entered.
    hc_test::ScopedChdir cd_{dir_.path()};
    struct sigaction saved_[sizeof kHandled / sizeof kHandled[0]];
};

using DiagnosticsDeathTest = DiagnosticsTest;

TEST_F(DiagnosticsDeathTest, TaskFlagsAppendStderrUnbufferedAndTouchNothingElse) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        // Both rounds share one directory, and the first leaves a file behind.
        unlink("stderr.txt");
        if (existing) write_all("stderr.txt", "earlier start\n");
        // _exit skips stdio flushing: only unbuffered text reaches the file.
        EXPECT_EXIT(
            {
                int rc = kavri_init_diagnostics(kDiagnosticsFlags);
                fputs("written now\n", stderr);
                _exit(rc == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(read_all("stderr.txt"),
                  std::string(existing ? "earlier start\n" : "") + "written now\n");
        // The task's flags ask for no archive and do not redirect standard output, so none of
        // these may appear.
        for (const char* absent : {"stdout.txt", "stdout.old", "stderr.old"}) {
            EXPECT_FALSE(is_file(absent)) << absent;
        }
    }
}

TEST_F(DiagnosticsTest, InvalidCombinationsAndSecondInitFail) {
    for (int flags : {DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR,
                      DIAG_REDIRECT_STDOUT | DIAG_OVERWRITE_STDOUT}) {
        EXPECT_EQ(diagnostics_init(flags, "stdout", "stderr"), -178) << flags;
        EXPECT_TRUE(diagnostics_is_initialized());
        // The flags are rejected before any stream is reopened, so no log exists even though the
        // state now counts as initialised.
        EXPECT_FALSE(is_file("stderr.txt"));
        EXPECT_FALSE(is_file("stdout.txt"));
        // A refused call still leaves the state initialised; without this the next round would
        // fail for that reason instead of its flags.
        diagnostics_finish();
    }
    ASSERT_EQ(diagnostics_init(0, "stdout", "stderr"), 0);
    EXPECT_EQ(diagnostics_init(0, "stdout", "stderr"), -178);
    diagnostics_finish();
    EXPECT_FALSE(diagnostics_is_initialized());
}

TEST_F(DiagnosticsTest, PicksDirectorySymbolStoreAndProxyFromInitData) {
    struct Case {
        const char* xml;
        const char* kavri_dir;
        const char* symstore;
        const char* proxy;
    } cases[] = {
        {"<app_init_data>\n<kavri_dir>/var/lib/kavri</kavri_dir>\n<symstore>http://sym</symstore>\n"
         "<proxy_info>\n<use_http_proxy/>\n<http_server_name>proxy.lan</http_server_name>\n"
         "<http_server_port>8080</http_server_port>\n</proxy_info>\n</app_init_data>\n",
         "/var/lib/kavri", "http://sym", "proxy.lan:8080"},
        // The port's base follows its prefix.
        {"<app_init_data>\n<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
         "<http_server_port>0x1F90</http_server_port>\n</app_init_data>\n",
         "", "", "p:8080"},
        // Name and port without the switch give no proxy.
        {"<app_init_data>\n<http_server_name>p</http_server_name>\n"
         "<http_server_port>3128</http_server_port>\n</app_init_data>\n",
         "", "", ""},
        // Nothing after the end tag counts.
        {"<app_init_data>\n</app_init_data>\n<kavri_dir>/late</kavri_dir>\n<use_http_proxy/>\n", "",
         "", ""},
    };
    // The cases run in one process, so they also show that initialisation clears the old settings:
    // the second expects an empty directory and symbol store after the first filled both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        write_all("init_data.xml", c.xml);
        ASSERT_EQ(diagnostics_init(DIAG_READ_INIT_DATA, "stdout", "stderr"), 0);
        EXPECT_STREQ(diagnostics_get_kavri_dir(), c.kavri_dir);
        EXPECT_STREQ(diagnostics_get_symstore(), c.symstore);
        EXPECT_STREQ(diagnostics_get_proxy(), c.proxy);
        EXPECT_EQ(diagnostics_is_proxy_enabled(), c.proxy[0] != 0);
        diagnostics_finish();
    }
    // A missing init data file is no error: initialisation still returns 0, with the settings
    // empty.
    unlink("init_data.xml");
    ASSERT_EQ(diagnostics_init(DIAG_READ_INIT_DATA, "stdout", "stderr"), 0);
    EXPECT_STREQ(diagnostics_get_proxy(), "");
    diagnostics_set_symstore("first");
    diagnostics_set_symstore("second");
    EXPECT_STREQ(diagnostics_get_symstore(), "first");
}

TEST_F(DiagnosticsDeathTest, FatalSignalsEndWith193AfterTheReport) {
    struct Case {
        int sig;
        const char* line;
    } cases[] = {
        {SIGSEGV, "SIGSEGV: segmentation violation"},
        {SIGBUS, "SIGBUS: bus error"},
        {SIGILL, "SIGILL: illegal instruction"},
        {SIGABRT, "SIGABRT: abort called"},
        {SIGSYS, "SIGSYS: system call given invalid argument"},
    };
    for (const Case& c : cases) {
        // The pattern is anchored at both ends, so nothing may come before the signal's line or
        // after "Exiting...".
        EXPECT_EXIT(
            {
                kavri_install_signal_handlers();
                raise(c.sig);
            },
            ::testing::ExitedWithCode(193),
            std::string("^") + c.line + "\n.*Stack trace:\n.*Loaded images:\n.*\nExiting...\n$");
    }
    // SIGUSR1 has no text of its own in the handler, so its number is printed. Calling the handler
    // directly avoids having to install it for this signal.
    EXPECT_EXIT(kavri_catch_signal(SIGUSR1), ::testing::ExitedWithCode(193),
                "^unknown signal " + std::to_string(SIGUSR1) + "\n");
    // Also called directly, since kavri_install_signal_handlers does not cover SIGINT. The changed
    // exit code stays within the child.
    EXPECT_EXIT(
        {
            set_signal_exit_code(7);
            kavri_catch_signal(SIGINT);
        },
        ::testing::ExitedWithCode(7), "^SIGINT: interrupt program\n");
}

TEST_F(DiagnosticsDeathTest, BrokenPipeIsReportedAndTheTaskGoesOn) {
    // With the read end closed, the write raises SIGPIPE. The handler prints its line and returns,
    // the write then fails with EPIPE, and the child exits with 0; status 2 means the pipe could
    // not be made.
    EXPECT_EXIT(
        {
            kavri_install_signal_handlers();
            int fds[2];
            if (pipe(fds) != 0) _exit(2);
            close(fds[0]);
            bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
            _exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^SIGPIPE: write on a pipe with no reader\n$");
}

TEST_F(DiagnosticsTest, IgnoredSignalStaysIgnoredUnlessForced) {
    // Must come before the installation, which looks at the current action to decide whether to
    // leave it alone.
    signal(SIGPIPE, SIG_IGN);
    kavri_install_signal_handlers();
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    // SIGSEGV was not ignored, so its handler shows that the installation did run.
    sigaction(SIGSEGV, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, &kavri_catch_signal);
    kavri_set_signal_handler_force(SIGPIPE, kavri_catch_signal);
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, &kavri_catch_signal);
}

TEST_F(DiagnosticsDeathTest, TraceGrowsTheTrackedSizeAndCyclingArchivesTheLog) {
    // The limit is 10 bytes for standard error, while the 0 keeps the default for standard output.
    // The trace line is 42 bytes: a 24-character time, "first 1" and 11 more for the brackets,
    // label and newline. The first cycle therefore copies it to stderr.old and empties the log.
    // The later fputs is not tracked, so the size stays 0 and the second cycle does nothing;
    // otherwise "after" would have been moved to the archive too.
    EXPECT_EXIT(
        {
            int rc =
                diagnostics_init(DIAG_REDIRECT_STDERR | DIAG_TRACE_TO_STDERR, "stdout", "stderr");
            diagnostics_set_max_file_sizes(0, 10);
            kavri_trace("first %d", 1);
            rc |= diagnostics_cycle_logs();
            fputs("after\n", stderr);
            // Under the limit again: nothing more is cycled.
            rc |= diagnostics_cycle_logs();
            _exit(rc == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::string old = read_all("stderr.old");
    // The log did not exist before, so the archive has to begin with the bracket of the trace
    // line.
    EXPECT_EQ(old.front(), '[');
    EXPECT_NE(old.find("] TRACE: first 1\n"), std::string::npos) << old;
    EXPECT_EQ(read_all("stderr.txt"), "after\n");
}

}  // namespace
