// A VirtualBox updated (or a save cut short) between two starts of a job:
// the saved state it cannot load is discarded and the VM boots from its
// disk, and the job goes on to its completion with the time it had.
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

struct UpdateCase {
    const char* name;
    const char* elements;  // beside the checkpointed job's own
    const char* first_faults;
    const char* second_faults;
    const char* logged;       // VirtualBox's words
    const char* also_logged;  // another line of the task log, or ""
    const char* went_on;      // how the guest's completion message ends
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

const char kCheckpointedJob[] =
    "<enable_shared_directory/>"
    "<job_duration>60</job_duration>"
    "<minimum_checkpoint_interval>2</minimum_checkpoint_interval>"
    "<completion_trigger_file>done</completion_trigger_file>";

class VirtualBoxUpdate : public Scenario, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(VirtualBoxUpdate, DiscardsTheStateItCannotLoadAndTheJobGoesOn) {
    const UpdateCase& c = GetParam();
    job(std::string(kCheckpointedJob) + c.elements);
    // The second start runs long enough for the task to report its time.
    guest("checkpointed", {{"RESUMED_RUN_FOR", "5"}, {"REBOOTED_RUN_FOR", "5"}});
    faults(c.first_faults);
    // A few checkpoints in, each with its CPU time.
    EXPECT_EQ(run({"--checkpoint-period", "3", "--on", "quit@log#3:Checkpoint completed."}), 2);
    ASSERT_NE(read(slot_file("vbox_checkpoint.xml")).find("<elapsed_time>"), std::string::npos);

    faults(c.second_faults);
    EXPECT_EQ(run(), 0);
    std::string vm = vm_name();
    EXPECT_TRUE(task_log_has(c.logged)) << c.logged;
    EXPECT_TRUE(task_log_has(c.also_logged)) << c.also_logged;
    EXPECT_TRUE(task_log_has("Discarded the saved state: the VM boots from its disk."));
    EXPECT_EQ(calls_starting("discardstate " + vm, true).size(), 1u);

    std::string finish = finish_file();
    const std::string prefix = "0 \"went on from count ";
    ASSERT_EQ(finish.compare(0, prefix.size(), prefix), 0) << finish;
    EXPECT_GE(atoi(finish.c_str() + prefix.size()), 2);
    EXPECT_NE(finish.find(c.went_on), std::string::npos) << finish;

    // The second start goes on with the checkpoint's elapsed and CPU time
    // (the simulator's event log holds its second run only).
    std::optional<Event> resumed;
    for (const Event& e : statuses()) {
        if (!resumed && field(e.details, "fraction_done") > 0) resumed = e;
    }
    ASSERT_TRUE(resumed);
    EXPECT_GT(field(resumed->details, "checkpoint_cpu_time"), 0);
    EXPECT_GE(field(resumed->details, "fraction_done") * 60, 6);
    expect_no_vm_left();
}

const UpdateCase kUpdateCases[] = {
    // The job's VM saved at the quit; VirtualBox 7.1.12 on Intel loads no
    // state of an earlier version.
    {"SavedStateOfAnEarlierVersion", "<enable_vm_savestate_usage/>",
     "version 7.1.10r169112\n", "version 7.1.12r169651\n",
     "VirtualBox cannot load the VM's saved state: Failed to load unit 'cpum' "
     "(VERR_CPUM_INVALID_XCR0)",
     "", "after a fresh boot"},
    // Powered off at the quit: the next start restores the checkpoint's
    // snapshot, whose state the updated VirtualBox cannot load either (its
    // pack not updated with it). The snapshot's disk boots without it.
    {"SnapshotStateOfAnEarlierVersion", "", "version 7.0.14r161095\n",
     "version 7.0.16r162802\nextpack-version 7.0.14r161095\n",
     "VirtualBox cannot load the VM's saved state: Failed to load unit 'lsilogicscsi' "
     "(VERR_SSM_LOADED_TOO_LITTLE)",
     "Extension pack 'Oracle VM VirtualBox Extension Pack' is version 7.0.14, VirtualBox is "
     "version 7.0.16",
     "after a fresh boot"},
    // A save cut short: showvminfo refuses the VM, which comes back without
    // the state, from its last snapshot.
    {"SaveCutShort", "<enable_vm_savestate_usage/>", "cut-saves\n", "",
     "VirtualBox cannot load the VM's saved state: The saved state file '",
     "(VERR_SSM_INTEGRITY_FOOTER). Delete the saved state and try again", "after snapshot"},
};

INSTANTIATE_TEST_SUITE_P(E2e, VirtualBoxUpdate, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
