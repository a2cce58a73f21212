// VirtualBox pausing the VM by itself: for the host's sleep (and resuming it
// at the wake, or not, as often on Macs), for a disk that really fills, and
// for other runtime errors. The job's time runs only while its guest does,
// and the task never answers such a pause with a resume on every pass.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "scenario.h"
#include "small_fs.h"

namespace e2e {
namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// The slot (and with it the VM's folder) on a small file system of the
// test's own, which a filler file fills up to the last few MiB.
class FullDisk : public VboxPause {
  protected:
    void SetUp() override {
        VboxPause::SetUp();
        if (IsSkipped()) return;
        std::string why;
        if (!fs_.mount_at(slot(), "48m", why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        VboxPause::TearDown();
        fs_.unmount();
    }
    std::string filler() const { return slot_file("filler"); }
    SmallFileSystem fs_;
};

TEST_F(FullDisk, WaitsForRoomThenRunsTheWholeDuration) {
    const int kDuration = 10;
    job(timed_job(kDuration));
    guest("counting");
    // The VM writes 512 KiB a second: the last MiBs last a few seconds.
    faults("disk-write 524288\n");
    ASSERT_TRUE(fs_.fill_up_to(filler(), 3ull << 20));
    double full_seen = 0;
    bool freed = false;
    run({}, {}, [&] {
        if (freed) return;
        if (full_seen == 0 && task_log_has("The disk that holds the VM's folder is full")) {
            full_seen = seconds_now();
        }
        // Held full a while, in which a task that resumed on every pass
        // would have done so several times.
        if (full_seen > 0 && seconds_now() - full_seen > 4) {
            unlink(filler().c_str());
            freed = true;
        }
    });
    ASSERT_TRUE(freed) << "the disk never filled";
    EXPECT_EQ(finish_file(), "0");
    EXPECT_TRUE(task_log_has("errorID=DrvVD_DISKFULL"));
    EXPECT_TRUE(task_log_has("NOTE: The VM runs again."));
    EXPECT_LE(resumes(), 2u);
    EXPECT_GE(guest_ran(), kDuration - 3);
}

}  // namespace
}  // namespace e2e
