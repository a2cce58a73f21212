/*
 * Asks the system for an unused TCP port by binding a temporary socket to port 0 and reading back
 * the number it was given. The socket is closed on each path after its creation, so the port is
 * not reserved for the caller, who should bind it soon.
 */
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

int kavri_get_port(bool is_remote, int& port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        char msg[256];
        snprintf(msg, sizeof msg, "%s socket()", time_to_string(dtime()));
        perror(msg);
        return ERR_SOCKET;
    }
    if (hc::set_cloexec(sock) != 0) {
        close(sock);
        return ERR_FCNTL;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(is_remote ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return ERR_BIND;
    }
    socklen_t len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        close(sock);
        return e;
    }
    // The address holds the port in network byte order.
    port = ntohs(addr.sin_port);
    close(sock);
    return 0;
}
