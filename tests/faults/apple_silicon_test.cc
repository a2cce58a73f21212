// A Mac with Apple silicon, whose VirtualBox runs ARM machines only, and an
// Intel Mac: the ARM job with the floppy mailbox asked for runs there to its
// end (also killed after a checkpoint and started again), a job the host
// cannot run ends at once with VirtualBox's code for it and nothing made,
// and a Mac's hypervisor that fails to start gets advice about the Mac, not
// about VT-x and BIOS settings it does not have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

const char kArmJob[] = "<os_name>Ubuntu24_LTS_arm64</os_name><enable_floppyio/>";
const char kX86Job[] = "<os_name>Ubuntu_64</os_name><enable_floppyio/>";

struct SiliconCase {
    const char* name;
    const char* faults;  // the host first
    const char* job;     // elements added to the campaign's job
    const char* ending;
    int vms_created;
    std::vector<std::string> evidence;  // task-log lines
    std::vector<std::string> absent;    // texts the task log must not hold
};

void PrintTo(const SiliconCase& c, std::ostream* os) {
    *os << c.name;
}

class AppleSilicon : public Campaign, public ::testing::WithParamInterface<SiliconCase> {
  protected:
    // VirtualBox refused nothing it was sent.
    void expect_nothing_refused() const {
        std::string trace = read(slot_file("vbox_trace.txt"));
        EXPECT_EQ(trace.find("0x80bb0012"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED"), std::string::npos) << trace;
    }
};

TEST_P(AppleSilicon, TheHostRunsWhatItCanAndEndsTheRestAtOnce) {
    const SiliconCase& c = GetParam();
    worker_job(4, 0, c.job);
    faults(c.faults);
    run_once();
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().back()), c.ending);
    EXPECT_EQ(count_calls("createvm"), c.vms_created);
    if (c.vms_created == 0) {
        EXPECT_EQ(count_calls("registervm"), 0);
    }
    expect_nothing_refused();
    for (const std::string& line : c.evidence) {
        EXPECT_TRUE(task_log_has(line)) << line;
    }
    for (const std::string& text : c.absent) {
        EXPECT_FALSE(task_log_has(text)) << text << "\n" << task_log();
    }
    expect_no_crash();
    expect_nothing_left();
}

const char kNotHere[] = " cannot run here.";

const SiliconCase kSiliconCases[] = {
    {"arm_job_runs",
     "host darwin.arm64\n",
     kArmJob,
     "finish 0",
     1,
     {"Detected: VirtualBox platform darwin.arm64 (ARM VMs)",
      "The floppy mailbox is off: ARM VMs have no floppy controller.",
      "Creating new snapshot for VM."},
     {kNotHere}},
    {"x86_job_on_apple_silicon",
     "host darwin.arm64\n",
     kX86Job,
     "finish -2135228398",
     0,
     {"ERROR: The job needs an x86 VM (Ubuntu_64) but VirtualBox on this host runs ARM VMs only;"},
     {"Create VM."}},
    {"arm_job_on_intel_mac",
     "host darwin.amd64\n",
     kArmJob,
     "finish -2135228398",
     0,
     {"ERROR: The job needs an ARM VM (Ubuntu24_LTS_arm64) but VirtualBox on this host runs x86 "
      "VMs only;"},
     {"Create VM."}},
    // The Mac's own hypervisor cannot start: VirtualBox on Apple silicon
    // has no VT-x and the Mac no BIOS.
    {"nem_init_failed",
     "host darwin.arm64\npowerup-fail VERR_NEM_INIT_FAILED\n",
     kArmJob,
     "finish -148",
     1,
     {"VirtualBox could not start the Mac's own hypervisor (NEM)",
      "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED", "Power up failed (vrc=VERR_NEM_INIT_FAILED, "},
     {"BIOS", "VT-x"}},
    // The same failure of VT-x on an Intel Mac gets the advice about it.
    {"vtx_disabled_on_intel_mac",
     "host darwin.amd64\npowerup-fail VERR_VMX_MSR_ALL_VMX_DISABLED\n",
     kX86Job,
     "finish -148",
     1,
     {"Please enable this feature in your computer's BIOS.",
      "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED",
      "Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, "},
     {"NEM"}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, AppleSilicon, ::testing::ValuesIn(kSiliconCases),
                         [](const ::testing::TestParamInfo<SiliconCase>& info) {
                             return std::string(info.param.name);
                         });

// The ARM job killed right after a checkpoint with CPU time: the next start
// restores the snapshot of the ARM machine and the job finishes. The loop
// measures the VM's CPU time every ten passes, hence the long work.
TEST_F(AppleSilicon, ArmJobKilledAfterACheckpointFinishesOnTheNextStart) {
    worker_job(20, 0, kArmJob);
    faults("host darwin.arm64\n");
    ASSERT_TRUE(run_and_kill({Moment::kCheckpointWithCpu, ""}));
    run_until_finished();
    EXPECT_EQ(final_status(), "0");
    EXPECT_GE(count_calls("snapshot restorecurrent"), 1);
    expect_nothing_refused();
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

}  // namespace
}  // namespace faults
