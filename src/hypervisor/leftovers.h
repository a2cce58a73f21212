// The client's own leftovers in VirtualBox: when the client wipes the slot
// of a task whose VM was still registered, VirtualBox keeps the VM (and its
// disks) as inaccessible for good. A task sweeps them at start-up, touching
// nothing accessible and nothing outside the folder that holds the slots.
#ifndef HC_HYPERVISOR_LEFTOVERS_H
#define HC_HYPERVISOR_LEFTOVERS_H

#include <string>
#include <vector>

#include "hypervisor/vbox_base.h"

namespace vboxmanage {

// An inaccessible VM of `list vms --long`.
struct InaccessibleVm {
    std::string uuid;
    std::string config_file;
};

// A disk of `list hdds`.
struct ListedDisk {
    std::string uuid;
    std::string location;
    bool inaccessible = false;
    // The UUIDs of the VMs that use it.
    std::vector<std::string> users;
};

std::vector<InaccessibleVm> parse_inaccessible_vms(const std::string& list_vms_long);
std::vector<ListedDisk> parse_hdd_list(const std::string& list_hdds);

// Whether `path` lies inside a folder of `slots_folder` (the folder that
// holds the task's slot): slots_folder/SLOT/... with SLOT a plain name.
bool in_client_slot(const std::string& path, const std::string& slots_folder);

// One `list vms --long` and one `list hdds`; then unregisters each
// inaccessible VM whose settings file lay in a slot of this client, and
// closes each inaccessible disk there that no remaining VM uses, one log
// line each. A listing that fails skips the sweep.
void sweep_wiped_slots(VBOX_BASE& vm);

}  // namespace vboxmanage

#endif
