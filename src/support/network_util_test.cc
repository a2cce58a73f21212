/*
 * Checks the port functions against real sockets: a test holds a port with a listener, asks about
 * it, then releases it and asks again. Ports come from the system or from a search for free ones,
 * except for 1023, which is tried in a child process without root's rights. The last test sets the
 * global port range and must clear it before it ends.
 */
#include "support/network_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

TEST(KavriGetPort, PortIsFreeOnLoopbackRightAfterwards) {
    for (bool is_remote : {false, true}) {
        int port = 0;
        ASSERT_EQ(kavri_get_port(is_remote, port), 0);
        EXPECT_GE(port, 1);
        EXPECT_LE(port, 65535);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0) << port;
        close(s);
    }
}

TEST(KavriPortIsFree, HeldPortIsTakenOnBothAddressesUntilReleased) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from memset, so the system picks one, and getsockname below tells which.
    ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(s, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
    int port = ntohs(addr.sin_port);
    EXPECT_FALSE(kavri_port_is_free(false, port));
    EXPECT_FALSE(kavri_port_is_free(true, port));
    close(s);
    EXPECT_TRUE(kavri_port_is_free(false, port));
    for (int bad : {0, -1, 65536}) EXPECT_FALSE(kavri_port_is_free(false, bad)) << bad;
}

// A listening socket on 127.0.0.1:port (0: one the system picks), its port
// in `port`; -1 when it cannot be had.
int listen_on(int& port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: a failed socket() stops the chain before bind() gets -1, and the cleanup
    // closes only a socket that was made.
    if (s < 0 || bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, 1) != 0 || getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return s;
}

TEST(KavriPortBindError, NamesWhyAPortCannotBeBound) {
    int port = 0;
    int s = listen_on(port);
    ASSERT_GE(s, 0);
    EXPECT_EQ(kavri_port_bind_error(false, port), EADDRINUSE);
    close(s);
    EXPECT_EQ(kavri_port_bind_error(false, port), 0);

#ifdef __linux__
    // A privileged port, tried as a user that may not bind it.
    int unprivileged_start = 1024;
    // If the file cannot be opened, the value stays at 1024.
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivileged_start;
    if (unprivileged_start <= 1023) GTEST_SKIP() << "every user may bind port 1023 here";
    // The user is changed in a child so that the test process keeps its own rights. Its exit code
    // is 0 for EACCES, 1 for any other answer and 100 when root could not be given up.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(100);
        _exit(kavri_port_bind_error(false, 1023) == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Tests confine the choice to ports they can hold: taken in turn, and
// bind()'s failure once every one is held.
TEST(KavriGetPort, ChoosesInTurnWithinAGivenRangeUntilEveryPortIsHeld) {
    int first = 0;
    int held = -1;
    // The start depends on the pid, so runs side by side mostly begin at different groups of
    // three: pid 4001 gives 21000 + 1001 * 3 = 24003.
    for (first = 21000 + (getpid() % 3000) * 3; first < 32000; first += 3) {
        if (kavri_port_is_free(false, first) && kavri_port_is_free(false, first + 2)) {
            // A copy, since listen_on writes to its argument and `first` must stay the start of
            // the group.
            int middle = first + 1;
            held = listen_on(middle);
            if (held >= 0) break;
        }
    }
    ASSERT_GE(held, 0);
    kavri_set_port_range(first, first + 2);
    int a = 0, b = 0, c = 0;
    // With the middle port held, the first call takes offset 0, the second fails on 1 and takes 2,
    // and the third wraps round to 0.
    EXPECT_EQ(kavri_get_port(false, a), 0);
    EXPECT_EQ(kavri_get_port(false, b), 0);
    EXPECT_EQ(kavri_get_port(false, c), 0);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, first + 2);
    EXPECT_EQ(c, first);
    int other = first;
    int held_too = listen_on(other);
    ASSERT_GE(held_too, 0);
    int third = first + 2;
    int held_last = listen_on(third);
    ASSERT_GE(held_last, 0);
    int none = 0;
    EXPECT_EQ(kavri_get_port(false, none), -180);
    // The range is global and would otherwise confine later calls in this process too.
    kavri_set_port_range(0, 0);
    EXPECT_EQ(kavri_get_port(false, none), 0);
    // All three ports are still held here, so the system's pick has to lie outside them; that is
    // why the sockets are closed last.
    EXPECT_TRUE(none < first || none > first + 2);
    close(held);
    close(held_too);
    close(held_last);
}

}  // namespace
