// How the guest and the VM end a job: completion and temporary-exit files,
// the job's duration, a VM that stops or crashes, memory failures, a
// heartbeat file that stops, and a VM whose state can no longer be read.
#include <stdio.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

using GuestEndings = Scenario;

const char kSignalFiles[] =
    "<enable_shared_directory/>"
    "<fraction_done_filename>progress</fraction_done_filename>"
    "<completion_trigger_file>done</completion_trigger_file>"
    "<temporary_exit_trigger_file>exit_later</temporary_exit_trigger_file>";

TEST_F(GuestEndings, CompletionFileWithNoticeFinishesWithItsStatusAndMessage) {
    job(kSignalFiles);
    guest("finish", {{"STATUS", "0"},
                     {"NOTICE", "1"},
                     {"MESSAGE", "all 12 events simulated"},
                     {"RUN_FOR", "4"}});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(finish_file(), "0 \"all 12 events simulated\" notice");
    EXPECT_TRUE(task_log_has("VM Completion File Detected."));
    EXPECT_TRUE(task_log_has("VM Completion Message: all 12 events simulated"));
    // The progress the guest wrote reached the client on the way.
    bool saw_progress = false;
    for (const Event& e : statuses()) saw_progress |= field(e.details, "fraction_done") == 0.25;
    EXPECT_TRUE(saw_progress);
    expect_no_vm_left();
}

TEST_F(GuestEndings, CompletionFileWithoutNoticeFinishesWithItsStatusAlone) {
    job(kSignalFiles);
    guest("finish", {{"STATUS", "3"}, {"NOTICE", "0"}, {"MESSAGE", "bad input"}});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(finish_file(), "3");
    EXPECT_TRUE(find_event("task-exit", "status=3 finish"));
    expect_no_vm_left();
}

// Text files end with a line feed: the message is the line before it, and
// the notice flag still reaches the client.
TEST_F(GuestEndings, CompletionMessageEndingInALineFeedKeepsItsNotice) {
    job(kSignalFiles);
    guest("finish", {{"NOTICE", "1"}, {"MESSAGE", "all done"}, {"MESSAGE_END", "\n"}});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(finish_file(), "0 \"all done\" notice");
    // The message keeps its line feed in the task log, as the guest wrote it.
    EXPECT_TRUE(task_log_has("VM Completion Message: all done\n."));
}

TEST_F(GuestEndings, TemporaryExitMessageEndingInALineFeedKeepsItsNotice) {
    job(kSignalFiles);
    guest("checkpointed", {{"EXIT_AFTER", "2"}, {"DELAY", "60"}, {"MESSAGE_END", "\n"}});
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(temporary_exit_file(), "60 \"pausing at count 2\" notice");
}

TEST_F(GuestEndings, TemporaryExitFileSnapshotsPowersOffAndAsksForItsDelay) {
    job(kSignalFiles);
    guest("checkpointed", {{"EXIT_AFTER", "2"}, {"DELAY", "120"}});
    EXPECT_EQ(run(), 2);  // the run limit stops the simulator before a restart
    EXPECT_EQ(temporary_exit_file(), "120 \"pausing at count 2\" notice");
    EXPECT_TRUE(task_log_has("VM Temporary Exit File Detected."));
    EXPECT_FALSE(exists(shared_file("exit_later")));
    int snapshot = call_index("snapshot " + vm_name() + " take");
    EXPECT_GE(snapshot, 0);
    EXPECT_GT(call_index("controlvm " + vm_name() + " poweroff", snapshot), snapshot);
    EXPECT_TRUE(exists(slot_file("vbox_checkpoint.xml")));
    // The VM stays registered for the next start, but does not run.
    EXPECT_EQ(registered_vms(), std::vector<std::string>{vm_name()});
    EXPECT_EQ(running_vms(), std::vector<std::string>());
}

struct DurationCase {
    const char* name;
    bool data_format;
};
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.name;
}

class DurationReached : public Scenario, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationReached, FinishesWithZeroAndWritesOutputOnlyForTheDataFormat) {
    std::string elements = "<job_duration>4</job_duration>";
    if (GetParam().data_format) elements += "<enable_cern_dataformat/>";
    job(elements);
    plain_disk();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(finish_file(), "0");
    // The fraction done is the elapsed share of the duration, which grows
    // by one-second passes: quarters, the first one pass in, rising until
    // the whole (it stays there while the VM stops).
    std::vector<double> quarters;
    for (const Event& e : statuses()) {
        double q = field(e.details, "fraction_done") * 4;
        // The report of the VM's process id comes before any progress.
        if (q > 0) quarters.push_back(q);
    }
    ASSERT_GE(quarters.size(), 2u);
    EXPECT_NEAR(quarters[0], 1, 1e-6);
    for (size_t i = 0; i < quarters.size(); i++) {
        EXPECT_NEAR(quarters[i], std::round(quarters[i]), 1e-6) << "status " << i;
        EXPECT_LE(quarters[i], 4 + 1e-6) << "status " << i;
        if (i > 0 && quarters[i - 1] < 4 - 1e-6) {
            EXPECT_GT(quarters[i], quarters[i - 1]) << "status " << i;
        }
    }
    EXPECT_EQ(exists(slot_file("output")), GetParam().data_format);
    if (GetParam().data_format) {
        EXPECT_EQ(read(slot_file("output")), "Work Unit completed!\n");
    }
    expect_no_vm_left();
}

INSTANTIATE_TEST_SUITE_P(E2e, DurationReached,
                         ::testing::Values(DurationCase{"PlainFormat", false},
                                           DurationCase{"DataFormat", true}),
                         [](const ::testing::TestParamInfo<DurationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(GuestEndings, GuestThatShutsDownBeforeTheDurationIsAPrematureShutdown) {
    job("<job_duration>60</job_duration>");
    guest("exit", {{"RUN_FOR", "2"}, {"EXIT_CODE", "3"}});
    EXPECT_EQ(run(), 1);
    // The VM process is VirtualBox's child, not the task's: its exit code
    // cannot be read, so the job ends with 194.
    EXPECT_EQ(finish_file(), "194");
    EXPECT_TRUE(task_log_has("VM Premature Shutdown Detected."));
    // The VM's log is in the task log although the VM's folder is gone.
    EXPECT_TRUE(task_log_has("guest shutting down"));
    expect_no_vm_left();
}

class CrashedVm : public Scenario, public ::testing::WithParamInterface<const char*> {};

// Without a duration too: a VM that died, or whose hypervisor stopped it
// with a Guru Meditation (its process still runs, frozen), is a premature
// shutdown, and is removed.
TEST_P(CrashedVm, IsAPrematureShutdownAndIsRemoved) {
    job("");
    plain_disk();
    faults(std::string("crash 3 ") + GetParam() + "\n");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(finish_file(), "194");
    EXPECT_TRUE(task_log_has("VM Premature Shutdown Detected."));
    expect_no_vm_left();
}

INSTANTIATE_TEST_SUITE_P(E2e, CrashedVm, ::testing::Values("die", "gurumeditation"));

TEST_F(GuestEndings, GuestThatShutsDownWithoutADurationEndsTheJobWithZero) {
    job("");
    guest("exit", {{"RUN_FOR", "2"}, {"EXIT_CODE", "0"}});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("Virtual machine exited."));
    expect_no_vm_left();
}

TEST_F(GuestEndings, GuestOutOfMemoryFinishesWith205) {
    job("");
    guest("idle", {{"SAY", "EXIT_OUT_OF_MEMORY"}, {"SAY_AFTER", "2"}});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(finish_file(), "205");
    EXPECT_TRUE(task_log_has("ERROR: VM reports there is not enough memory to finish the task."));
    EXPECT_TRUE(call_index("controlvm " + vm_name() + " poweroff") >= 0);
    expect_no_vm_left();
}

TEST_F(GuestEndings, HostOutOfMemoryAfterTheStartIsATemporaryExit) {
    job("");
    plain_disk();
    faults("vmlog 3 HM: VERR_NO_MEMORY while allocating guest RAM\ncrash 4 die\n");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(temporary_exit_file(),
              "86400 \"VM Hypervisor was unable to allocate enough memory.\"");
    EXPECT_TRUE(task_log_has("NOTE: VirtualBox has failed to allocate enough memory to continue."));
}

struct HeartbeatCase {
    const char* name;
    const char* beats;
    const char* log_line;
};
void PrintTo(const HeartbeatCase& c, std::ostream* os) {
    *os << c.name;
}

class HeartbeatFile : public Scenario, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(HeartbeatFile, ThatIsMissingOrStaleEndsTheJobWith194) {
    job("<enable_shared_directory/><enable_screenshots_on_error/>"
        "<heartbeat_filename>heartbeat</heartbeat_filename>"
        "<minimum_heartbeat_interval>3</minimum_heartbeat_interval>");
    guest("heartbeat", {{"BEATS", GetParam().beats}});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(finish_file(), "194");
    EXPECT_TRUE(
        task_log_has("Detected: Heartbeat check (file: 'heartbeat' every 3.000000 seconds)"));
    EXPECT_TRUE(task_log_has(GetParam().log_line));
    // The failure sequence takes a screenshot before it cleans up.
    EXPECT_GE(call_index("controlvm " + vm_name() + " screenshotpng"), 0);
    expect_no_vm_left();
}

INSTANTIATE_TEST_SUITE_P(
    E2e, HeartbeatFile,
    ::testing::Values(HeartbeatCase{"Missing", "0", "VM Heartbeat file specified, but missing."},
                      HeartbeatCase{"Stale", "3",
                                    "VM Heartbeat file specified, but missing heartbeat."}),
    [](const ::testing::TestParamInfo<HeartbeatCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(GuestEndings, PollsThatKeepFailingEndTheJobWith194) {
    job("");
    guest("lose_log", {{"RUN_FOR", "2"}});
    // The limit of consecutive failures, shortened from 600.
    task_env("HC_TEST_POLL_FAILURES", "3");
    // Once the task gave up, the log comes back, so that powering the VM
    // off can see it stop.
    std::string log = slot_file(vm_name() + "/Logs/VBox.log");
    EXPECT_EQ(run({}, {},
                  [&] {
                      if (exists(log + ".away") &&
                          task_log_has("ERROR: Hypercorral poll command failed too often. ")) {
                          rename((log + ".away").c_str(), log.c_str());
                      }
                  }),
              1);
    EXPECT_EQ(finish_file(), "194");
    EXPECT_TRUE(task_log_has("WARNING: Hypercorral poll command returned -148."));
    EXPECT_TRUE(task_log_has("ERROR: Hypercorral poll command failed too often. "));
    expect_no_vm_left();
}

}  // namespace
}  // namespace e2e
