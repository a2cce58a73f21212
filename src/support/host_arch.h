// The machine's processor architecture, and whether this program runs
// translated (an x86_64 build under Rosetta on a Mac with Apple silicon, which
// still must know that the Mac is arm64). The controller asks host_arch();
// the test build can make it answer for a host the stand-ins play.
#ifndef HC_SUPPORT_HOST_ARCH_H
#define HC_SUPPORT_HOST_ARCH_H

namespace hc {

enum class Cpu { kUnknown, kX86_64, kArm64 };

struct HostArch {
    Cpu cpu = Cpu::kUnknown;  // the machine's
    bool translated = false;  // this program's code is not the machine's own
};

// "x86_64", "arm64" or "unknown".
const char* cpu_name(Cpu cpu);

// From a machine name as uname and this program write it ("x86_64", "amd64",
// "arm64", "aarch64"); kUnknown for anything else.
Cpu cpu_from_name(const char* name);

// What this program was compiled for.
Cpu build_cpu();

// The host as the program sees it: detected on first use, unless the test
// build set it first.
const HostArch& host_arch();

// From now on host_arch() answers `arch`. For the test build only.
void set_host_arch(const HostArch& arch);

// The platform's own answer (host_arch_darwin.cc / host_arch_linux.cc),
// whatever the test build set.
HostArch detect_host_arch();

}  // namespace hc

#endif
