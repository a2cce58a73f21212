// What the client asks of a running job: suspend and resume, quit, abort,
// preference changes and network suspension; and what the task does when
// the client goes away. The job's network traffic is reported to it.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

using ClientRequests = Scenario;

// The last status message sent before `time`, or null.
const Event* last_status_before(const std::vector<Event>& statuses, double time) {
    // Takes the last match in list order, without sorting. The result points into `statuses`, so
    // the caller has to keep that vector alive while using it.
    const Event* last = nullptr;
    for (const Event& e : statuses) {
        if (e.time < time) last = &e;
    }
    return last;
}

TEST_F(ClientRequests, SuspendPausesTheVmAndStopsTheJobsClock) {
    job("<job_duration>100</job_duration>");
    guest("idle");
    // Two seconds of work, five suspended, three more.
    std::vector<std::string> options = once_running("suspend", 2);
    // Each request waits for a log line of the state change before it, so the times count from
    // when the VM really changed state. The quit asks for old = 'paused' as well, which keeps the
    // VM's first start from setting it off.
    options.insert(options.end(), {"--on", "resume@log+5:new = 'paused'", "--on",
                                   "quit@log+3:old = 'paused', new = 'running'"});
    EXPECT_EQ(run(options), 2);
    EXPECT_EQ(temporary_exit_file(), "86400");

    int pause = call_index("controlvm " + vm_name() + " pause");
    ASSERT_GE(pause, 0);
    // The search begins at the pause, so a resume found here came after it.
    EXPECT_GT(call_index("controlvm " + vm_name() + " resume", pause), pause);

    std::optional<Event> suspend = find_event("control-sent", "<suspend/>");
    std::optional<Event> resume = find_event("control-sent", "<resume/>");
    ASSERT_TRUE(suspend && resume);
    double suspended_at = suspend->time, resumed_at = resume->time;
    std::vector<Event> s = statuses();
    // Nothing is reported while the job is suspended.
    for (const Event& e : s) {
        // The first 1.5 s after the request are left out, since a status may still be sent while
        // the pause takes effect.
        EXPECT_FALSE(e.time > suspended_at + 1.5 && e.time < resumed_at) << e.details;
    }
    // The job's elapsed time (fraction done x 100 s) did not grow while it
    // was suspended: at the quit it is about the 5 s it ran.
    const Event* before_quit = last_status_before(s, 1e9);
    // With 1e9 as the bound this is simply the last status of the run. It is null when no status
    // was sent, hence the assertion before it is used.
    ASSERT_TRUE(before_quit);
    double elapsed = field(before_quit->details, "fraction_done") * 100;
    EXPECT_GE(elapsed, 2);
    // A clock that ran on through the pause would show about 2 + 5 + 3 = 10 s, which this bound
    // rejects, while the expected 5 s leaves room for slow starts.
    EXPECT_LT(elapsed, 9);
}

// One failing VM command: the rule given to the simulated VBoxManage, the requests that lead to
// the command, and the log line and temporary exit file the task must leave.
struct FailedControl {
    const char* name;
    const char* fault;
    std::vector<std::string> options;
    const char* log_line;
    const char* temporary_exit;
};
// GoogleTest finds this by its name and signature and prints the case's name in messages, instead
// of a dump of the struct's bytes.
void PrintTo(const FailedControl& c, std::ostream* os) {
    *os << c.name;
}

class LockedSession : public Scenario, public ::testing::WithParamInterface<FailedControl> {};

// The VM's session stays locked through every retry (about 31 s).
TEST_P(LockedSession, ThatFailsAPauseOrResumeExitsForFiveMinutes) {
    job("");
    guest("idle");
    faults(GetParam().fault);
    EXPECT_EQ(run(GetParam().options), 2);
    EXPECT_EQ(temporary_exit_file(), GetParam().temporary_exit);
    EXPECT_TRUE(task_log_has(GetParam().log_line));
    // Giving up on the pause or resume must not leave the VM behind: the task has to power it off,
    // and none may be running after it exits.
    EXPECT_FALSE(calls_starting("controlvm " + vm_name() + " poweroff", true).empty());
    EXPECT_EQ(running_vms(), std::vector<std::string>());
}

// The Pause case fails at the first request. The Resume case lets the pause succeed and sends the
// resume two seconds after the task took the suspend, so the failure comes from a VM that is
// already paused.
INSTANTIATE_TEST_SUITE_P(
    E2e, LockedSession,
    ::testing::Values(
        FailedControl{"Pause",
                      "fail * controlvm * pause -> code 0x80bb0007\n",
                      {"--on", "suspend@log+1:new = 'running'"},
                      "ERROR: VM task failed to pause, rescheduling task for a later time.",
                      "300 \"VM suspend failed. Will exit and restart in 300 sec.\""},
        FailedControl{"Resume",
                      "fail * controlvm * resume -> code 0x80bb0007\n",
                      {"--on", "suspend@log+1:new = 'running'", "--on",
                       "resume@event+2:control-taken <suspend/>"},
                      "ERROR: VM task failed to resume, rescheduling task for a later time.",
                      "300 \"VM resume failed. Will exit and restart in 300 sec.\""}),
    [](const ::testing::TestParamInfo<FailedControl>& info) {
        // Becomes the last part of the test's name, so it may hold only letters, digits and
        // underscores.
        return std::string(info.param.name);
    });

// The parameter tells whether the job turns on saved states.
class Quit : public Scenario, public ::testing::WithParamInterface<bool> {};

// A quit leaves the VM registered for the next start: saved after a
// snapshot when the job says so, else powered off.
TEST_P(Quit, StopsTheVmAndAsksToBeStartedAgain) {
    bool save_state = GetParam();
    job(save_state ? "<enable_vm_savestate_usage/>" : "");
    guest("idle", {{"BURN", "1"}});
    EXPECT_EQ(run(once_running("quit", 2)), 2);
    EXPECT_EQ(temporary_exit_file(), "86400");
    std::string vm = vm_name();
    // Each line compares "was this call made" with the flag, so it checks both ways: with saved
    // states there must be a savestate and a snapshot but no poweroff, and without them a poweroff
    // and neither of the others.
    EXPECT_EQ(!calls_starting("controlvm " + vm + " savestate", true).empty(), save_state);
    EXPECT_EQ(!calls_starting("controlvm " + vm + " poweroff", true).empty(), !save_state);
    EXPECT_EQ(!calls_starting("snapshot " + vm + " take", true).empty(), save_state);
    // Still registered but not running, unlike after an abort, where the VM is removed.
    EXPECT_EQ(registered_vms(), std::vector<std::string>{vm});
    EXPECT_EQ(running_vms(), std::vector<std::string>());
    if (save_state) {
        EXPECT_NE(read(slot_file("vbox_checkpoint.xml")).find("<elapsed_time>"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, Quit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithSavedState" : "PoweringOff");
                         });

// An abort is final: the task leaves a finish file rather than a temporary exit, and no VM remains
// for a later start. The job option makes it take a screenshot on the way out.
TEST_F(ClientRequests, AbortEndsTheJobWith194AndRemovesTheVm) {
    job("<enable_screenshots_on_error/>");
    guest("idle");
    EXPECT_EQ(run(once_running("abort", 1)), 1);
    EXPECT_EQ(finish_file(), "194");
    EXPECT_GE(call_index("controlvm " + vm_name() + " screenshotpng"), 0);
    expect_no_vm_left();
}

TEST_F(ClientRequests, ClientThatDiesMakesTheTaskStopItsVmAndExit) {
    job("");
    guest("idle");
    // The simulator kills itself; the task watches its process id.
    run({"--client-pid", "--die-at", "3"});
    // The simulator is gone before the task is, so the files and VM lists below are settled only
    // once the task has exited too. The result of run() is not checked, as the simulator does not
    // end normally.
    ASSERT_TRUE(wait_for_orphaned_task(40));
    EXPECT_TRUE(task_log_has("KAVRI client no longer exists - exiting"));
    // A temporary exit without a finish file means the job is not over, and the VM stays
    // registered for the next start.
    EXPECT_TRUE(exists(slot_file("kavri_temporary_exit")));
    EXPECT_FALSE(exists(slot_file("kavri_finish_called")));
    EXPECT_EQ(running_vms(), std::vector<std::string>());
    EXPECT_EQ(registered_vms(), std::vector<std::string>{vm_name()});
}

// Here the client process lives on and only its messages stop, so the task must notice the silence
// itself. The run therefore lasts more than 30 seconds.
TEST_F(ClientRequests, HeartbeatsThatStopMakeTheTaskExitAfterThirtySeconds) {
    job("");
    guest("idle");
    EXPECT_EQ(run({"--stop-heartbeats-at", "2"}), 2);
    EXPECT_EQ(temporary_exit_file(), "86400");
    EXPECT_TRUE(task_log_has("No heartbeat from client for 30 sec - exiting"));
    EXPECT_EQ(running_vms(), std::vector<std::string>());
}

TEST_F(ClientRequests, ThrottlesFollowThePreferencesFromTheFirstPassOn) {
    job("");
    guest("idle");
    EXPECT_EQ(
        run({"--cpu-usage-limit", "60", "--max-bytes-sec-down", "8192", "--on",
             "reread_app_info:cpu_usage_limit=0.5,max_bytes_sec_up=2048@log+1:new = 'running'",
             "--on", "quit@event+3:control-taken <reread_app_info/>"}),
        2);
    std::string vm = vm_name();
    int first = call_index("controlvm " + vm + " cpuexecutioncap 60");
    ASSERT_GE(first, 0);
    // The new limit of 0.5 must arrive as a cap of 1, not be cut to 0. Searching from the first
    // call on makes sure this one came later.
    int changed = call_index("controlvm " + vm + " cpuexecutioncap 1", first);
    EXPECT_GT(changed, first);
    // Network limits in KB/s: the smaller of the directions that have one.
    std::vector<std::string> limits = calls_starting("bandwidthctl " + vm + " set ");
    // Exactly two calls, one for each set of preferences, which also guards the indexing below. At
    // first only the download has a limit, 8192 / 1024 = 8 KB/s; then the upload gets 2048 / 1024
    // = 2 KB/s, the smaller of the two.
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_NE(limits[0].find("--limit 8K"), std::string::npos) << limits[0];
    EXPECT_NE(limits[1].find("--limit 2K"), std::string::npos) << limits[1];
    // Once on the first pass, once for the client's request.
    std::string log = task_log();
    size_t first_change = log.find("Preference change detected");
    ASSERT_NE(first_change, std::string::npos);
    // Starting one character further on keeps the first message from being found twice.
    EXPECT_NE(log.find("Preference change detected", first_change + 1), std::string::npos);
}

TEST_F(ClientRequests, NetworkSuspensionUnplugsAndReplugsTheVmsCable) {
    job("<enable_network/>");
    guest("idle");
    std::vector<std::string> options = once_running("suspend_network", 1);
    // The steps form a chain: the network is resumed one second after the cable was unplugged, and
    // the quit comes one second after it was plugged in again. A missing call would stop the
    // chain, so no step relies on a guessed time.
    options.insert(options.end(),
                   {"--on", "resume_network@call-end+1:controlvm setlinkstate1 off", "--on",
                    "quit@call-end+1:controlvm setlinkstate1 on"});
    EXPECT_EQ(run(options), 2);
    std::string vm = vm_name();
    int off = call_index("controlvm " + vm + " setlinkstate1 off");
    ASSERT_GE(off, 0);
    EXPECT_GT(call_index("controlvm " + vm + " setlinkstate1 on", off), off);
}

// The parameter tells whether a daily transfer limit is set.
class NetworkCounters : public Scenario, public ::testing::WithParamInterface<bool> {};

// The counters are read (every few passes in this build) only when the
// client's preferences limit the daily transfer.
TEST_P(NetworkCounters, AreReportedOnlyWithADailyLimit) {
    bool limited = GetParam();
    job("<enable_network/>");
    guest("idle", {{"BURN", "1"}});
    task_env("HC_TEST_NETWORK_PASSES", "3");
    task_env("HC_TEST_STATUS_PERIOD", "5");
    std::vector<std::string> options = once_running("quit", 9);
    if (limited) options.insert(options.end(), {"--daily-xfer-limit-mb", "100"});
    EXPECT_EQ(run(options), 2);

    double sent = 0, received = 0;
    for (const Event& e : statuses()) {
        // Not every status needs to carry the counters: a missing field counts as 0, and the
        // maximum keeps the highest value reported during the run.
        sent = std::max(sent, field(e.details, "bytes_sent", 0));
        received = std::max(received, field(e.details, "bytes_received", 0));
    }
    EXPECT_EQ(sent > 0, limited);
    EXPECT_EQ(received > 0, limited);
    // Without a limit the counters must not even be asked for, so no debugvm call may appear; with
    // one there must be at least one.
    EXPECT_EQ(calls_starting("debugvm").empty(), !limited);
    EXPECT_EQ(task_log_has("Status Report: Network Bytes Received (Total): '"), limited);
}

INSTANTIATE_TEST_SUITE_P(E2e, NetworkCounters, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DailyLimit" : "NoLimit");
                         });

}  // namespace
}  // namespace e2e
