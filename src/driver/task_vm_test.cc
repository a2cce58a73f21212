// The task's controller against the VirtualBox stand-in: removing the VM
// deletes its folder and logs, and the failure report still shows them.
#include "driver/task_vm.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/init_data_runtime.h"
#include "support/filesys.h"
#include "testing/standin_fixture.h"
#include "testing/test_util.h"

namespace {

// Prepares a controller for a small VM whose disk image lies in the slot directory.
class TaskVmTest : public hc_test::StandinTest {
  public:
    void SetUp() override {
        StandinTest::SetUp();
        use_fake_clock();
        // The runtime's init data outlives a single test, so it is emptied both before and after
        // each one.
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

    TASK_VM vm_;
};

TEST_F(TaskVmTest, LogsOutliveTheCleanup) {
    ASSERT_EQ(vm_.create_vm(), 0);
    vm_.vm_name = vm_.vm_master_name;
    ASSERT_EQ(vm_.start(), 0);
    vm_.poll(false);
    ASSERT_TRUE(vm_.online);
    const std::string log_path = slot_file("kavri_logs/Logs/VBox.log");
    ASSERT_TRUE(kavri_file_exists(log_path.c_str()));

    vm_.cleanup();
    // With the file gone, the text checked below can only come from the copy kept in memory.
    ASSERT_FALSE(kavri_file_exists(log_path.c_str()));

    std::string log;
    vm_.get_vm_log(log, true, TASK_VM::kKeptTail);
    // This line appears once the VM powers off, so finding it shows that the tail was read after
    // the power-off and not at the start of the clean-up.
    EXPECT_NE(log.find("Machine state changed to 'PoweredOff'"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    vm_.dump_hypervisor_logs(true);
    std::string report = testing::internal::GetCapturedStderr();
    // The search starts at this heading so that the same text in an earlier section cannot satisfy
    // the check.
    size_t section = report.find("    VM Execution Log:\n\n");
    ASSERT_NE(section, std::string::npos);
    EXPECT_NE(report.find("Machine state changed to 'PoweredOff'", section), std::string::npos);
}

TEST_F(TaskVmTest, OtherRemovalsKeepNothing) {
    ASSERT_EQ(vm_.create_vm(), 0);
    vm_.vm_name = vm_.vm_master_name;
    ASSERT_EQ(vm_.start(), 0);
    vm_.poll(false);
    ASSERT_TRUE(vm_.online);
    vm_.poweroff();
    // A removal outside the clean-up (a stale VM at start-up) is not the
    // end of the job.
    vm_.deregister_vm(true);
    // A kept copy, even an empty one, would be assigned over this marker, so its survival shows
    // that nothing was kept.
    std::string log = "untouched";
    vm_.get_vm_log(log, true, TASK_VM::kKeptTail);
    EXPECT_EQ(log, "untouched");
}

}  // namespace
