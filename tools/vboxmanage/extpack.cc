// The shapes of VirtualBox's extension pack.
#include "extpack.h"

#include "util.h"

namespace standin {

namespace {

// The pack's own version: VirtualBox's, unless one was updated without the
// other.
Version pack_version(const Faults& faults, const Version& virtualbox) {
    // Shared by the listing and the log line, so both report the same version.
    return faults.extpack_version.empty() ? virtualbox : parse_version(faults.extpack_version);
}

}  // namespace

// Fills in the pack and returns true, or returns false and leaves it untouched. With no shape set,
// "7.0" is assumed.
bool installed_extpack(const Faults& faults, ExtPack& pack) {
    if (faults.no_extpack) return false;
    pack.shape = faults.extpack.empty() ? "7.0" : faults.extpack;
    if (pack.shape == "7.0") {
        pack.name = "Oracle VM VirtualBox Extension Pack";
        pack.vrde_module = "VBoxVRDP";
        pack.crypto_module = "VBoxPuelCrypto";
        pack.description =
            "Oracle Cloud Infrastructure integration, Host Webcam, VirtualBox RDP, PXE ROM, Disk "
            "Encryption, NVMe, full VM encryption.";
    } else if (pack.shape == "7.1") {
        pack.name = "Oracle VirtualBox Extension Pack";
        pack.vrde_module = "VBoxVRDP";
        pack.crypto_module = "VBoxPuelCrypto";
        pack.description =
            "Oracle Cloud Infrastructure integration, VirtualBox RDP, PXE ROM, Disk Encryption, "
            "full VM encryption.";
    } else {
        // Shapes other than "7.0" and "7.1" get no module names, so in a fresh ExtPack both stay
        // empty. vrde_powerup_fails recognizes such a pack by that.
        pack.name = "Oracle VirtualBox Extension Pack";
        pack.description = "Oracle Cloud Infrastructure integration, PXE ROM.";
    }
    return true;
}

std::string extpack_listing(const Faults& faults, const Version& virtualbox) {
    const Version version = pack_version(faults, virtualbox);
    ExtPack p;
    if (!installed_extpack(faults, p)) return "Extension Packs: 0\n";
    std::string text = "Extension Packs: 1\nPack no. 0:   " + p.name + "\n";
    // This layout is spelled out literally to keep the blanks after labels without a value.
    if (p.shape == "7.0") {
        return text + "Version:      " + version.number + "\nRevision:     " + version.revision +
               "\nEdition:      \nDescription:  " + p.description +
               "\nVRDE Module:  " + p.vrde_module + "\nCrypto Module: " + p.crypto_module +
               "\nUsable:       true \nWhy unusable: \n";
    }
    // From 7.1 the values line up one column further, and empty ones have
    // no blank after their label.
    auto line = [](const char* label, const std::string& value) {
        // "Version:" is padded with eight blanks to 16 columns, while an empty "Edition:" ends at
        // its colon.
        return value.empty() ? std::string(label) + "\n"
                             : strformat("%-16s%s\n", label, value.c_str());
    };
    return text + line("Version:", version.number) + line("Revision:", version.revision) +
           line("Edition:", "") + line("Description:", p.description) +
           line("VRDE Module:", p.vrde_module) + line("Crypto Module:", p.crypto_module) +
           line("Usable:", "true") + line("Why unusable:", "");
}

std::string extpack_log_line(const Faults& faults, const Version& virtualbox) {
    const Version version = pack_version(faults, virtualbox);
    ExtPack p;
    if (!installed_extpack(faults, p)) return "  None installed!";
    std::string line =
        "  " + p.name + " (Version: " + version.display() + "; VRDE Module: " + p.vrde_module;
    // A pack without modules still gets both labels, ending in "; VRDE Module: ; Crypto Module:
    // )".
    if (p.shape != "7.0") line += "; Crypto Module: " + p.crypto_module;
    return line + ")";
}

// True if remote desktop is on, the installed pack has no module for it, and the machine asks for
// that pack by name, by "default" or by naming none. With no pack installed the answer is false.
bool vrde_powerup_fails(const Faults& faults, const std::string& vrde,
                        const std::string& vrdeextpack, std::string& pack_name) {
    ExtPack p;
    if (vrde != "on" || !installed_extpack(faults, p) || !p.vrde_module.empty()) return false;
    // Set before the last comparison, so pack_name may be filled in even when the result is false.
    pack_name = p.name;
    return vrdeextpack.empty() || vrdeextpack == "default" || vrdeextpack == p.name;
}

}  // namespace standin
