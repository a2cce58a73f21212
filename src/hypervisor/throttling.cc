// Network access, CPU cap, bandwidth limit and the VM's byte counters.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

namespace vboxmanage {

int VBOX_VM::set_network_access(bool) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::set_cpu_usage(int) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::set_network_usage(int) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_vm_network_bytes_sent(double&) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_vm_network_bytes_received(double&) {
    return ERR_NOT_IMPLEMENTED;
}

}  // namespace vboxmanage
