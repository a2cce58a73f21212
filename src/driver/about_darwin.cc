// What a macOS build runs on. Each half of a universal binary is compiled on
// its own, so it reports its own architecture and deployment target.
#include "driver/about.h"

#include "support/host_arch.h"

std::string build_platform() {
    std::string text = std::string("macOS ") + hc::cpu_name(hc::build_cpu());
#ifdef __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
    // 101500 for 10.15, 110000 for 11.0 (1015 before 10.10).
    int v = __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__;
    int major = v >= 100000 ? v / 10000 : v / 100;
    int minor = v >= 100000 ? v / 100 % 100 : v / 10 % 10;
    text += ", macOS " + std::to_string(major) + "." + std::to_string(minor) + " or later";
#endif
    return text;
}
