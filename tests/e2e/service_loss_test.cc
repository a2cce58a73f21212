// VirtualBox's service (VBoxSVC) dies under a running job: the VM process
// ends with it and VBoxManage answers nothing for a few seconds. The job was
// interrupted, not done: a temporary exit, then the next start goes on from
// the last checkpoint (from the beginning when there is none) to the
// guest's completion file.
#include <string.h>

#include <string>

#include "scenario.h"

namespace e2e {
namespace {

const char kReason[] = "300 \"VirtualBox's service (VBoxSVC) became unavailable.";

class ServiceLoss : public Scenario {
  protected:
    // The first start ended in the temporary exit, neither as a VM that
    // stopped nor as one that crashed.
    void expect_temporary_exit_for_the_service() const {
        std::string exit_file = temporary_exit_file();
        EXPECT_EQ(exit_file.compare(0, strlen(kReason), kReason), 0) << exit_file;
        EXPECT_FALSE(task_log_has("Virtual machine exited."));
        EXPECT_FALSE(task_log_has("VM Premature Shutdown Detected."));
    }
};

TEST_F(ServiceLoss, WithoutACheckpointTheJobStartsAgainAndCompletes) {
    job("<enable_shared_directory/><completion_trigger_file>done</completion_trigger_file>");
    guest("finish", {{"RUN_FOR", "8"}});
    // Still down when the task starts again: its calls wait for the service.
    faults("vboxsvc-dies 2 3\n");
    EXPECT_EQ(run({"--max-runs", "2"}), 0);
    expect_temporary_exit_for_the_service();
    EXPECT_TRUE(task_log_has(
        "VirtualBox's service (VBoxSVC) became unavailable; the VM process ends."));
    EXPECT_EQ(events("task-start").size(), 2u);
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("VM Completion File Detected."));
    EXPECT_EQ(calls_starting("snapshot " + vm_name() + " restorecurrent").size(), 0u);
    expect_no_vm_left();
}

TEST_F(ServiceLoss, AfterACheckpointTheJobGoesOnFromItsSnapshot) {
    job("<enable_shared_directory/><minimum_checkpoint_interval>3</minimum_checkpoint_interval>"
        "<completion_trigger_file>done</completion_trigger_file>");
    guest("checkpointed", {{"RESUMED_RUN_FOR", "2"}});
    // The service dies once a checkpoint holds CPU time (the next start
    // restores only such a one).
    bool killed = false;
    EXPECT_EQ(run({"--checkpoint-period", "3", "--max-runs", "2"}, {},
                  [&] {
                      if (killed) return;
                      for (const Event& e : statuses()) {
                          if (field(e.details, "checkpoint_cpu_time") > 0) killed = true;
                      }
                      if (killed) faults("vboxsvc-dies 0 3\n");
                  }),
              0);
    ASSERT_TRUE(killed);
    expect_temporary_exit_for_the_service();
    EXPECT_EQ(calls_starting("snapshot " + vm_name() + " restorecurrent", true).size(), 1u);
    std::string finish = finish_file();
    EXPECT_NE(finish.find("after snapshot\" notice"), std::string::npos) << finish;
    expect_no_vm_left();
}

}  // namespace
}  // namespace e2e
