#include "support/network_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
