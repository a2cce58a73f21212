// Names of architectures, and the one answer the program uses.
#include "support/host_arch.h"

#include <string.h>

namespace hc {

namespace {

// Nothing here sets this back to false, so once set_host_arch() has run, override_arch stays the
// source of the answer.
bool overridden = false;
HostArch override_arch;

}  // namespace

const char* cpu_name(Cpu cpu) {
    switch (cpu) {
        case Cpu::kX86_64:
            return "x86_64";
        case Cpu::kArm64:
            return "arm64";
        // There is no default case, so a compiler's switch warnings can point out an enumerator
        // added without a name here.
        case Cpu::kUnknown:
            break;
    }
    return "unknown";
}

Cpu cpu_from_name(const char* name) {
    if (!strcmp(name, "x86_64") || !strcmp(name, "amd64")) return Cpu::kX86_64;
    if (!strcmp(name, "arm64") || !strcmp(name, "aarch64")) return Cpu::kArm64;
    return Cpu::kUnknown;
}

Cpu build_cpu() {
#if defined(__x86_64__)
    return Cpu::kX86_64;
#elif defined(__aarch64__) || defined(__arm64__)
    return Cpu::kArm64;
#else
    return Cpu::kUnknown;
#endif
}

const HostArch& host_arch() {
    // Tested on each call, ahead of the cached detection, so an override set after the first call
    // still takes effect.
    if (overridden) return override_arch;
    static const HostArch detected = detect_host_arch();
    return detected;
}

void set_host_arch(const HostArch& arch) {
    override_arch = arch;
    overridden = true;
}

}  // namespace hc
