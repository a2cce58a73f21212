// Binding a VM's forwarded and remote-desktop ports.
#include "host_ports.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util.h"

namespace standin {

namespace {

// A listening socket on ip:port (all addresses when ip is empty), or -1 with
// errno set.
int listen_on(const std::string& ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Without this, a program the VM process execs would inherit the socket and could keep the
    // port held after release().
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int one = 1;
    // Lets a port bind again while old connections on it linger in TIME_WAIT, as after a quick
    // restart.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // inet_pton takes only a numeric IPv4 address and sets no errno for other text, so one is
    // chosen here for the caller.
    if (!ip.empty() && inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        close(fd);
        errno = EADDRNOTAVAIL;
        return -1;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 4) != 0) {
        // close() may overwrite errno, and the caller reports the bind or listen failure.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

bool refuses_taken_forward(const Version& version) {
    int major = 0, minor = 0, release = 0;
    // 7.1.6 gives true, 7.1.8 and 7.0.20 false, as does a number without three parts.
    if (sscanf(version.number.c_str(), "%d.%d.%d", &major, &minor, &release) != 3) return false;
    return major == 7 && minor == 1 && release <= 6;
}

std::vector<UnboundRule> HeldPorts::take(const Machine& m, int& vrde_error) {
    std::vector<UnboundRule> taken;
    for (const NatRule& r : m.nat_rules) {
        // Rules of adapters not in NAT mode and non-TCP rules are skipped, not reported as
        // unbound.
        if (m.get(strformat("nic%d", r.nic)) != "nat" || r.proto != "tcp") continue;
        int fd = listen_on(r.host_ip, r.host_port);
        if (fd < 0)
            taken.push_back({r, errno});
        else
            fds_.push_back(fd);
    }
    vrde_error = 0;
    if (m.get("vrde") == "on") {
        int fd = listen_on(m.get("vrdeaddress"), atoi(m.get("vrdeport", "3389").c_str()));
        if (fd < 0)
            vrde_error = errno;
        else
            fds_.push_back(fd);
    }
    return taken;
}

void HeldPorts::release() {
    for (int fd : fds_) close(fd);
    // Emptied so that the destructor does not close the same descriptor numbers again.
    fds_.clear();
}

}  // namespace standin
