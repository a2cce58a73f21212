// VirtualBox updated (with or without its extension pack) between two starts
// of a job, or a save cut short: the saved state or the snapshot's state it
// cannot load is discarded, once per start, and the job goes on from its
// disk; a start that still fails ends as any failed start does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

struct UpdateCase {
    const char* name;
    const char* more_elements;
    // The stand-in's faults file for the first start, and for the later ones.
    const char* faults;
    const char* later_faults;
    // How the first start ends: killed after a checkpoint, or asked to quit.
    bool killed;
    const char* final_status;
    const char* logged;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

const char kSavedState[] = "<enable_vm_savestate_usage/>";
const char kCpum[] = "version 7.1.12r169651\n";
const char kStillFailing[] =
    "version 7.1.12r169651\n"
    "fail * startvm -> text VBoxManage: error: Failed to load unit 'cpum' "
    "(VERR_CPUM_INVALID_XCR0)\\nVBoxManage: error: Details: code E_FAIL (0x80004005), component "
    "ConsoleWrap, interface IConsole\\n\n";

class VirtualBoxUpdate : public Campaign, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(VirtualBoxUpdate, StateThatDoesNotLoadIsDiscardedOnce) {
    const UpdateCase& c = GetParam();
    // A kill waits for the CPU time of the checkpoint, first measured at 10 s.
    worker_job(c.killed ? 16 : 8, 0, c.more_elements);
    faults(c.faults);
    if (c.killed) {
        ASSERT_TRUE(run_and_kill({Moment::kCheckpointWithCpu, ""}));
    } else {
        run_once(e2e::once_running("quit", 1));
        ASSERT_FALSE(runs().empty());
        EXPECT_EQ(ending(runs().back()), "temporary 86400");
    }
    faults(c.later_faults);
    run_until_finished(2);

    EXPECT_EQ(final_status(), c.final_status);
    EXPECT_TRUE(task_log_has(c.logged)) << c.logged;
    // One discard, and no more than one start after it.
    EXPECT_EQ(count_calls("discardstate"), 1);
    EXPECT_LE(count_calls("startvm"), static_cast<int>(runs().size()) + 1);
    if (std::string(c.final_status) == "0") {
        EXPECT_TRUE(task_log_has("Discarded the saved state: the VM boots from its disk."));
        expect_elapsed_never_backwards();
    }
    expect_no_crash();
    expect_nothing_left();
}

const UpdateCase kUpdateCases[] = {
    {"saved_state_of_an_earlier_version", kSavedState, "version 7.1.10r169112\n", kCpum, false,
     "0", "Failed to load unit 'cpum' (VERR_CPUM_INVALID_XCR0)"},
    // On Apple silicon the interrupt controller's state changed in 7.2.
    {"apple_silicon_7_1_to_7_2",
     "<os_name>Ubuntu24_LTS_arm64</os_name><enable_vm_savestate_usage/>",
     "host darwin.arm64\nversion 7.1.6r167084\n", "host darwin.arm64\nversion 7.2.4r170995\n",
     false, "0", "Failed to load unit 'gic' (VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION)"},
    {"snapshot_state_with_the_pack_left_behind", "", "version 7.0.14r161095\n",
     "version 7.0.16r162802\nextpack-version 7.0.14r161095\n", true, "0",
     "Extension pack 'Oracle VM VirtualBox Extension Pack' is version 7.0.14, VirtualBox is "
     "version 7.0.16"},
    {"save_cut_short", kSavedState, "cut-saves\n", "", false, "0",
     "(VERR_SSM_INTEGRITY_FOOTER). Delete the saved state and try again"},
    // The start still fails without the state: the failed start's ending.
    {"start_still_failing", kSavedState, "version 7.1.10r169112\n", kStillFailing, false,
     "-2147467259", "Could not start"},
};

INSTANTIATE_TEST_SUITE_P(Updates, VirtualBoxUpdate, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
