// The VM process: what VBoxHeadless is to VirtualBox. startvm launches it
// detached; it writes VBox.log, runs the guest program, obeys the requests
// of controlvm and snapshot, and keeps the machine's state in the registry.
#ifndef HC_TOOLS_VBOXMANAGE_VM_PROCESS_H
#define HC_TOOLS_VBOXMANAGE_VM_PROCESS_H

#include <string>

namespace standin {

// Runs the machine with the given UUID until it powers off, saves its state
// or crashes; returns the process exit status.
int vm_process_main(const std::string& uuid);

}  // namespace standin

#endif
