// The task killed with SIGKILL at moments of start-up, monitoring,
// checkpointing and clean-up, then started again the way the client does:
// the job still ends with its status, its elapsed time never goes back, and
// it leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

struct KillCase {
    const char* name;
    Moment moment;
    const char* faults;  // the stand-in's faults file for the killed start
    std::vector<std::string> options;
    // A second kill, in the first start after the first one.
    Moment again = {Moment::kEvent, ""};
    // Seconds the guest works. The loop measures the VM's CPU time every
    // ten passes, and only a checkpoint with CPU time is restored.
    int work = 6;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class Kill : public Campaign, public ::testing::WithParamInterface<KillCase> {};

TEST_P(Kill, JobStillFinishesClean) {
    const KillCase& c = GetParam();
    worker_job(c.work, 0);
    if (*c.faults) faults(c.faults);
    ASSERT_TRUE(run_and_kill(c.moment, c.options));
    faults("");
    if (!c.again.text.empty()) {
        ASSERT_TRUE(run_and_kill(c.again));
    }
    run_until_finished(3);

    EXPECT_EQ(final_status(), "0");
    EXPECT_TRUE(task_log_has("Guest Log: guest booted")) << "the guest never ran";
    // Each start creates the VM at most once.
    EXPECT_LE(count_calls("createvm"), static_cast<int>(runs().size()));
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

const KillCase kKillCases[] = {
    // Start-up.
    {"at_exec", {Moment::kEvent, "task-start"}, "", {}},
    {"after_version", {Moment::kCall, "--version"}, "", {}},
    {"after_hostinfo", {Moment::kCall, "list hostinfo"}, "", {}},
    {"after_registration_check", {Moment::kCall, "showvminfo"}, "", {}},
    {"after_createvm", {Moment::kCall, "createvm"}, "", {}},
    {"after_memory_set", {Moment::kCall, "modifyvm --memory"}, "", {}},
    {"after_storage_controller", {Moment::kCall, "storagectl"}, "", {}},
    {"after_disk_attached", {Moment::kCall, "storageattach hdd"}, "", {}},
    {"after_shared_folder", {Moment::kCall, "sharedfolder add"}, "", {}},
    {"during_startvm",
     {Moment::kLog, "Starting VM using VBoxManage interface", 1, 0.5},
     "fail 1 startvm -> hang 2\n",
     {}},
    {"after_startvm", {Moment::kCall, "startvm"}, "", {}},
    {"vm_started", {Moment::kLog, "Successfully started VM"}, "", {}},
    // Monitoring.
    {"monitoring", {Moment::kLog, "Preference change detected", 1, 1}, "", {}},
    {"while_suspended",
     {Moment::kLog, "new = 'paused'", 1, 0.5},
     "",
     {"--on", "suspend@log+0.5:new = 'running'", "--on",
      "resume@event+5:control-taken <suspend/>"}},
    // Checkpoints.
    {"during_snapshot",
     {Moment::kLog, "Creating new snapshot for VM.", 1, 0.5},
     "fail 1 snapshot * take -> hang 2\n",
     {}},
    {"after_snapshot", {Moment::kCall, "snapshot take"}, "", {}},
    {"after_stale_snapshot_deleted", {Moment::kCall, "snapshot delete"}, "", {}},
    {"after_snapshot_then_after_restore",
     {Moment::kCheckpointWithCpu, ""},
     "",
     {},
     {Moment::kCall, "snapshot restorecurrent"},
     20},
    // Clean-up.
    {"after_final_poweroff", {Moment::kCall, "controlvm poweroff"}, "", {}},
    {"before_unregister", {Moment::kLog, "Removing network bandwidth throttle group"}, "", {}},
    {"after_unregister", {Moment::kCall, "unregistervm"}, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Moments, Kill, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
