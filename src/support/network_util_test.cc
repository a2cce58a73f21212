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

}  // namespace
