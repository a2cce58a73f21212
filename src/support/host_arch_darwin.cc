// The Mac's architecture from sysctl. A translated process sees an Intel
// machine almost everywhere, but "sysctl.proc_translated" tells it that it is
// translated and "hw.optional.arm64" that the machine is arm64; on an Intel
// Mac, or a macOS older than Apple silicon, neither name exists.
#include <sys/sysctl.h>

#include "support/host_arch.h"

namespace hc {

namespace {

bool sysctl_flag(const char* name) {
    int value = 0;
    size_t size = sizeof value;
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 && value == 1;
}

}  // namespace

HostArch detect_host_arch() {
    HostArch arch;
    arch.translated = sysctl_flag("sysctl.proc_translated");
    if (arch.translated || sysctl_flag("hw.optional.arm64")) {
        arch.cpu = Cpu::kArm64;
    } else {
        arch.cpu = build_cpu();
    }
    return arch;
}

}  // namespace hc
