// The machine's architecture from uname. Translation (such as qemu-user) is
// not looked for: nothing the program does depends on it here.
#include <sys/utsname.h>

#include "support/host_arch.h"

namespace hc {

HostArch detect_host_arch() {
    HostArch arch;
    struct utsname u;
    arch.cpu = uname(&u) == 0 ? cpu_from_name(u.machine) : build_cpu();
    if (arch.cpu == Cpu::kUnknown) arch.cpu = build_cpu();
    return arch;
}

}  // namespace hc
