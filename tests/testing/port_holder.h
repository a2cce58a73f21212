// A listening socket on 127.0.0.1 that stands for another program holding
// a port, for tests of what the task and the stand-in do with taken ports.
#ifndef HC_TESTING_PORT_HOLDER_H
#define HC_TESTING_PORT_HOLDER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/cloexec.h"

namespace hc_test {

class PortHolder {
  public:
    // Holds `port`, or (0) one the system picks. Close-on-exec: a VM process
    // started meanwhile must not keep the port once the holder lets go.
    explicit PortHolder(int port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (hc::set_cloexec(fd_) != 0 ||
            bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~PortHolder() {
        if (fd_ >= 0) close(fd_);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool holds() const { return fd_ >= 0; }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace hc_test

#endif
