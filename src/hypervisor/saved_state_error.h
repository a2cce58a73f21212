// Whether VirtualBox refused to start (or even to describe) a VM because
// it cannot load the VM's saved execution state: one written by another
// VirtualBox version, or a save cut short. Such a state fails every start
// until it is discarded, while the VM's disk is still there to boot from.
#ifndef HC_HYPERVISOR_SAVED_STATE_ERROR_H
#define HC_HYPERVISOR_SAVED_STATE_ERROR_H

#include <string>

namespace hc {

// True when one of VBoxManage's error lines in `output` is a saved-state
// load error (a VERR_SSM_... status, "Failed to load unit '...'", or "The
// saved state file '...' is invalid"); `words` gets that line without its
// "VBoxManage: error: " prefix.
bool unloadable_saved_state(const std::string& output, std::string& words);

}  // namespace hc

#endif
