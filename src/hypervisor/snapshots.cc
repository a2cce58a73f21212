// Checkpoint snapshots and diagnostic screenshots.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

namespace vboxmanage {

int VBOX_VM::capture_screenshot() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::create_snapshot(double) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::cleanup_snapshots(bool) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::restore_snapshot() {
    return ERR_NOT_IMPLEMENTED;
}

}  // namespace vboxmanage

int VBOX_BASE::dump_screenshot() {
    return ERR_NOT_IMPLEMENTED;
}
