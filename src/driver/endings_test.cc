// The task's endings: none leaves a VM process this task started running,
// and every one, the controller's failure report too, hands over the
// guest's last words.
#include "driver/endings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "driver/driver_world_test.h"
#include "support/subprocess.h"

namespace {

using hc_test::DriverWorld;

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
            w.vm.online = false;
            pid_t pid = 0;
            ASSERT_EQ(hc::spawn_subprocess({"sleep", "60"}, hc::SubprocessOptions(), &pid), 0);
            if (!running) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            w.vm.vm_pid = pid;
            w.vm.vm_pid_valid = true;
            e.end(w.task);
            EXPECT_EQ(w.vm.count("poweroff"), running ? 1 : 0);
            ASSERT_EQ(w.endings.endings.size(), 1u);
            if (running) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
}

// The controller's report ends the task through the same door as the
// driver: a trickle the guest wrote just before goes to the client.
TEST(TaskEndings, TheControllersReportHandsOverTheLastWords) {
    for (bool unrecoverable : {false, true}) {
        SCOPED_TRACE(unrecoverable ? "finish" : "temporary exit");
        DriverWorld w;
        w.vm.real_report_clean = true;
        w.vm.trickle_trigger_files = {"trickle"};
        w.guest_writes("trickle", "x");
        EXPECT_EQ(w.vm.report_clean(unrecoverable, false, false, 194, "", 86400, "", 0, 0, 0, 0,
                                    0),
                  0);
        ASSERT_EQ(w.endings.endings.size(), 1u);
        EXPECT_EQ(w.endings.first().kind, unrecoverable ? "finish" : "temporary_exit");
        EXPECT_FALSE(w.exists("shared/trickle"));
        EXPECT_TRUE(w.exists("trickle_up.xml"));
    }
}

}  // namespace
