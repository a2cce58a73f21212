#include "hypervisor/host_ports.h"

#include <gtest/gtest.h>

namespace {

using vboxmanage::HostPort;
using vboxmanage::parse_host_ports;

TEST(HostPorts, ForwardsAndRemoteDesktopOfMachineReadableInfo) {
    std::vector<HostPort> ports = parse_host_ports(
        "name=\"kavri_1\"\r\n"
        "Forwarding(0)=\"tcp_44833_80,tcp,127.0.0.1,44833,,80\"\r\n"
        "Forwarding(1)=\"ssh,tcp,,2222,,22\"\n"
        "Forwarding(2)=\"dns,udp,127.0.0.1,5353,,53\"\n"
        "Forwarding(3)=\"bad,tcp,127.0.0.1,99999,,80\"\n"
        "Forwarding(4)=\"short,tcp,127.0.0.1\"\n"
        "vrde=\"on\"\n"
        "vrdeport=5901\n");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].rule, "tcp_44833_80");
    EXPECT_FALSE(ports[0].is_remote);
    EXPECT_EQ(ports[0].host_port, 44833);
    EXPECT_EQ(ports[0].guest_port, 80);
    EXPECT_EQ(ports[1].rule, "ssh");
    EXPECT_TRUE(ports[1].is_remote);
    EXPECT_EQ(ports[2].rule, "");
    EXPECT_EQ(ports[2].host_port, 5901);

    // Remote desktop off: its port binds nothing.
    EXPECT_TRUE(parse_host_ports("vrde=\"off\"\nvrdeport=5901\n").empty());
    EXPECT_TRUE(parse_host_ports("").empty());
}

TEST(HostPorts, PortOfARefusedRedirection) {
    EXPECT_EQ(vboxmanage::refused_redirection_port(
                  "00:00:00.1 ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) aText={NAT#0: "
                  "configuration error: failed to set up redirection of 44833 to 80. Probably a "
                  "conflict with existing services or other rules (VERR_NAT_REDIR_SETUP)}\n"),
              44833);
    EXPECT_EQ(vboxmanage::refused_redirection_port("Power up failed (vrc=VERR_VMX_NO_VMX"), 0);
}

}  // namespace
