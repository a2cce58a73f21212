// Checkpoints: snapshots at the checkpoint interval (after the random offset
// of the first), the record that carries the job's elapsed and CPU time
// into the next start, the restore of the last snapshot after a restart,
// and a snapshot that fails.
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

using Checkpoints = Scenario;

const char kCheckpointedJob[] =
    "<enable_shared_directory/>"
    "<job_duration>60</job_duration>"
    "<minimum_checkpoint_interval>3</minimum_checkpoint_interval>"
    "<completion_trigger_file>done</completion_trigger_file>";

TEST_F(Checkpoints, RestartRestoresTheLastSnapshotAndGoesOnWithElapsedAndCpuTime) {
    job(kCheckpointedJob);
    guest("checkpointed", {{"RESUMED_RUN_FOR", "4"}});
    // Quit after four checkpoints (12 s of work); the simulator starts the
    // task again.
    EXPECT_EQ(run({"--checkpoint-period", "3", "--on", "quit@log#4:Checkpoint completed.",
                   "--max-runs", "2"}),
              0);
    std::string vm = vm_name();

    std::vector<Event> starts = events("task-start");
    ASSERT_EQ(starts.size(), 2u);
    double restart = starts[1].time;

    // The first run took snapshots, keeping only the newest.
    EXPECT_GE(calls_starting("snapshot " + vm + " take", true).size(), 2u);
    EXPECT_TRUE(task_log_has("Deleting stale snapshot."));
    // The second start restored it before starting the VM.
    int restore = call_index("snapshot " + vm + " restorecurrent");
    ASSERT_GE(restore, 0);
    std::vector<std::string> all = calls();
    int second_start = -1;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].compare(0, 8, "startvm ") == 0) second_start = static_cast<int>(i);
    }
    EXPECT_GT(second_start, restore);

    // The guest went on from the count its snapshot kept.
    std::string finish = finish_file();
    const std::string prefix = "0 \"went on from count ";
    ASSERT_EQ(finish.compare(0, prefix.size(), prefix), 0) << finish;
    EXPECT_GE(atoi(finish.c_str() + prefix.size()), 3);
    EXPECT_NE(finish.find("after snapshot\" notice"), std::string::npos) << finish;

    // The restarted task reports the elapsed (fraction done x 60 s) and CPU
    // time of the last checkpoint, not zero.
    std::optional<Event> first_run_last, second_run_first;
    for (const Event& e : statuses()) {
        if (e.time < restart) {
            first_run_last = e;
        } else if (!second_run_first && field(e.details, "fraction_done") > 0) {
            second_run_first = e;
        }
    }
    ASSERT_TRUE(first_run_last && second_run_first);
    // Its very first status already carries the progress reached.
    for (const Event& e : statuses()) {
        if (e.time < restart) continue;
        EXPECT_GE(field(e.details, "fraction_done") * 60, 9) << e.details;
        break;
    }
    double checkpoint_cpu = field(second_run_first->details, "checkpoint_cpu_time");
    EXPECT_GT(checkpoint_cpu, 0);
    EXPECT_GE(field(second_run_first->details, "current_cpu_time"), checkpoint_cpu);
    EXPECT_GE(field(second_run_first->details, "fraction_done") * 60, 9);
    EXPECT_LE(field(second_run_first->details, "fraction_done"),
              field(first_run_last->details, "fraction_done") + 0.05);
    // Each run's VBox.log is copied once: the restart does not repeat the
    // first run's guest lines.
    std::string log = task_log();
    const std::string first_boot = "Guest Log: guest booted (resume: none";
    size_t boots = 0;
    for (size_t at = log.find(first_boot); at != std::string::npos;
         at = log.find(first_boot, at + 1)) {
        ++boots;
    }
    EXPECT_EQ(boots, 1u) << log;
    expect_no_vm_left();
}

struct OffsetCase {
    const char* name;
    const char* random;  // the test build's fixed random number
    const char* log_line;
    bool snapshots_before_quit;
};
void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckpointOffset : public Scenario, public ::testing::WithParamInterface<OffsetCase> {};

// The first checkpoint waits the interval plus a random share of 600 s.
TEST_P(CheckpointOffset, DelaysTheFirstSnapshot) {
    job("<minimum_checkpoint_interval>2</minimum_checkpoint_interval>");
    guest("idle");
    task_env("HC_TEST_RANDOM", GetParam().random);
    // Six seconds of work: past the interval, short of the interval and the
    // offset.
    std::vector<std::string> options = once_running("quit", 6);
    options.insert(options.end(), {"--checkpoint-period", "2"});
    EXPECT_EQ(run(options), 2);
    EXPECT_TRUE(task_log_has(GetParam().log_line));
    EXPECT_TRUE(task_log_has("Detected: Minimum checkpoint interval (2.000000 seconds)"));
    EXPECT_EQ(!calls_starting("snapshot " + vm_name() + " take").empty(),
              GetParam().snapshots_before_quit);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, CheckpointOffset,
    ::testing::Values(OffsetCase{"None", "0", "Feature: Checkpoint interval offset (0 seconds)",
                                 true},
                      OffsetCase{"TwelveSeconds", "0.02",
                                 "Feature: Checkpoint interval offset (12 seconds)", false}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

// Without automatic checkpoints the VM is never snapshotted: whenever the
// client allows a checkpoint, only the record of elapsed and CPU time is
// written, whatever the job's interval.
TEST_F(Checkpoints, DisabledAutomaticCheckpointsKeepOnlyTheRecord) {
    job("<disable_automatic_checkpoints/>");
    guest("idle");
    std::vector<std::string> options = once_running("quit", 6);
    options.insert(options.end(), {"--checkpoint-period", "2"});
    EXPECT_EQ(run(options), 2);
    EXPECT_FALSE(task_log_has("Feature: Checkpoint interval offset"));
    EXPECT_EQ(calls_starting("snapshot "), std::vector<std::string>());
    EXPECT_GE(field(read(slot_file("vbox_checkpoint.xml")), "elapsed_time"), 3);
}

TEST_F(Checkpoints, SnapshotThatFailsExitsForFiveMinutes) {
    job("<minimum_checkpoint_interval>2</minimum_checkpoint_interval>");
    guest("idle");
    faults("fail * snapshot * take -> code 0x80004005\n");
    EXPECT_EQ(run({"--checkpoint-period", "2"}), 2);
    EXPECT_EQ(temporary_exit_file(),
              "300 \"VM snapshot failed. Will exit and restart in 300 sec.\"");
    EXPECT_TRUE(task_log_has(
        "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-2147467259)"));
    EXPECT_EQ(running_vms(), std::vector<std::string>());
}

}  // namespace
}  // namespace e2e
