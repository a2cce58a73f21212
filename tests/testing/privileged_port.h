// A port this user may not bind, for tests of what the task and the
// stand-in say when a bind is refused for want of the right rather than
// because another program holds the port.
#ifndef HC_TESTING_PRIVILEGED_PORT_H
#define HC_TESTING_PRIVILEGED_PORT_H

#include <stdlib.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#endif

#include <fstream>
#include <string>

namespace hc_test {

// The privileged port the tests use.
constexpr int kPrivilegedPort = 1023;

// Makes every process this one starts from now on an ordinary user's as
// far as ports go, so that none of them may bind kPrivilegedPort. False,
// with the reason in `why_not`, where that cannot be had here.
inline bool lose_privileged_ports(std::string& why_not) {
#ifdef __linux__
    int unprivileged_start = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivileged_start;
    if (unprivileged_start <= kPrivilegedPort) {
        why_not = "every user may bind port " + std::to_string(kPrivilegedPort) + " here";
        return false;
    }
    // Root binds a privileged port by this capability; the processes started
    // without it in their bounding set do not get it back.
    if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_NET_BIND_SERVICE, 0, 0, 0) != 0) {
        why_not = "the capability to bind privileged ports cannot be dropped here";
        return false;
    }
    return true;
#else
    why_not = "privileged ports are tried on Linux only";
    return false;
#endif
}

}  // namespace hc_test

#endif
