// The task's endings: none leaves a VM process this task started running.
#include "driver/task.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "driver/driver_world_test.h"
#include "support/subprocess.h"

namespace {

using hc_test::DriverWorld;

// Runs each ending twice, once over a live child process and once over a pid whose process is
// gone.
TEST(TaskEndings, EveryEndingStopsTheVmProcessItStarted) {
    const struct {
        const char* name;
        std::function<void(TASK&)> end;
    } endings[] = {
        {"finish", [](TASK& t) { finish_task(t, 0); }},
        {"finish with a message", [](TASK& t) { finish_task_message(t, 1, "done", true); }},
        {"temporary exit", [](TASK& t) { exit_task_temporarily(t, 300, nullptr, false); }},
    };
    for (const auto& e : endings) {
        for (bool running : {true, false}) {
            SCOPED_TRACE(std::string(e.name) + (running ? ", process running" : ", process gone"));
            DriverWorld w;
            // With the VM offline, only the check for a running process can lead to the poweroff.
            w.vm.online = false;
            pid_t pid = 0;
            ASSERT_EQ(hc::spawn_subprocess({"sleep", "60"}, hc::SubprocessOptions(), &pid), 0);
            if (!running) {
                // The kill alone is not enough: an unreaped child would keep its pid in the
                // process table.
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            w.vm.vm_pid = pid;
            w.vm.vm_pid_valid = true;
            e.end(w.task);
            EXPECT_EQ(w.vm.count("poweroff"), running ? 1 : 0);
            // A temporary exit that failed would go on to call exit as a second ending.
            ASSERT_EQ(w.endings.endings.size(), 1u);
            // The test is the parent, so it still has to reap the child.
            if (running) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
}

}  // namespace
