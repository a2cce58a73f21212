/*
 * Constructs and destroys the controller, adding no steps to VBOX_BASE's own.
 */
#include "hypervisor/vbox_vm.h"

namespace vboxmanage {

VBOX_VM::VBOX_VM() {}

VBOX_VM::~VBOX_VM() {}

}  // namespace vboxmanage
