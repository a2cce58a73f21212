// The processor counts from sysctl.
#include <sys/sysctl.h>
#include <sys/types.h>

#include "support/host_cpus.h"

namespace hc {

namespace {

int sysctl_int(const char* name) {
    int value = 0;
    size_t size = sizeof value;
    // A name the system lacks, a value of another size than int, or a count below 1 all give 0,
    // which HostCpus takes as unknown.
    if (sysctlbyname(name, &value, &size, nullptr, 0) != 0 || size != sizeof value) return 0;
    return value > 0 ? value : 0;
}

}  // namespace

HostCpus host_cpus() {
    HostCpus cpus;
    cpus.configured = sysctl_int("hw.ncpu");
    cpus.online = sysctl_int("hw.activecpu");
    return cpus;
}

}  // namespace hc
