// A host shared with other programs and other VMs: forwarded and
// remote-desktop ports the VM holds or finds taken, the refusals around a
// shared parent disk, and machines and disks left behind by a deleted folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/port_holder.h"
#include "testing/privileged_port.h"
#include "standin_harness.h"
#include "util.h"

namespace standin_test {
namespace {

using Listener = hc_test::PortHolder;

// Whether another program could bind 127.0.0.1:port now.
bool bindable(int port) {
    Listener l(port);
    return l.holds();
}

// A port nobody holds at this moment.
int free_port() {
    Listener l;
    return l.port();
}

void forward(const Sandbox& sb, int host_port, int guest_port) {
    sb.ok({"modifyvm", "vm", "--natpf1",
           ",tcp,127.0.0.1," + std::to_string(host_port) + ",," + std::to_string(guest_port)});
}

TEST(SharedHost, RunningVmHoldsItsPortsAndMovesThemWhenChanged) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", "sleep 60\n"));
    int pf = free_port(), rd = free_port(), moved = free_port();
    forward(sb, pf, 80);
    sb.ok({"modifyvm", "vm", "--vrde", "on", "--vrdeport", std::to_string(rd), "--vrdeaddress",
           "127.0.0.1"});
    EXPECT_TRUE(contains(sb.ok({"showvminfo", "vm", "--machinereadable"}),
                         "Forwarding(0)=\"tcp_" + std::to_string(pf) + "_80,tcp,127.0.0.1," +
                             std::to_string(pf) + ",,80\"\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    EXPECT_FALSE(bindable(pf));
    EXPECT_FALSE(bindable(rd));

    sb.ok({"controlvm", "vm", "natpf1", "delete", "tcp_" + std::to_string(pf) + "_80"});
    sb.ok({"controlvm", "vm", "natpf1", ",tcp,127.0.0.1," + std::to_string(moved) + ",,80"});
    EXPECT_TRUE(bindable(pf));
    EXPECT_FALSE(bindable(moved));
    int rd2 = free_port();
    sb.ok({"controlvm", "vm", "vrdeport", std::to_string(rd2)});
    EXPECT_TRUE(bindable(rd));
    EXPECT_FALSE(bindable(rd2));

    sb.ok({"controlvm", "vm", "poweroff"});
    EXPECT_TRUE(eventually([&] { return bindable(moved) && bindable(rd2); }));
}

TEST(SharedHost, TakenForwardRefusesPowerUpOnlyWhereTheVersionDoes) {
    struct Case {
        const char* version;
        bool refused;
    };
    for (const Case& c : {Case{"7.1.4r165100", true}, Case{"7.0.14r161095", false},
                          Case{"7.1.12r169651", false}}) {
        SCOPED_TRACE(c.version);
        Sandbox sb;
        sb.faults(std::string("version ") + c.version + "\n");
        sb.make_vm("vm", sb.guest("disk.img", "sleep 60\n"));
        Listener other;
        Listener other_rd;
        forward(sb, other.port(), 22);
        sb.ok({"modifyvm", "vm", "--vrde", "on", "--vrdeport", std::to_string(other_rd.port()),
               "--vrdeaddress", "127.0.0.1"});
        Result r = sb.run({"startvm", "vm", "--type", "headless"});
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.output, "NAT#0: configuration error: failed to set up "
                                           "redirection of " +
                                               std::to_string(other.port()) + " to 22."));
            EXPECT_TRUE(contains(r.output, "(VERR_NAT_REDIR_SETUP)"));
            EXPECT_TRUE(contains(r.output, "(0x80004005)"));
            EXPECT_EQ(sb.vm_state("vm"), "poweroff");
            EXPECT_TRUE(contains(sb.vm_log("vm"), "Power up failed (vrc=VERR_NAT_REDIR_SETUP"));
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(sb.vm_state("vm"), "running");
            std::string log = sb.vm_log("vm");
            EXPECT_TRUE(contains(log, "NAT: Failed to redirect TCP 127.0.0.1:" +
                                          std::to_string(other.port()) +
                                          " -> 0.0.0.0:22 (Address already in use)"));
            EXPECT_TRUE(contains(log, "VRDE: Warning: failed to launch VRDE server "
                                      "(VERR_NET_ADDRESS_IN_USE)"));
            sb.ok({"controlvm", "vm", "poweroff"});
        }
    }
}

// A port this user may not bind is refused as a taken one is, and the log
// names the cause.
TEST(SharedHost, PortThisUserMayNotBindIsNamedByItsCause) {
    std::string why_not;
    if (!hc_test::lose_privileged_ports(why_not)) GTEST_SKIP() << why_not;
    Sandbox sb;
    sb.faults("version 7.0.14r161095\n");
    sb.make_vm("vm", sb.guest("disk.img", "sleep 60\n"));
    std::string port = std::to_string(hc_test::kPrivilegedPort);
    forward(sb, hc_test::kPrivilegedPort, 22);
    sb.ok({"modifyvm", "vm", "--vrde", "on", "--vrdeport", port, "--vrdeaddress", "127.0.0.1"});
    sb.ok({"startvm", "vm", "--type", "headless"});
    std::string log = sb.vm_log("vm");
    EXPECT_TRUE(contains(log, "NAT: Failed to redirect TCP 127.0.0.1:" + port +
                                  " -> 0.0.0.0:22 (Permission denied)"))
        << log;
    EXPECT_TRUE(contains(log, "VRDE: Warning: failed to launch VRDE server (VERR_ACCESS_DENIED): "
                              "VirtualBox Remote Desktop Extension server can't bind to the "
                              "port(s): " +
                                  port));
    sb.ok({"controlvm", "vm", "poweroff"});
}

TEST(SharedHost, SavedMachineIsNotMutable) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("disk.img", "sleep 60\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    sb.ok({"controlvm", "vm", "savestate"});
    Result r = sb.run({"modifyvm", "vm", "--natpf1", ",tcp,127.0.0.1,5000,,80"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "The machine is not mutable (state is Saved)"));
    EXPECT_TRUE(contains(r.output, "(0x80bb0002)"));
    // The remote-desktop server's settings are not the saved hardware.
    sb.ok({"modifyvm", "vm", "--vrde", "off"});
    sb.ok({"discardstate", "vm"});
    sb.ok({"modifyvm", "vm", "--natpf1", ",tcp,127.0.0.1,5000,,80"});
}

TEST(SharedHost, DeletedFolderLeavesAnInaccessibleMachineAndDisk) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("slot/disk.img", "sleep 60\n"));
    std::string uuid;
    {
        std::string list = sb.ok({"list", "vms"});
        size_t at = list.find('{');
        ASSERT_NE(at, std::string::npos);
        uuid = list.substr(at + 1, 36);
    }
    standin::remove_tree(sb.path("slot"));

    EXPECT_EQ(sb.ok({"list", "vms"}), "\"<inaccessible>\" {" + uuid + "}\n");
    Result longer = sb.run({"list", "vms", "--long"});
    EXPECT_EQ(longer.status, 0);
    EXPECT_TRUE(contains(longer.output, "Name:            <inaccessible!>\nUUID:            " +
                                            uuid + "\nConfig file:     " + sb.path("slot/vm/vm.vbox")));
    EXPECT_TRUE(contains(longer.output, "VERR_FILE_NOT_FOUND (File not found)."));
    std::string hdds = sb.ok({"list", "hdds"});
    EXPECT_TRUE(contains(hdds, "State:          inaccessible"));
    // Its name is gone with its settings: only the UUID finds it.
    EXPECT_EQ(sb.run({"showvminfo", "vm"}).status, 1);

    // Still attached: the disk cannot be closed before the machine goes.
    std::string disk_uuid = hdds.substr(hdds.find("UUID:") + 16, 36);
    Result refused = sb.run({"closemedium", disk_uuid});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output, "cannot be closed because it is still attached to 1"));
    sb.ok({"unregistervm", uuid});
    EXPECT_EQ(sb.ok({"list", "vms"}), "");
    // The disk lived in the machine's settings and went with it.
    EXPECT_EQ(sb.ok({"list", "hdds"}), "");
}

// As VirtualBox: a damaged settings file makes a machine inaccessible too;
// of such a machine showvminfo tells only its UUID and settings file (no
// description); the long list prints descriptions raw; a disk's users are
// listed only with list hdds --long, one a line.
TEST(SharedHost, ListingsAndInaccessibleMachinesAsVirtualBoxPrintsThem) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("slot/disk.img", "sleep 60\n"));
    sb.ok({"createvm", "--name", "other", "--basefolder", sb.path("slot"), "--register"});
    sb.ok({"storagectl", "other", "--name", "SATA", "--add", "sata"});
    sb.ok({"storageattach", "other", "--storagectl", "SATA", "--port", "0", "--device", "0",
           "--type", "hdd", "--medium", sb.path("slot/disk.img")});
    const std::string description = "result\nName:            <inaccessible!>\nUUID: x";
    sb.ok({"modifyvm", "vm", "--description", description});
    EXPECT_TRUE(contains(sb.ok({"list", "vms", "--long"}), "Description:\n" + description + "\n"));

    std::string hdds = sb.ok({"list", "hdds"});
    EXPECT_FALSE(contains(hdds, "In use by VMs:"));
    std::string longer = sb.ok({"list", "hdds", "--long"});
    size_t users = longer.find("In use by VMs:  vm (UUID: ");
    ASSERT_NE(users, std::string::npos) << longer;
    size_t next = longer.find('\n', users) + 1;
    EXPECT_EQ(longer.substr(next, 29), "                other (UUID: ") << longer;

    std::string list = sb.ok({"list", "vms"});
    std::string uuid = list.substr(list.find('{') + 1, 36);
    sb.write("slot/vm/vm.vbox", "<?xml damaged\n");
    EXPECT_TRUE(contains(sb.ok({"list", "vms"}), "\"<inaccessible>\" {" + uuid + "}\n"));
    EXPECT_EQ(sb.ok({"showvminfo", uuid, "--machinereadable"}),
              "name=\"<inaccessible>\"\nUUID=\"" + uuid + "\"\n");
    Result human = sb.run({"showvminfo", uuid});
    EXPECT_EQ(human.status, 0);
    EXPECT_TRUE(contains(human.output, "Name:            <inaccessible!>\nUUID:            " +
                                           uuid + "\nConfig file:     " +
                                           sb.path("slot/vm/vm.vbox") + "\n"))
        << human.output;
    EXPECT_FALSE(contains(human.output, "Description")) << human.output;
    // Nothing repairs it.
    sb.ok({"list", "vms", "--long"});
    EXPECT_EQ(sb.read("slot/vm/vm.vbox"), "<?xml damaged\n");
}

// A listing killed half-way: the bytes asked for, then SIGKILL, and the
// call log has the status a shell reports for it.
TEST(SharedHost, ListingKilledHalfWay) {
    Sandbox sb;
    sb.make_vm("vm", sb.guest("slot/disk.img", "sleep 60\n"));
    std::string whole = sb.ok({"list", "vms"});
    sb.faults("fail 1 list vms -> killed 5\n");
    Result cut = sb.run({"list", "vms"});
    EXPECT_EQ(cut.status, 128 + 9);
    EXPECT_EQ(cut.output, whole.substr(0, 5));
    EXPECT_TRUE(contains(sb.read("home/standin-calls.log"), "\t137\t-q\tlist\tvms\n"))
        << sb.read("home/standin-calls.log");
    EXPECT_EQ(sb.ok({"list", "vms"}), whole);
    // One that prints less dies at its end.
    sb.faults("fail 1 list vms -> killed 100000\n");
    cut = sb.run({"list", "vms"});
    EXPECT_EQ(cut.status, 128 + 9);
    EXPECT_EQ(cut.output, whole);
}

}  // namespace
}  // namespace standin_test
