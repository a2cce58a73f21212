// Creating, configuring and registering the job's VM.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: a placeholder that fails.

namespace vboxmanage {

int VBOX_VM::create_vm() {
    return ERR_NOT_IMPLEMENTED;
}

}  // namespace vboxmanage
