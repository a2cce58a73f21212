// Test helper: a controller for the VM "kavri_test" in a fresh slot
// directory, with a scripted VBoxManage first on PATH, a fake clock and the
// task log (standard error) captured. Commands are checked as the program
// wrote them to vbox_trace.txt.
#ifndef HC_HYPERVISOR_SCRIPTED_CONTROLLER_TEST_H
#define HC_HYPERVISOR_SCRIPTED_CONTROLLER_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hypervisor/tasklog_capture_test.h"
#include "hypervisor/vbox_vm.h"
#include "testing/standin_fixture.h"
#include "testing/test_util.h"

namespace hc_test {

class ScriptedControllerTest : public ::testing::Test {
  protected:
    ScriptedControllerTest() : clock_(env_.use_fake_clock()) {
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
    StandinEnv env_{std::string(HC_BINARY_DIR) + "/standin-bin"};
    FakeClock& clock_;
    // Made after env_, so that it comes first on PATH.
    ScriptedVbm vbm_;
    TaskLogCapture log_{scratch_.file("stderr.txt")};
    vboxmanage::VBOX_VM vm_;
};

}  // namespace hc_test

#endif
