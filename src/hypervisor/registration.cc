// Telling registered, forgotten and stale VMs apart; registering and removing.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

namespace vboxmanage {

int VBOX_VM::is_registered() {
    return ERR_NOT_IMPLEMENTED;
}

bool VBOX_VM::is_disk_image_registered() {
    return false;
}

int VBOX_VM::register_vm() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::deregister_vm(bool) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::deregister_stale_vm() {
    return ERR_NOT_IMPLEMENTED;
}

}  // namespace vboxmanage
