// Finding VirtualBox and the host facts VM creation depends on.
#include "hypervisor/vbox_vm.h"
#include "support/error_numbers.h"

// Not built yet: every operation below is a placeholder that fails.

namespace vboxmanage {

int VBOX_VM::initialize() {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_version_information(std::string&, std::string&) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_install_directory(std::string&) {
    return ERR_NOT_IMPLEMENTED;
}

bool VBOX_VM::is_system_ready(std::string&) {
    return false;
}

bool VBOX_VM::is_extpack_installed() {
    return false;
}

int VBOX_VM::get_guest_additions(std::string&) {
    return ERR_NOT_IMPLEMENTED;
}

int VBOX_VM::get_default_network_interface(std::string&) {
    return ERR_NOT_IMPLEMENTED;
}

bool VBOX_VM::is_hostrtc_set_to_utc() {
    return false;
}

}  // namespace vboxmanage

bool is_kavri_client_version_newer(APP_INIT_DATA&, int, int, int) {
    return false;
}
