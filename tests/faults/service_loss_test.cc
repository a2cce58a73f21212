// VirtualBox's service (VBoxSVC) dies while the job runs, early (before any
// checkpoint holds CPU time) or late: the VM process ends with it and
// VBoxManage reaches nothing for a few seconds. The start ends in a
// temporary exit, never as a finished job, and the next starts take the job
// to its completion file with its elapsed time never going back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign.h"

namespace faults {
namespace {

struct LossCase {
    const char* name;
    const char* faults;
    int work;  // seconds the guest works
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceLoss : public Campaign, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ServiceLoss, EndsInATemporaryExitAndTheJobThenCompletes) {
    const LossCase& c = GetParam();
    worker_job(c.work, 0);
    faults(c.faults);
    run_once();
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().front()), "temporary 300");
    EXPECT_TRUE(task_log_has("VirtualBox's service (VBoxSVC) became unavailable; the VM process "
                             "ends."));
    EXPECT_FALSE(task_log_has("Virtual machine exited."));
    run_until_finished(3);
    EXPECT_EQ(final_status(), "0");
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

const LossCase kLossCases[] = {
    // Down for longer than the next start takes to come: its first calls
    // wait for the service.
    {"dies_early", "vboxsvc-dies 3 6\n", 8},
    {"dies_after_checkpoints", "vboxsvc-dies 14 3\n", 20},
};

INSTANTIATE_TEST_SUITE_P(Faults, ServiceLoss, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
