#include "support/network_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/cloexec.h"
#include "support/error_numbers.h"
#include "support/time_util.h"

namespace {

// A close-on-exec TCP socket bound to `port` (0: one the system picks) on
// the loopback or every address, in `sock`: 0 or the failure.
int bind_tcp(bool is_remote, int port, int& sock, struct sockaddr_in& addr) {
    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return ERR_SOCKET;
    if (hc::set_cloexec(sock) != 0) {
        close(sock);
        return ERR_FCNTL;
    }
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(is_remote ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return ERR_BIND;
    }
    return 0;
}

}  // namespace

bool kavri_port_is_free(bool is_remote, int port) {
    if (port <= 0 || port > 65535) return false;
    int sock = -1;
    struct sockaddr_in addr;
    if (bind_tcp(is_remote, port, sock, addr) != 0) return false;
    close(sock);
    return true;
}

int kavri_get_port(bool is_remote, int& port) {
    int sock = -1;
    struct sockaddr_in addr;
    int rc = bind_tcp(is_remote, 0, sock, addr);
    if (rc == ERR_SOCKET) {
        char msg[256];
        snprintf(msg, sizeof msg, "%s socket()", time_to_string(dtime()));
        perror(msg);
    }
    if (rc) return rc;
    socklen_t len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        int e = errno;
        close(sock);
        return e;
    }
    port = ntohs(addr.sin_port);
    close(sock);
    return 0;
}
