// A blank hard disk image made by VirtualBox itself ("createmedium"), for a
// throwaway VM that needs a disk but no guest.
#ifndef HC_HYPERVISOR_BLANK_DISK_H
#define HC_HYPERVISOR_BLANK_DISK_H

#include <string>

#include "hypervisor/vbox_base.h"

namespace vboxmanage {

// Makes a dynamic VDI image of `size_mb` megabytes at `path` (which must not
// exist) and registers it; 0 or the failure. `uuid` gets the UUID VirtualBox
// printed, or "" when it printed none.
int create_blank_disk(VBOX_BASE& vm, const std::string& path, int size_mb, std::string& uuid);

}  // namespace vboxmanage

#endif
