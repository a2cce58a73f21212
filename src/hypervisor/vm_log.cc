// Reading VirtualBox's logs: machine state, guest log lines, failure tests.
#include "hypervisor/vbox_base.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

std::string VBOX_BASE::read_vm_log() {
    return "Error in parsing the log file";
}

void VBOX_BASE::dump_vmguestlog_entries() {}

bool VBOX_BASE::is_vm_machine_configuration_available() {
    return false;
}

bool VBOX_BASE::is_logged_failure_vm_extensions_disabled() {
    return false;
}

bool VBOX_BASE::is_logged_failure_vm_extensions_in_use() {
    return false;
}

bool VBOX_BASE::is_logged_failure_vm_extensions_not_supported() {
    return false;
}

bool VBOX_BASE::is_logged_failure_vm_powerup() {
    return false;
}

bool VBOX_BASE::is_logged_failure_host_out_of_memory() {
    return false;
}

bool VBOX_BASE::is_logged_failure_guest_job_out_of_memory() {
    return false;
}

int VBOX_BASE::get_system_log(std::string&, bool, unsigned int) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_BASE::get_vm_log(std::string&, bool, unsigned int) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_BASE::get_trace_log(std::string&, bool, unsigned int) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_BASE::get_startup_log(std::string&, bool, unsigned int) {
    return ERR_NOT_IMPLEMENTED;
}

void VBOX_BASE::sanitize_format(std::string&) {}
