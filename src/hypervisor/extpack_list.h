// What "VBoxManage list extpacks" says about the remote-desktop server: the
// VM's remote desktop can be turned on only when VirtualBox's own pack
// carries the server, and a pack without it makes such a VM fail to power up.
// A pack of another version than VirtualBox's (one of them updated without
// the other) is a known cause of saved states that fail to load.
#ifndef HC_HYPERVISOR_EXTPACK_LIST_H
#define HC_HYPERVISOR_EXTPACK_LIST_H

#include <string>

struct REMOTE_DESKTOP_PACK {
    enum State {
        kNoPack,     // VirtualBox's extension pack is not installed
        kNoModule,   // it is, without the remote-desktop (VRDE) module
        kNotUsable,  // it is, but VirtualBox says it cannot be used
        kReady,      // it provides the VBoxVRDP module
    };
    State state = kNoPack;
    // The pack's name and version as listed, and, when not usable,
    // VirtualBox's reason.
    std::string name;
    std::string version;
    std::string why_unusable;
    // Its version is not the VirtualBox version it was read with.
    bool version_differs = false;
};

// Reads the listing one record ("Pack no. N:" and the lines up to the next
// one) at a time. The pack is "Oracle VM VirtualBox Extension Pack" up to
// VirtualBox 7.0 and "Oracle VirtualBox Extension Pack" from 7.1; its record
// must give "VBoxVRDP" as its "VRDE Module:" (empty from 7.1.16 and 7.2.6).
// A pack whose version differs from `virtualbox_version` ("7.1.12"; a
// version that is not known compares equal) is ready only when its record
// says "Usable: true".
REMOTE_DESKTOP_PACK remote_desktop_pack(const std::string& listing,
                                        const std::string& virtualbox_version);

#endif
