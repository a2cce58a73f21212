/*
 * Splits a platform tag into system and architecture: "linux.amd64" gives "linux" and "amd64".
 */
#include "host.h"

#include "platform.h"

namespace standin {

bool known_platform(const std::string& tag) {
    return tag == "darwin.arm64" || tag == "darwin.amd64" || tag == "linux.amd64" ||
           tag == "linux.arm64";
}

HostPlatform played_host(const Faults& faults) {
    std::string tag = faults.host.empty() ? host_build_tag() : faults.host;
    size_t dot = tag.find('.');
    // Relies on a dot in the tag; known_platform lists the accepted forms.
    return HostPlatform{tag.substr(0, dot), tag.substr(dot + 1)};
}

}  // namespace standin
