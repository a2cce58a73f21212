// Test helpers for the controller's operations:
// - ScriptedControllerTest: a controller for the VM "kavri_test" in a fresh
//   slot directory, running VBoxManage through a fake runner, with a fake
//   clock and the task log (standard error) captured. Commands are checked
//   as the program wrote them to vbox_trace.txt.
// - RunningVmTest: the same VM registered on the VirtualBox stand-in with an
//   idle guest, to be started by the test; its process is killed at the end.
// Both controllers see a client of their own (client_, init_data_).
#ifndef HC_HYPERVISOR_CONTROLLER_FIXTURE_TEST_H
#define HC_HYPERVISOR_CONTROLLER_FIXTURE_TEST_H

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hypervisor/fake_vbm_runner_test.h"
#include "hypervisor/vbox_vm.h"
#include "support/subprocess.h"
#include "testing/standin_fixture.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace hc_test {

class ScriptedControllerTest : public ::testing::Test {
  protected:
    ScriptedControllerTest() : clock_(env_.use_fake_clock()) {
        vm_.use_vbm_runner(vbm_);
        vm_.attach_client(client_, init_data_);
        vm_.vm_master_name = vm_.vm_name = "kavri_test";
        vm_.virtualbox_version_raw = "7.0.14";
    }

    // The commands run, without "VBoxManage -q ", blanks as written.
    std::vector<std::string> commands() const { return env_.traced_commands(); }
    bool logged(const std::string& message) {
        std::vector<std::string> m = log_.messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }

    TempDir scratch_;
    StandinEnv env_{standin_bin_dir()};
    FakeClock& clock_;
    FakeVbmRunner vbm_;
    TaskLogCapture log_{scratch_.file("stderr.txt")};
    KAVRI_STATUS client_;
    APP_INIT_DATA init_data_;
    vboxmanage::VBOX_VM vm_;
};

// Fake time that still lets the stand-in's VM process move on: each sleep
// advances the clock in full but waits only a moment.
class NudgingClock : public FakeClock {
  public:
    void sleep(double s) override {
        FakeClock::sleep(s);
        usleep(5000);
    }
};

class RunningVmTest : public StandinTest {
  protected:
    void SetUp() override {
        StandinTest::SetUp();
        log_.reset(new TaskLogCapture(slot_file("task.log")));
        hc::set_clock(&clock_);
        vm_.attach_client(client_, init_data_);
        vm_.vm_master_name = vm_.vm_name = "kavri_test";
        vm_.virtualbox_version_raw = "7.0.14";
        vm_.virtualbox_home_directory = vbox_home();
        write_all(slot_file("disk.vdi"), "disk image");
        vbm({"createvm", "--name", "kavri_test", "--basefolder", slot_dir(), "--register"});
        vbm({"storagectl", "kavri_test", "--name", "Hard Disk Controller", "--add", "sata"});
        vbm({"storageattach", "kavri_test", "--storagectl", "Hard Disk Controller", "--port", "0",
             "--device", "0", "--type", "hdd", "--medium", slot_file("disk.vdi")});
        write_all(slot_file("kavri_test/creation_complete"), "");
        clear_calls();
    }
    void TearDown() override {
        // The VM process must not outlive the directories it writes to.
        if (vm_.vm_pid > 0 && is_this_tests_process(vm_.vm_pid)) kill(vm_.vm_pid, SIGKILL);
        hc::set_clock(nullptr);
        log_.reset();
        StandinTest::TearDown();
    }

    // Whether `pid` still is a process of this test's VirtualBox: tests run
    // thousands of processes, and the number of a VM process that ended is
    // soon another's (another test's VM, say), which must not be killed.
    bool is_this_tests_process(pid_t pid) {
#ifdef __linux__
        std::string environ = read_all("/proc/" + std::to_string(pid) + "/environ");
        std::string mine = "VBOX_USER_HOME=" + vbox_home();
        for (size_t at = 0; at < environ.size();) {
            size_t end = environ.find('\0', at);
            if (end == std::string::npos) end = environ.size();
            if (environ.compare(at, end - at, mine) == 0) return true;
            at = end + 1;
        }
        return false;
#else
        return kill(pid, 0) == 0;
#endif
    }

    // Runs the stand-in directly, as a test's own tool; its output.
    std::string vbm(std::vector<std::string> args, bool must_succeed = true) {
        args.insert(args.begin(), {"VBoxManage", "-q"});
        hc::SubprocessResult r = hc::run_subprocess(args);
        if (must_succeed) {
            EXPECT_TRUE(r.ok()) << r.output;
        }
        return r.output;
    }

    // Starts the VM and polls until it runs (a few seconds at most).
    bool start_online() {
        if (vm_.start() != 0) return false;
        return wait_for([&] { return vm_.poll(false) == 0 && vm_.online; });
    }

    // Waits a few seconds at most for `done` to hold.
    template <typename Done>
    static bool wait_for(Done done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            usleep(10000);
        }
        return false;
    }

    std::string vm_log() { return read_all(slot_file("kavri_test/Logs/VBox.log")); }

    std::unique_ptr<TaskLogCapture> log_;
    NudgingClock clock_;
    KAVRI_STATUS client_;
    APP_INIT_DATA init_data_;
    vboxmanage::VBOX_VM vm_;
};

}  // namespace hc_test

#endif
