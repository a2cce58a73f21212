// VirtualBox's extension pack as the stand-in has it installed: named
// "Oracle VM VirtualBox Extension Pack" up to 7.0 and "Oracle VirtualBox
// Extension Pack" from 7.1, with the remote-desktop (VRDE) module until
// 7.1.16 and 7.2.6. The "extpack" fault picks the shape, "no-extpack" none.
#ifndef HC_TOOLS_VBOXMANAGE_EXTPACK_H
#define HC_TOOLS_VBOXMANAGE_EXTPACK_H

#include <string>

#include "faults.h"
#include "version.h"

namespace standin {

struct ExtPack {
    std::string shape;  // "7.0", "7.1" or "7.2.6"
    std::string name;
    std::string vrde_module;  // "" when the pack has none
    std::string crypto_module;
    std::string description;
};

// False when no pack is installed.
bool installed_extpack(const Faults& faults, ExtPack& pack);

// "list extpacks" as that VirtualBox prints it.
std::string extpack_listing(const Faults& faults, const Version& version);

// The pack's line under "Installed Extension Packs:" in VBox.log.
std::string extpack_log_line(const Faults& faults, const Version& version);

// Whether a machine whose remote desktop is "vrde" with "vrdeextpack" as its
// provider fails to power up: the pack provides no server.
bool vrde_powerup_fails(const Faults& faults, const std::string& vrde,
                        const std::string& vrdeextpack, std::string& pack_name);

}  // namespace standin

#endif
