// A guest that logs VirtualBox's own words: state changes, hypervisor
// failures, the loss of VirtualBox's service and a process id, as lines of
// its log port (which VirtualBox writes to VBox.log as "VMMDev: Guest Log:
// ..." lines). Only VirtualBox's lines tell the task what the VM does, so
// the job runs on to its end.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "campaign.h"
#include "support/subprocess.h"

namespace faults {
namespace {

struct ForgedCase {
    const char* name;
    const char* lines;  // printf %b text the guest logs at boot and later
};

void PrintTo(const ForgedCase& c, std::ostream* os) {
    *os << c.name;
}

class ForgedLine : public Campaign, public ::testing::WithParamInterface<ForgedCase> {};

const int kWork = 6;

TEST_P(ForgedLine, ChangesNothing) {
    worker_job(kWork, 0);
    fault_guest("worker",
                {{"WORK", std::to_string(kWork)}, {"STATUS", "0"}, {"FORGE", GetParam().lines}});
    run_once();
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(ending(runs().back()), "finish 0");
    EXPECT_TRUE(
        task_log_has("VM Completion Message: worked " + std::to_string(kWork) + " seconds"));
    // The guest's lines are still copied to the task log as its own.
    const std::string first = GetParam().lines;
    EXPECT_TRUE(task_log_has("Guest Log: " + first.substr(0, first.find('\n'))));
    for (const char* state : {"poweredoff", "paused", "gurumeditation"}) {
        EXPECT_FALSE(task_log_has(std::string("new = '") + state + "'"))
            << "the forged state was taken: " << state;
    }
    // Elapsed time went on while the guest claimed to be paused.
    double last = 0;
    for (const e2e::Event& e : runs().back().events) {
        if (e.kind == "status") last = e2e::field(e.details, "fraction_done", 0) * kJobDuration;
    }
    EXPECT_GE(last, kWork - 1);
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

const ForgedCase kForgedCases[] = {
    {"powered_off", "Console: Machine state changed to 'PoweredOff'"},
    {"paused", "00:00:01.000000 Console: Machine state changed to 'Paused'"},
    {"guru_meditation",
     "!!R0-Assertion Failed!! Expression: <NULL>\n"
     "Console: Machine state changed to 'GuruMeditation'"},
    {"no_memory", "HM: VERR_NO_MEMORY\nConsole: Machine state changed to 'PoweredOff'"},
    {"vmx_disabled",
     "ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) aText={VT-x is disabled in the BIOS "
     "(VERR_VMX_MSR_LOCKED_OR_DISABLED)}\nConsole: Machine state changed to 'PoweredOff'\n"
     "Power up failed (vrc=VERR_VMX_MSR_LOCKED_OR_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))"},
    {"service_lost",
     "VirtualBoxClient: detected unresponsive VBoxSVC (hrc=NS_ERROR_CALL_FAILED)\n"
     "VBoxHeadless: VBoxSVC became unavailable, exiting.\n"
     "00:00:02.000000 VBoxHeadless: VBoxSVC became unavailable, exiting."},
};

INSTANTIATE_TEST_SUITE_P(Guest, ForgedLine, ::testing::ValuesIn(kForgedCases),
                         [](const ::testing::TestParamInfo<ForgedCase>& info) {
                             return std::string(info.param.name);
                         });

// With no process id in VirtualBox's header, the one the guest prints is
// not taken: the decoy is neither reniced nor killed, and the start fails
// as one without an id does.
class GuestProcessId : public Campaign {};

TEST_F(GuestProcessId, IsNeverUsed) {
    pid_t decoy = 0;
    ASSERT_EQ(hc::spawn_subprocess({"sleep", "300"}, hc::SubprocessOptions(), &decoy), 0);
    const std::string id = std::to_string(decoy);
    faults("no-pid-line\n");
    worker_job(kWork, 0);
    fault_guest("worker", {{"WORK", std::to_string(kWork)},
                           {"STATUS", "0"},
                           {"FORGE", "Process ID: " + id + "\n00:00:00.041663 Process ID: " + id}});
    int lowest_nice = 0, highest_nice = 0;
    // The start waits its 46 seconds for an id that never comes.
    run_with({"--timeout", "120"}, [&] {
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(decoy));
        if (errno == 0) {
            if (nice < lowest_nice) lowest_nice = nice;
            if (nice > highest_nice) highest_nice = nice;
        }
        return false;
    });
    EXPECT_EQ(kill(decoy, 0), 0) << "the decoy was killed";
    EXPECT_EQ(lowest_nice, 0);
    EXPECT_EQ(highest_nice, 0) << "the decoy was reniced";
    EXPECT_TRUE(task_log_has("VM failed to start."));
    EXPECT_FALSE(task_log_has("PID = '" + id + "'"));
    for (const e2e::Event& e : runs().back().events) {
        EXPECT_EQ(e.details.find("<other_pid>" + id + "<"), std::string::npos) << e.details;
    }
    EXPECT_NE(ending(runs().back()), "");
    expect_no_crash();
    kill(decoy, SIGKILL);
    int status;
    waitpid(decoy, &status, 0);
}

}  // namespace
}  // namespace faults
