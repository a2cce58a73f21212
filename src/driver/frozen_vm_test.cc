// The task's controller against the VirtualBox stand-in: a VM that froze is
// removed by the monitoring loop's ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/fake_vm_test.h"
#include "driver/monitor_loop.h"
#include "hypervisor/vbox_vm.h"
#include "runtime/init_data_runtime.h"
#include "runtime/runtime_reset.h"
#include "runtime/runtime_state.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/proc_util.h"
#include "testing/standin_fixture.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

class FrozenVmTest : public hc_test::StandinTest {
  public:
    void SetUp() override {
        StandinTest::SetUp();
        use_fake_clock();
        kavri_runtime_init_data().clear();
        hc_test::write_all(slot_file("disk.vdi"), "disk image");
        vm_.vm_master_name = "kavri_logs";
        vm_.os_name = "Linux26";
        vm_.memory_size_mb = 256;
        vm_.vm_cpu_count = "1";
        vm_.image_filename = "disk.vdi";
        vm_.virtualbox_version_raw = "7.0.14";
        vm_.virtualbox_home_directory = vbox_home();
    }
    void TearDown() override {
        kavri_runtime_init_data().clear();
        StandinTest::TearDown();
    }

    vboxmanage::VBOX_VM vm_;
};

// A VM in guru meditation keeps its process, frozen: the loop ends the job
// as a premature shutdown and the VM is powered off and removed, not left
// running on the host.
TEST_F(FrozenVmTest, FrozenVmEndsTheJobAndIsRemoved) {
    hc::runtime::reset();
    ASSERT_EQ(vm_.create_vm(), 0);
    vm_.vm_name = vm_.vm_master_name;
    write_faults("crash 0.2 stuck\n");
    ASSERT_EQ(vm_.start(), 0);
    int pid = vm_.vm_pid;
    hc_test::TaskLogCapture log;
    hc_test::RecordingEndings endings;
    TASK task(vm_, endings);
    MONITOR_STATE state;
    TaskFlow flow = TaskFlow::kGoOn;
    for (int i = 0; i < 500 && flow == TaskFlow::kGoOn; ++i) {
        flow = monitor_pass(task, state);
        usleep(10000);
    }
    ASSERT_EQ(flow, TaskFlow::kEnded);
    ASSERT_EQ(endings.endings.size(), 1u);
    EXPECT_EQ(endings.first().kind, "finish");
    EXPECT_EQ(endings.first().status, 194);
    std::vector<std::string> m = log.messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "VM Premature Shutdown Detected."), m.end());
    // Powered off, the process exits on its own.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !process_exists(pid);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(vm_.is_registered(), ERR_NOT_FOUND);
    hc::runtime::reset();
}

}  // namespace
