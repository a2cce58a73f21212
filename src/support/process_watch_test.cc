#include "support/process_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/proc_util.h"
#include "support/subprocess.h"

namespace {

pid_t spawn(std::vector<std::string> argv) {
    pid_t pid = 0;
    EXPECT_EQ(hc::spawn_subprocess(argv, hc::SubprocessOptions(), &pid), 0);
    return pid;
}

// Waits (bounded) until `pid` has ended and waits to be collected.
bool became_zombie(pid_t pid) {
    for (int i = 0; i < 1000 && !process_is_zombie(pid); ++i) usleep(10000);
    return process_is_zombie(pid);
}

// An ended process is not running from the moment it ends, collected or
// not, and the watch follows a new pid to the process it names.
TEST(ProcessWatch, EndIsSeenBeforeAndAfterTheProcessIsCollected) {
    hc::ProcessWatch watch;
    pid_t first = spawn({"sleep", "30"});
    pid_t second = spawn({"sleep", "30"});
    EXPECT_TRUE(watch.running(first));
    EXPECT_TRUE(watch.running(first));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(became_zombie(first));
    EXPECT_FALSE(watch.running(first));
    get_exit_status(first);
    EXPECT_FALSE(watch.running(first));

    EXPECT_TRUE(watch.running(second));
    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(became_zombie(second));
    EXPECT_FALSE(watch.running(second));
    get_exit_status(second);

    // A process already gone when the watch first looks.
    hc::ProcessWatch late;
    EXPECT_FALSE(late.running(first));
    EXPECT_FALSE(late.running(0));
    EXPECT_FALSE(late.running(-1));
    EXPECT_TRUE(late.running(getpid()));
}

}  // namespace

namespace {

// The look that also asks about another descriptor tells its input apart
// from the process's end, and says "waiting" whenever it cannot tell.
TEST(ProcessWatch, LooksAtAnotherDescriptorInTheSameCall) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    hc::ProcessWatch watch;
    pid_t child = spawn({"sleep", "30"});
    bool waiting = true;
    EXPECT_TRUE(watch.running(child, fds[0], waiting));
#ifdef __linux__
    EXPECT_FALSE(waiting) << "nothing written yet";
#endif
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(watch.running(child, fds[0], waiting)) << "input is not an end";
    EXPECT_TRUE(waiting);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_TRUE(became_zombie(child));
    EXPECT_FALSE(watch.running(child, fds[0], waiting));
    get_exit_status(child);
    EXPECT_FALSE(watch.running(0, fds[0], waiting));
    EXPECT_TRUE(waiting) << "no look was made";
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
