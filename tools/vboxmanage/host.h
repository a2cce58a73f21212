// The host the stand-in plays: the platform VirtualBox was built for, as its
// logs name it ("darwin.arm64", "darwin.amd64", "linux.amd64"), and which VM
// architectures that host runs.
#ifndef HC_TOOLS_VBOXMANAGE_HOST_H
#define HC_TOOLS_VBOXMANAGE_HOST_H

#include <string>

#include "faults.h"

namespace standin {

struct HostPlatform {
    std::string os;    // "darwin" or "linux"
    std::string arch;  // "amd64" or "arm64"

    std::string tag() const { return os + "." + arch; }
    // What VirtualBox's log headers say of it.
    const char* os_product() const { return os == "darwin" ? "Darwin" : "Linux"; }
    const char* package_type() const {
        return os == "darwin" ? "DARWIN_64BITS_GENERIC" : "LINUX_64BITS_GENERIC";
    }
    // The machine architecture it runs, "x86" or "ARM" as VirtualBox's
    // messages name them: VirtualBox for ARM hosts runs ARM guests only.
    const char* machine_arch() const { return arch == "arm64" ? "ARM" : "x86"; }
};

// The faults file's "host" line, else the stand-in's own system with the
// architecture HC_TEST_HOST_ARCH names (else its own).
HostPlatform played_host(const Faults& faults);
// True for a "host" line's platform the stand-in can play.
bool known_platform(const std::string& tag);

}  // namespace standin

#endif
