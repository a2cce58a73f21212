// VirtualBox pausing the VM by itself: for the host's sleep (and resuming it
// at the wake, or not, as often on Macs), for a disk that really fills, and
// for other runtime errors. The job's time runs only while its guest does,
// and the task never answers such a pause with a resume on every pass.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "scenario.h"
#include "small_fs.h"

namespace e2e {
namespace {

// A job that runs for `duration` seconds of its guest's time.
std::string timed_job(int duration) {
    return "<enable_shared_directory/><job_duration>" + std::to_string(duration) +
           "</job_duration>";
}

class VboxPause : public Scenario {
  protected:
    // The seconds the guest ran, as it counted them.
    int guest_ran() const { return atoi(read(shared_file("ran")).c_str()); }
    size_t resumes() const { return calls_starting("controlvm " + vm_name() + " resume").size(); }
};

TEST_F(VboxPause, HostSleepWithoutWakeIsSavedAndStartedAgain) {
    const int kDuration = 10;
    job(timed_job(kDuration));
    guest("counting");
    // VirtualBox pauses the VM for the host's sleep and never resumes it.
    faults("host-sleep 3\n");
    task_env("HC_TEST_HOST_SLEEP_WAIT", "3");
    run({"--max-runs", "3"});
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(
        task_log_has("NOTE: VirtualBox paused the VM: Pausing VM execution, reason "
                     "'HostSuspend'"));
    EXPECT_TRUE(task_log_has("saving its state to start it again"));
    EXPECT_EQ(temporary_exit_file().compare(0, 3, "60 "), 0) << temporary_exit_file();
    EXPECT_TRUE(task_log_has("guest booted (resume: saved")) << "the saved state was lost";
    // VirtualBox refuses every resume while the host sleeps: none is sent.
    EXPECT_EQ(resumes(), 0u);
    EXPECT_FALSE(task_log_has("Error in resume VM"));
    EXPECT_GE(guest_ran(), kDuration - 3);
    expect_no_vm_left();
}

TEST_F(VboxPause, HostSleepThatVirtualBoxEndsIsWaitedFor) {
    const int kDuration = 8;
    job(timed_job(kDuration));
    guest("counting");
    faults("host-sleep 2 3\n");
    run();
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("reason 'HostSuspend'"));
    EXPECT_TRUE(task_log_has("NOTE: The VM runs again."));
    EXPECT_FALSE(task_log_has("saving its state"));
    EXPECT_EQ(resumes(), 0u);
    EXPECT_GE(guest_ran(), kDuration - 3);
}

// A runtime error that is not fatal is resumed once after a while; a fatal
// one powers the VM off and the job goes on at the next start.
TEST_F(VboxPause, OtherRuntimeErrorIsResumedOnceAfterAWhile) {
    const int kDuration = 8;
    job(timed_job(kDuration));
    guest("counting");
    faults("runtime-error 2 HostMemoryLow\n");
    task_env("HC_TEST_PAUSE_RESUME_WAIT", "2");
    run();
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("errorID=HostMemoryLow"));
    EXPECT_EQ(resumes(), 1u);
    EXPECT_GE(guest_ran(), kDuration - 3);
}

TEST_F(VboxPause, FatalRuntimeErrorGoesOnThroughATemporaryExit) {
    job(timed_job(6));
    guest("counting");
    faults("runtime-error 2 BLKCACHE_IOERR fatal\n");
    run({"--max-runs", "1"});
    EXPECT_EQ(finish_file(), "");
    EXPECT_EQ(temporary_exit_file().rfind("300 \"VM stopped by a fatal VirtualBox error", 0), 0u)
        << temporary_exit_file();
    EXPECT_TRUE(task_log_has("fatal=true, errorID=BLKCACHE_IOERR"));
    EXPECT_EQ(resumes(), 0u);
    EXPECT_EQ(vm_state(), "poweroff");
}

// The slot (and with it the VM's folder) on a small disk of the test's own,
// which a filler file or the VM's own writes fill up to the last few MiB.
class FullDisk : public VboxPause {
  protected:
    void SetUp() override {
        VboxPause::SetUp();
        if (IsSkipped()) return;
        std::string how;
        fs_.make_at(slot(), 48ull << 20, how);
        RecordProperty("small_disk", how);
        for (const auto& kv : fs_.task_env()) task_env(kv.first, kv.second);
    }
    void TearDown() override {
        VboxPause::TearDown();
        fs_.unmount();
    }
    // The stand-in's faults on this disk.
    void disk_faults(const std::string& text) { faults(fs_.standin_faults() + text); }
    std::string filler() const { return slot_file("filler"); }
    std::string vm_log() const { return read(slot_file(vm_name() + "/Logs/VBox.log")); }
    // The times VirtualBox set the VM running after the disk first filled,
    // by its own state lines.
    static int runs_after_disk_full(const std::string& log) {
        size_t at = log.find("errorID=DrvVD_DISKFULL");
        int n = 0;
        const std::string running = "Console: Machine state changed to 'Running'";
        while (at != std::string::npos && (at = log.find(running, at)) != std::string::npos) {
            ++n;
            at += running.size();
        }
        return n;
    }
    // The task's passes, by the status each one reports to the client.
    size_t passes() const { return statuses().size(); }
    SmallFileSystem fs_;
};

// The task resumes a VM paused for a full disk only once the disk has room,
// and takes no checkpoint meanwhile (a snapshot would resume it): while the
// disk stays full VirtualBox never sets the VM running, however many passes
// the task makes, with a checkpoint due every second of the job's time.
TEST_F(FullDisk, WaitsForRoomThenRunsTheWholeDuration) {
    const int kDuration = 10;
    job(timed_job(kDuration) + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>");
    guest("counting");
    // The VM writes 512 KiB a second: the last MiBs last a few seconds.
    disk_faults("disk-write 524288\n");
    ASSERT_TRUE(fs_.fill_up_to(filler(), 3ull << 20));
    size_t passes_at_full = 0;
    int runs_while_full = -1;
    bool freed = false;
    run({"--checkpoint-period", "1"}, {}, [&] {
        if (freed) return;
        if (passes_at_full == 0 && task_log_has("The disk that holds the VM's folder is full")) {
            passes_at_full = passes() + 1;
        }
        // Held full for passes enough that a task resuming on each, or
        // checkpointing, would have set the VM running.
        if (passes_at_full == 0 || passes() < passes_at_full + 6) return;
        runs_while_full = runs_after_disk_full(vm_log());
        unlink(filler().c_str());
        freed = true;
    });
    ASSERT_TRUE(freed) << "the disk never filled";
    EXPECT_EQ(runs_while_full, 0) << "the VM was set running on a full disk";
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("errorID=DrvVD_DISKFULL"));
    EXPECT_TRUE(task_log_has("NOTE: The VM runs again."));
    EXPECT_GE(guest_ran(), kDuration - 3);
}

// A disk that stays full ends the wait within its bound: the VM is powered
// off with its checkpoint kept, the task exits for a long while, and the
// job goes on from the checkpoint once there is room. The log says when the
// VM's own folder is what fills the disk.
class FullDiskBound : public FullDisk, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDiskBound, EndsTheWaitThenGoesOnFromTheCheckpoint) {
    const int kDuration = 12;
    // Else another program's file takes most of the disk.
    const bool vm_fills = GetParam();
    job(timed_job(kDuration) + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>");
    guest("counting");
    task_env("HC_TEST_DISK_FULL_WAIT", "3");
    disk_faults(vm_fills ? "disk-write 16777216\n" : "disk-write 1048576\n");
    ASSERT_TRUE(fs_.fill_up_to(filler(), vm_fills ? 30ull << 20 : 3ull << 20));
    run({"--checkpoint-period", "1", "--max-runs", "1"});
    EXPECT_EQ(temporary_exit_file().rfind("3600 \"VM paused by a full disk for", 0), 0u)
        << temporary_exit_file();
    EXPECT_TRUE(task_log_has("has stayed full for"));
    EXPECT_EQ(task_log_has("the job itself fills it"), vm_fills);
    EXPECT_EQ(vm_state(), "poweroff");
    EXPECT_TRUE(task_log_has("Checkpoint completed")) << "no checkpoint to go on from";

    // Room again: the next start restores the checkpoint and finishes.
    unlink(filler().c_str());
    unlink(slot_file(vm_name() + "/Guest/disk-writes").c_str());
    disk_faults("");
    run({"--checkpoint-period", "1", "--max-runs", "1"});
    EXPECT_EQ(finish_file(), "0");
    EXPECT_GE(guest_ran(), kDuration - 3);
    expect_no_vm_left();
}

INSTANTIATE_TEST_SUITE_P(FilledBy, FullDiskBound, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheVmItself" : "AnotherProgram");
                         });

}  // namespace
}  // namespace e2e
