// Which VMs the host runs, and whether the job is one of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hypervisor/vbox_vm.h"
#include "support/host_arch.h"
#include "testing/lines.h"
#include "testing/standin_fixture.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::has_line_with;
using hc_test::TaskLogCapture;

// The host architecture is a process-wide setting, so it is saved before each test and put back
// after it; otherwise a test that sets it would change the outcome of later ones. The home folder
// starts without a VBoxSVC.log.
class HostPlatformTest : public hc_test::StandinTest {
  public:
    void SetUp() override {
        StandinTest::SetUp();
        vm_.virtualbox_home_directory = slot_file("home");
        mkdir(vm_.virtualbox_home_directory.c_str(), 0755);
        saved_ = hc::host_arch();
    }
    void TearDown() override {
        hc::set_host_arch(saved_);
        StandinTest::TearDown();
    }
    vboxmanage::VBOX_VM vm_;
    hc::HostArch saved_;
};

// The host stays arm64 throughout. With no service log the VMs are ARM; once the log's first line
// names darwin.amd64 they are x86, so the log outranks the CPU.
TEST_F(HostPlatformTest, TheServiceLogDecidesElseTheHostsOwnArchitecture) {
    hc::HostArch arm;
    arm.cpu = hc::Cpu::kArm64;
    arm.translated = true;
    hc::set_host_arch(arm);
    {
        // The inner block ends this capture before the second begins, so each sees the messages of
        // one detection only.
        TaskLogCapture log;
        vm_.detect_host_platform();
        EXPECT_EQ(vm_.host_facts.vm_arch, hc::VmArch::kArm);
        EXPECT_TRUE(has_line_with(log.messages(), "Detected: VirtualBox platform not logged; "
                                                  "host architecture arm64 (ARM VMs)"));
    }
    hc_test::write_all(vm_.virtualbox_home_directory + "/VBoxSVC.log",
                       "VirtualBox XPCOM Server 7.1.4 r165100 darwin.amd64 (Oct 10 2024) release "
                       "log\n00:00:00.01 main     Log opened\n");
    TaskLogCapture log;
    vm_.detect_host_platform();
    EXPECT_EQ(vm_.host_facts.vm_arch, hc::VmArch::kX86);
    EXPECT_EQ(vm_.host_facts.virtualbox_platform, "darwin.amd64");
    // Comparing the whole list also shows that the fallback message was not logged beside this
    // one.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Detected: VirtualBox platform darwin.amd64 (x86 VMs)"}));
}

// Covers both mismatches and both matches. A mismatch must log exactly its one error, a match
// nothing at all.
TEST_F(HostPlatformTest, AJobOfTheOtherArchitectureCannotRun) {
    struct Case {
        hc::VmArch host;
        const char* os_name;
        bool runs;
        const char* logged;
    } cases[] = {
        {hc::VmArch::kArm, "Ubuntu_64", false,
         "ERROR: The job needs an x86 VM (Ubuntu_64) but VirtualBox on this host runs ARM VMs "
         "only; it cannot run here."},
        {hc::VmArch::kX86, "Debian12_arm64", false,
         "ERROR: The job needs an ARM VM (Debian12_arm64) but VirtualBox on this host runs x86 "
         "VMs only; it cannot run here."},
        {hc::VmArch::kX86, "Ubuntu_64", true, nullptr},
        {hc::VmArch::kArm, "Debian12_arm64", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os_name);
        // Set directly instead of through detect_host_platform, so no log file is needed and no
        // detection message gets into the capture.
        vm_.host_facts.vm_arch = c.host;
        vm_.os_name = c.os_name;
        // With these values the matching cases have no disk controller or floppy to adjust, so
        // their logs stay empty. They are set again for each case because all cases share one vm_.
        vm_.vm_disk_controller_type = "virtio";
        vm_.enable_floppyio = false;
        TaskLogCapture log;
        EXPECT_EQ(vm_.fit_job_to_host(), c.runs);
        if (c.logged) {
            EXPECT_EQ(log.messages(), (std::vector<std::string>{c.logged}));
        } else {
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

// The same VM object is switched between architectures, so get_error has to choose its text from
// vm_arch at each call and not once for the object.
TEST_F(HostPlatformTest, HardwareAdviceOnAnArmHostSpeaksOfTheMacsHypervisor) {
    for (int index : {2, 5}) {
        vm_.host_facts.vm_arch = hc::VmArch::kArm;
        std::string arm = vm_.get_error(index);
        EXPECT_NE(arm.find("NEM"), std::string::npos) << arm;
        EXPECT_EQ(arm.find("BIOS"), std::string::npos) << arm;
        EXPECT_EQ(arm.find("VT-x"), std::string::npos) << arm;
        vm_.host_facts.vm_arch = hc::VmArch::kX86;
        EXPECT_EQ(vm_.get_error(index).find("NEM"), std::string::npos);
    }
    vm_.host_facts.vm_arch = hc::VmArch::kX86;
    // Without this check, a text for 5 that names neither hypervisor nor processor feature would
    // pass on x86.
    EXPECT_NE(vm_.get_error(5).find("VT-x"), std::string::npos);
}

}  // namespace
