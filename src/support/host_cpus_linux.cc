// The processor counts from sysconf.
#include <unistd.h>

#include "support/host_cpus.h"

namespace hc {

HostCpus host_cpus() {
    HostCpus cpus;
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; that, zero and anything from 1048576 up become 0, so the cast
    // to int cannot overflow.
    cpus.configured = configured > 0 && configured < 1 << 20 ? static_cast<int>(configured) : 0;
    cpus.online = online > 0 && online < 1 << 20 ? static_cast<int>(online) : 0;
    return cpus;
}

}  // namespace hc
