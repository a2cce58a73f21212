// VirtualBox pausing the VM by itself while the job runs: the host's sleep
// (VirtualBox resuming the VM at the wake, or never), runtime errors that
// VirtualBox reports as passing or fatal, and a disk that really fills. The
// job's guest works its whole time in every case, with few resumes sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "campaign.h"
#include "small_fs.h"

namespace faults {
namespace {

struct PauseCase {
    const char* name;
    // The stand-in's faults file for the first start, and for the later ones.
    const char* faults;
    const char* later_faults;
    std::vector<std::pair<std::string, std::string>> env;
    // How the first start ends.
    const char* ending;
    const char* evidence;
    int max_resumes;
    // The slot lies on a small file system that fills up.
    bool disk;
};

void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.name;
}

class HostPause : public Campaign, public ::testing::WithParamInterface<PauseCase> {
  protected:
    void TearDown() override {
        Campaign::TearDown();
        fs_.unmount();
    }
    e2e::SmallFileSystem fs_;
};

TEST_P(HostPause, GuestWorksItsWholeTimeWithFewResumes) {
    const PauseCase& c = GetParam();
    std::string filler = slot_file("filler");
    std::string disk_faults;
    if (c.disk) {
        std::string how;
        fs_.make_at(slot(), 48ull << 20, how);
        RecordProperty("small_disk", how);
        for (const auto& kv : fs_.task_env()) set_task_env(kv.first, kv.second);
        disk_faults = fs_.standin_faults();
        ASSERT_TRUE(fs_.fill_up_to(filler, 2ull << 20));
    }
    worker_job(6);
    for (const auto& kv : c.env) set_task_env(kv.first, kv.second);
    faults(disk_faults + c.faults);
    if (c.disk) {
        // The disk is freed once the task has made a few passes over the
        // paused VM (each reports a status), each a chance to resume it too
        // early.
        size_t passes_at_full = 0;
        run_with({}, [&] {
            if (passes_at_full == 0 && task_log_has("The disk that holds the VM's folder is full")) {
                passes_at_full = statuses().size() + 1;
            }
            if (passes_at_full == 0 || statuses().size() < passes_at_full + 4) return false;
            unlink(filler.c_str());
            return true;
        });
    } else {
        run_once();
    }
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(ending(runs().front()), c.ending);
    faults(disk_faults + c.later_faults);
    run_until_finished(3);

    EXPECT_EQ(final_status(), "0");
    EXPECT_TRUE(task_log_has("VM Completion File Detected."));
    EXPECT_TRUE(task_log_has(c.evidence)) << c.evidence;
    // The checkpoints pause and resume the VM themselves; the resumes past
    // theirs are those of VirtualBox's pauses.
    EXPECT_LE(count_calls("controlvm resume") - count_calls("controlvm pause"), c.max_resumes);
    EXPECT_FALSE(task_log_has("Error in resume VM"));
    expect_elapsed_never_backwards();
    expect_no_crash();
    expect_nothing_left();
}

const PauseCase kPauseCases[] = {
    {"host_sleep_never_woken",
     "host-sleep 2\n",
     "",
     {{"HC_TEST_HOST_SLEEP_WAIT", "2"}},
     "temporary 60",
     "NOTE: VirtualBox has not resumed the VM after the host's sleep; saving its state to start "
     "it again.",
     0,
     false},
    {"host_sleep_save_fails",
     "host-sleep 2\nhost-sleep-save-fails\n",
     "",
     {{"HC_TEST_HOST_SLEEP_WAIT", "2"}},
     "temporary 300",
     "ERROR: VirtualBox could not save the VM after the host's sleep",
     0,
     false},
    {"host_sleep_woken_by_virtualbox",
     "host-sleep 2 3\n",
     "",
     {},
     "finish 0",
     "NOTE: VirtualBox paused the VM: Pausing VM execution, reason 'HostSuspend'",
     0,
     false},
    {"host_sleep_virtualbox_6_1",
     "host-sleep 2 3\nversion 6.1.50r161033\n",
     "",
     {},
     "finish 0",
     "NOTE: VirtualBox paused the VM: Pausing VM execution, reason 'host suspend'",
     0,
     false},
    {"runtime_error_passing",
     "runtime-error 2 HostMemoryLow\n",
     "",
     {{"HC_TEST_PAUSE_RESUME_WAIT", "2"}},
     "finish 0",
     "errorID=HostMemoryLow",
     1,
     false},
    {"runtime_error_fatal",
     "runtime-error 3 BLKCACHE_IOERR fatal\n",
     "",
     {},
     "temporary 300",
     "ERROR: VirtualBox cannot run the VM again after its fatal error",
     0,
     false},
    {"disk_full",
     "disk-write 1048576\n",
     "",
     {},
     "finish 0",
     "NOTE: The VM runs again.",
     2,
     true},
};

INSTANTIATE_TEST_SUITE_P(VirtualBoxPause, HostPause, ::testing::ValuesIn(kPauseCases),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
