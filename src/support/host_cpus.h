// How many processors the host has, as its operating system counts them:
// the answer when VirtualBox's own listing of the host cannot be read.
#ifndef HC_SUPPORT_HOST_CPUS_H
#define HC_SUPPORT_HOST_CPUS_H

namespace hc {

struct HostCpus {
    int configured = 0;  // 0 when unknown
    int online = 0;      // 0 when unknown
};

// The platform's own answer (host_cpus_darwin.cc / host_cpus_linux.cc).
HostCpus host_cpus();

}  // namespace hc

#endif
