// The mark left in the VM's folder once the VM is fully made, so that a VM
// registered by a start that was stopped half-way is recognised.
#include <stdio.h>

#include <string>

#include "hypervisor/vbox_base.h"
#include "support/file_util.h"
#include "support/filesys.h"

namespace {

std::string marker_path(VBOX_BASE& vm, const std::string& name) {
    std::string slot;
    vm.get_slot_directory(slot);
    return slot + "/" + name + "/creation_complete";
}

}  // namespace

bool VBOX_BASE::is_vm_creation_complete() {
    return kavri_file_exists(marker_path(*this, vm_master_name).c_str());
}

void VBOX_BASE::mark_vm_creation_complete() {
    std::string path = marker_path(*this, vm_master_name);
    FILE* f = kavri_fopen(path.c_str(), "w");
    if (f) fclose(f);
}

void VBOX_BASE::clear_vm_creation_mark() {
    kavri_delete_file(marker_path(*this, vm_master_name).c_str());
}
