// VirtualBox's service (VBoxSVC) dies while the job runs, early (before any
// checkpoint holds CPU time) or right after two checkpoints: the VM process ends with it and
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
    const char* faults;  // the stand-in's faults file at the start
    int work;            // seconds the guest works
    // When not 0, the service dies right after this many checkpoints.
    int checkpoints_first;
};

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

const char kCheckpointDone[] = "Checkpoint completed.";
const char kServiceLost[] =
    "VirtualBox's service (VBoxSVC) became unavailable; the VM process ends.";

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceLoss : public Campaign, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ServiceLoss, EndsInATemporaryExitAndTheJobThenCompletes) {
    const LossCase& c = GetParam();
    worker_job(c.work, 0);
    faults(c.faults);
    if (c.checkpoints_first == 0) {
        run_once();
    } else {
        run_with({}, [&] {
            if (occurrences(read(slot_file("stderr.txt")), kCheckpointDone) < c.checkpoints_first) {
                return false;
            }
            // Written while the VM runs, the service dies at once.
            faults("vboxsvc-dies 0 3\n");
            return true;
        });
    }
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().front()), "temporary 300");
    EXPECT_TRUE(task_log_has(kServiceLost));
    if (c.checkpoints_first > 0) {
        std::string log = read(slot_file("stderr.txt"));
        EXPECT_GE(occurrences(log.substr(0, log.find(kServiceLost)), kCheckpointDone),
                  c.checkpoints_first)
            << "the service died before the checkpoints";
        EXPECT_GT(runs().front().checkpoint_elapsed, 0);
    }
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
    {"dies_early", "vboxsvc-dies 3 6\n", 8, 0},
    {"dies_after_checkpoints", "", 20, 2},
};

INSTANTIATE_TEST_SUITE_P(Faults, ServiceLoss, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
