/*
 * Answers questions about TCP ports by binding a socket and closing it again, so a result holds
 * for that moment only. A check of one port goes through kavri_port_bind_error to bind_tcp; a
 * choice goes to bind_in_range when a range is set, else to bind_tcp with port 0, and the port is
 * read back from the socket. The range and its turn are globals that last from call to call.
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

namespace {

// A close-on-exec TCP socket bound to `port` (0: one the system picks) on
// the loopback or every address, in `sock`: 0 or the failure, its errno in
// `bind_errno`.
int bind_tcp(bool is_remote, int port, int& sock, struct sockaddr_in& addr, int& bind_errno) {
    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        bind_errno = errno;
        return ERR_SOCKET;
    }
    if (hc::set_cloexec(sock) != 0) {
        // Saved before close(), which may overwrite errno.
        bind_errno = errno;
        close(sock);
        return ERR_FCNTL;
    }
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(is_remote ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        bind_errno = errno;
        close(sock);
        return ERR_BIND;
    }
    return 0;
}

int bind_tcp(bool is_remote, int port, int& sock, struct sockaddr_in& addr) {
    int ignored = 0;
    return bind_tcp(is_remote, port, sock, addr, ignored);
}

// The range kavri_set_port_range gave (none: 0), and the next to try.
int g_range_first = 0, g_range_last = 0, g_range_next = 0;

// A socket bound to the next port of the range that binds.
int bind_in_range(bool is_remote, int& sock, struct sockaddr_in& addr) {
    // g_range_next is an offset from the first port, not a port: with 21000 to 21002 and an offset
    // of 1, the order tried is 21001, 21002, 21000.
    int count = g_range_last - g_range_first + 1;
    for (int i = 0; i < count; ++i) {
        int offset = (g_range_next + i) % count;
        int rc = bind_tcp(is_remote, g_range_first + offset, sock, addr);
        // Only a failed bind moves on to the next port; a failure to make the socket has nothing
        // to do with the port and ends the search.
        if (rc == ERR_BIND) continue;
        if (rc == 0) g_range_next = (offset + 1) % count;
        return rc;
    }
    return ERR_BIND;
}

}  // namespace

int kavri_port_bind_error(bool is_remote, int port) {
    // Port 0 would bind to one the system picks, and the cast to 16 bits would turn 65536 into 0.
    if (port <= 0 || port > 65535) return EINVAL;
    int sock = -1, error = 0;
    struct sockaddr_in addr;
    // EIO stands in when no errno was left, so a failure never reads as 0, "can be bound".
    if (bind_tcp(is_remote, port, sock, addr, error) != 0) return error ? error : EIO;
    close(sock);
    return 0;
}

bool kavri_port_is_free(bool is_remote, int port) {
    return kavri_port_bind_error(is_remote, port) == 0;
}

void kavri_set_port_range(int first, int last) {
    // A range that fails these checks is stored as 0, which kavri_get_port takes as no range.
    bool valid = first > 0 && last >= first && last <= 65535;
    g_range_first = valid ? first : 0;
    g_range_last = valid ? last : 0;
    g_range_next = 0;
}

int kavri_get_port(bool is_remote, int& port) {
    int sock = -1;
    struct sockaddr_in addr;
    int rc = g_range_first ? bind_in_range(is_remote, sock, addr)
                           : bind_tcp(is_remote, 0, sock, addr);
    if (rc == ERR_SOCKET) {
        char msg[256];
        snprintf(msg, sizeof msg, "%s socket()", time_to_string(dtime()));
        perror(msg);
    }
    // bind_tcp has already closed the socket on its failures, so there is none to close here.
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
