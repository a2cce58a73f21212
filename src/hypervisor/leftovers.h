// The client's own leftovers in VirtualBox: when the client wipes the slot
// of a task whose VM was still registered, VirtualBox keeps the VM (and its
// disks) as inaccessible for good. A task sweeps them at start-up, touching
// nothing accessible and nothing outside the client's slots folder.
//
// What decides is only what VirtualBox says itself in forms it never
// translates, and the host: a job's text (a VM's description is its result
// name, printed raw by the long listings) never does. Listings only name
// candidates; each is asked about on its own before anything is done.
#ifndef HC_HYPERVISOR_LEFTOVERS_H
#define HC_HYPERVISOR_LEFTOVERS_H

#include <string>
#include <vector>

#include "hypervisor/vbox_base.h"

namespace vboxmanage {

// The form VirtualBox prints a UUID in: 8-4-4-4-12 hexadecimal digits.
bool is_uuid(const std::string& text);

// The UUIDs of the `"<inaccessible>" {uuid}` lines of `list vms`.
std::vector<std::string> parse_inaccessible_vm_uuids(const std::string& list_vms);

// The settings file of VM `uuid` when VirtualBox's answers about it are
// those of an inaccessible VM: `showvminfo UUID --machinereadable` gave only
// its name "<inaccessible>" and that UUID, and `showvminfo UUID` names an
// absolute settings path on the line after its UUID line. Empty otherwise.
std::string inaccessible_settings_file(const std::string& uuid, const std::string& machine_readable,
                                       const std::string& human);

// A disk of `list hdds` (or `showmediuminfo`): its UUID (the block's first
// line) and its location (the first value of the block that is an absolute
// path).
struct ListedDisk {
    std::string uuid;
    std::string location;
};
std::vector<ListedDisk> parse_hdd_list(const std::string& list_hdds);

// Whether `showmediuminfo` names any VM (or snapshot) that uses the disk:
// every user is printed with a "(UUID: x)" suffix.
bool medium_has_users(const std::string& medium_info);

// Whether `slots_folder` (the folder that holds the task's slot) is
// recognisably the client's: named "slots" and beside the "projects" folder
// that holds the project directory. Both paths as the host resolves them.
bool is_client_slots_folder(const std::string& slots_folder, const std::string& project_dir);

// Whether `path` lies inside a folder of `slots_folder`:
// slots_folder/SLOT/... with SLOT a plain name.
bool in_client_slot(const std::string& path, const std::string& slots_folder);

// Whether nothing is at `path` any more (not even a dangling link).
bool is_gone(const std::string& path);

// Lists VirtualBox's VMs and disks; then unregisters each inaccessible VM
// whose settings file lay in a slot of this client and is gone, and closes
// each disk there whose file is gone and that no VM uses, one log line each.
// Only whole listings (exit status 0, within the cap) are acted on; a slot
// outside the client's slots folder skips the sweep with one line.
void sweep_wiped_slots(VBOX_BASE& vm);

}  // namespace vboxmanage

#endif
