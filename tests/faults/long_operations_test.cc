// VirtualBox taking its time and acting on its own: a save that outlasts
// the task's limit for it, the task killed while VirtualBox saves the VM,
// and a VM saved from outside the task (a host shutdown, the volunteer in
// VirtualBox's window). In each the saved state is kept and the next start
// resumes the guest where it was; the job is never reported done before its
// guest says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

struct LongCase {
    const char* name;
    // The stand-in's faults file for the first start, and for the later ones.
    const char* faults;
    const char* later_faults;
    std::vector<std::string> options;
    // When given, the task is killed at this moment of the first start.
    Moment kill;
    // How the first start ends when the task is not killed.
    const char* ending;
    // A line the task log must hold.
    const char* evidence;
};

void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name;
}

const char kSavedState[] = "<enable_vm_savestate_usage/>";

class LongOperation : public Campaign, public ::testing::WithParamInterface<LongCase> {};

TEST_P(LongOperation, SavedStateIsKeptAndResumed) {
    const LongCase& c = GetParam();
    worker_job(10, 0, kSavedState);
    // The save outlasts the task's call for it, the restore the start's.
    set_task_env("HC_TEST_STOP_CALL", "1");
    set_task_env("HC_TEST_RESUME_CALL", "1");
    faults(c.faults);
    if (!c.kill.text.empty()) {
        ASSERT_TRUE(run_and_kill(c.kill, c.options));
    } else {
        run_once(c.options);
        ASSERT_FALSE(runs().empty());
        EXPECT_EQ(ending(runs().back()), c.ending);
        // The VM stays, with its saved state.
        EXPECT_NE(vbox_manage_output({"showvminfo", vm_name(), "--machinereadable"})
                      .find("VMState=\"saved\""),
                  std::string::npos);
    }
    EXPECT_FALSE(task_log_has("VM did not stop when requested."));
    faults(c.later_faults);
    run_until_finished(2);

    EXPECT_EQ(final_status(), "0");
    // The guest said so, after it went on from its saved state.
    EXPECT_TRUE(task_log_has("VM Completion File Detected."));
    EXPECT_FALSE(task_log_has("Virtual machine exited."));
    EXPECT_TRUE(task_log_has("guest booted (resume: saved")) << "the saved state was lost";
    EXPECT_TRUE(task_log_has(c.evidence)) << c.evidence;
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

const LongCase kLongCases[] = {
    {"save_longer_than_its_limit",
     "save-time 4\nrestore-time 3\n",
     "restore-time 3\n",
     e2e::once_running("quit", 1),
     {Moment::kEvent, ""},
     "temporary 86400",
     "Error in stop VM for VM: -182"},
    {"killed_during_savestate",
     "save-time 8\n",
     "",
     e2e::once_running("quit", 1),
     {Moment::kLog, "Stopping VM.", 1, 0.5},
     "",
     "VM is 'saving': waiting for VirtualBox to finish with it."},
    {"saved_from_outside",
     "outside 4 savestate\nsave-time 2\n",
     "",
     {},
     {Moment::kEvent, ""},
     "temporary 300",
     "NOTE: The VM was saved from outside the task; it resumes at the next start."},
};

INSTANTIATE_TEST_SUITE_P(SavedState, LongOperation, ::testing::ValuesIn(kLongCases),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
