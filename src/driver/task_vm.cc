/*
 * Copies the tails of the VM's two logs into memory just before the clean-up removes the VM, and
 * answers later requests for those tails from the copies. cleanup() raises a flag around the
 * base-class clean-up, and deregister_vm() copies the logs only while it is up, and only once.
 * Whole logs and tails of other sizes still come from the base class.
 */
#include "driver/task_vm.h"

int TASK_VM::cleanup() {
    in_cleanup_ = true;
    int rc = vboxmanage::VBOX_VM::cleanup();
    in_cleanup_ = false;
    return rc;
}

int TASK_VM::deregister_vm(bool delete_media) {
    // Only the clean-up removes this job's VM for good; other removals
    // (a stale VM found at start-up) must not replace the logs.
    if (in_cleanup_ && !logs_kept_) {
        kept_vm_log_.clear();
        kept_startup_log_.clear();
        vboxmanage::VBOX_VM::get_vm_log(kept_vm_log_, true, kKeptTail);
        vboxmanage::VBOX_VM::get_startup_log(kept_startup_log_, true, kKeptTail);
        logs_kept_ = true;
    }
    return vboxmanage::VBOX_VM::deregister_vm(delete_media);
}

int TASK_VM::get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    if (logs_kept_ && tail_only && buffer_size == kKeptTail) {
        log = kept_vm_log_;
        return 0;
    }
    return vboxmanage::VBOX_VM::get_vm_log(log, tail_only, buffer_size);
}

int TASK_VM::get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    if (logs_kept_ && tail_only && buffer_size == kKeptTail) {
        log = kept_startup_log_;
        return 0;
    }
    return vboxmanage::VBOX_VM::get_startup_log(log, tail_only, buffer_size);
}
