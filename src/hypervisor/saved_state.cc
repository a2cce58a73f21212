// Dropping the VM's saved execution state.
#include "hypervisor/vbm_command.h"
#include "hypervisor/vbox_base.h"

namespace {
// VirtualBox deletes one file: quick.
const unsigned int kDiscardTimeout = 45;
}  // namespace

int VBOX_BASE::discard_saved_state() {
    hc::VbmCommand command = hc::vm_command("discardstate", vm_name);
    std::string output;
    int rc = vbm_popen(command, output, "discard saved state", true, true, kDiscardTimeout, true);
    if (rc == 0) saved = false;
    return rc;
}
