// Starting, stopping, pausing and polling the VM; its process and CPU time.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

namespace vboxmanage {

int VBOX_VM::poll(bool) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::poll2(bool) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::start() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::stop() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::poweroff() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::pause() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::resume() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_vm_process_id() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_vm_exit_code(unsigned long&) {
    return ERR_NOT_IMPLEMENTED;
}

double VBOX_VM::get_vm_cpu_time() {
    return current_cpu_time;
}

void VBOX_VM::lower_vm_process_priority() {}

void VBOX_VM::reset_vm_process_priority() {}

}  // namespace vboxmanage
