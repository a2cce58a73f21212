// Nothing outlives the task: a VM process that stays after its VM stopped,
// a VM that ignores its power-off, VirtualBox refusing to remove the VM, a
// VM that does not come online in time, quit and abort while the VM is
// made or comes online, a finish of the guest running out of memory, and a
// job whose time is used up. Every start ends with the VM process it
// launched gone, and every finish with nothing of the job registered.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "campaign.h"
#include "support/proc_util.h"

namespace faults {
namespace {

struct LeftoverCase {
    const char* name;
    // A guest of the end-to-end suite with its settings, in a job of its
    // own; null: the campaign's worker, which completes after a few seconds.
    const char* guest;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string faults;
    std::vector<std::string> options;
    // How the first start ends; a temporary exit is followed by starts
    // without the fault until the job finishes with 0.
    const char* ending;
    // VirtualBox refused to remove the VM: it stays registered.
    bool keeps_vm;
    std::vector<std::string> evidence;  // task-log lines
    // How many calls over the whole scenario match each pattern.
    std::vector<std::pair<std::string, int>> counts;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
    *os << c.name;
}

class Leftovers : public Campaign, public ::testing::WithParamInterface<LeftoverCase> {
  protected:
    // The VM processes the task reported starting are gone: the task saw to
    // it before it ended, with no grace after.
    void expect_vm_processes_gone() const {
        const std::string marker = "Successfully started VM. (PID = '";
        std::string log = task_log();
        for (size_t at = log.find(marker); at != std::string::npos;
             at = log.find(marker, at + 1)) {
            int pid = atoi(log.c_str() + at + marker.size());
            EXPECT_FALSE(process_exists(pid)) << "the VM process " << pid << " outlived the task";
        }
    }
};

TEST_P(Leftovers, NothingOutlivesTheTask) {
    const LeftoverCase& c = GetParam();
    if (c.guest) {
        job("");
        std::map<std::string, std::string> settings(c.settings.begin(), c.settings.end());
        guest(c.guest, settings);
    } else {
        worker_job(4);
    }
    faults(c.faults);
    // A VM that does not go away is given up after three seconds.
    set_task_env("HC_TEST_STOP_WAIT", "3");
    run_once(c.options);
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), c.ending);
    expect_vm_processes_gone();
    if (std::string(c.ending).compare(0, 9, "temporary") == 0) {
        faults("");
        run_until_finished(2);
        EXPECT_EQ(final_status(), "0");
        expect_vm_processes_gone();
    }
    for (const std::string& line : c.evidence) {
        EXPECT_TRUE(task_log_has(line)) << "no task log line: " << line;
    }
    for (const auto& count : c.counts) {
        EXPECT_EQ(count_calls(count.first), count.second) << count.first;
    }
    expect_no_crash();
    expect_nothing_left(c.keeps_vm);
    if (c.keeps_vm) expect_no_process_left();
}

// A step of the VM's creation that takes eight seconds, for a request to
// arrive during it.
const char kSlowCreation[] = "fail 1 modifyvm * --cpus -> hang 8\n";
// A VM that takes half a minute to power up (the online wait is 20 s).
const char kSlowPowerUp[] = "powerup-delay 30\n";

const LeftoverCase kLeftoverCases[] = {
    // The VM stopped, its process stays and holds the session: it is
    // killed after the wait, and the VM is then removed.
    {"vm_process_stays_after_the_power_off", nullptr, {}, "linger 600\n", {}, "finish 0", false,
     {"VM Completion File Detected.", "VM did not power off when requested.",
      "VM was successfully terminated."},
     {{"unregistervm", 1}}},
    {"vm_process_stays_after_the_guest_stops", "exit", {{"RUN_FOR", "2"}}, "linger 600\n", {},
     "finish 0", false,
     {"Virtual machine exited.", "VM did not power off when requested.",
      "VM was successfully terminated."},
     {{"unregistervm", 1}}},
    {"vm_ignores_its_power_off", nullptr, {}, "fail * controlvm * poweroff -> ignore\n", {},
     "finish 0", false,
     {"VM did not power off when requested.", "VM was successfully terminated."},
     {{"unregistervm", 1}}},
    // VirtualBox refuses to remove the VM: said in the task log with its
    // output; the VM process is gone all the same.
    {"unregister_refused", nullptr, {}, "fail * unregistervm -> code 0x80004005\n", {},
     "finish 0", true, {"Error in delete VM for VM: -2147467259"}, {}},
    // The guest runs out of memory: the finish removes the VM too.
    {"guest_out_of_memory", "idle", {{"SAY", "EXIT_OUT_OF_MEMORY"}, {"SAY_AFTER", "2"}}, "", {},
     "finish 205", false, {"ERROR: VM reports there is not enough memory to finish the task."},
     {{"unregistervm", 1}}},
    // A VM that is not online in time is powered off before the task goes.
    {"vm_not_online_in_time", nullptr, {}, "powerup-delay 60\n", {}, "temporary 86400", false,
     {"NOTE: VM failed to enter an online state within the timeout period."},
     {{"startvm", 2}, {"controlvm poweroff", 2}}},
    // The client is obeyed while the VM is made and while it comes online.
    {"quit_while_the_vm_is_made", nullptr, {}, kSlowCreation,
     {"--on", "quit@call-start:modifyvm --cpus"},
     "temporary 86400", false, {"VM creation did not complete, creating it again."},
     {{"createvm", 2}, {"startvm", 1}}},
    {"abort_while_the_vm_is_made", nullptr, {}, kSlowCreation,
     {"--on", "abort@call-start:modifyvm --cpus"}, "finish 194",
     false, {}, {{"createvm", 1}, {"startvm", 0}}},
    {"quit_while_the_vm_comes_online", nullptr, {}, kSlowPowerUp,
     {"--on", "quit@log:Reporting VM Process ID to KAVRI."},
     "temporary 86400", false, {}, {{"startvm", 2}, {"controlvm poweroff", 2}}},
    {"abort_while_the_vm_comes_online", nullptr, {}, kSlowPowerUp,
     {"--on", "abort@log:Reporting VM Process ID to KAVRI."},
     "finish 194", false, {}, {{"startvm", 1}, {"controlvm poweroff", 1}}},
};

INSTANTIATE_TEST_SUITE_P(Endings, Leftovers, ::testing::ValuesIn(kLeftoverCases),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) {
                             return std::string(info.param.name);
                         });

using TimeUsedUp = Campaign;

// A task killed while its VM runs leaves the VM running; the next start
// finds the job's time used up: it removes that VM and exits with 197.
TEST_F(TimeUsedUp, RemovesTheVmLeftRunning) {
    worker_job(60);
    ASSERT_TRUE(run_and_kill({Moment::kLog, "Preference change detected"}));
    ASSERT_FALSE(running_vms().empty());
    checkpoint_record(2 * kJobDuration, 5);
    run_once();
    bool exited_197 = false;
    for (const e2e::Event& e : runs().back().events) {
        exited_197 = exited_197 || (e.kind == "task-exit" &&
                                    e.details.find("status=197") != std::string::npos);
    }
    EXPECT_TRUE(exited_197);
    EXPECT_TRUE(task_log_has("NOTE: The job has used up its time"));
    EXPECT_EQ(count_calls("startvm"), 1);
    expect_no_crash();
    expect_nothing_left();
}

}  // namespace
}  // namespace faults
