#include "hypervisor/leftovers.h"

#include <gtest/gtest.h>

namespace {

using vboxmanage::in_client_slot;

TEST(Leftovers, InaccessibleVmsOfTheLongList) {
    std::vector<vboxmanage::InaccessibleVm> vms = vboxmanage::parse_inaccessible_vms(
        "Name:            kavri_2\n"
        "UUID:            11111111-1111-1111-1111-111111111111\n"
        "Config file:     /c/slots/2/kavri_2/kavri_2.vbox\n"
        "Snapshots:\n"
        "   Name: kavri_snap (UUID: 33333333-3333-3333-3333-333333333333)\n"
        "\n"
        "Name:            <inaccessible!>\r\n"
        "UUID:            22222222-2222-2222-2222-222222222222\r\n"
        "Config file:     /c/slots/5/kavri_5/kavri_5.vbox\r\n"
        "Access error details:\n"
        "\n"
        "Name:            <inaccessible!>\n"
        "Config file:     /no/uuid.vbox\n");
    ASSERT_EQ(vms.size(), 1u);
    EXPECT_EQ(vms[0].uuid, "22222222-2222-2222-2222-222222222222");
    EXPECT_EQ(vms[0].config_file, "/c/slots/5/kavri_5/kavri_5.vbox");
}

TEST(Leftovers, DisksOfTheHddList) {
    std::vector<vboxmanage::ListedDisk> disks = vboxmanage::parse_hdd_list(
        "UUID:           aaaa\n"
        "Parent UUID:    base\n"
        "State:          created\n"
        "Type:           multiattach\n"
        "Location:       /c/projects/p/base.vdi\n"
        "Storage format: VDI\n"
        "\n"
        "UUID:           bbbb\n"
        "Parent UUID:    aaaa\n"
        "State:          inaccessible\n"
        "Type:           normal (differencing)\n"
        "Location:       /c/slots/5/kavri_5/Snapshots/{bbbb}.vdi\n"
        "In use by VMs:  <inaccessible> (UUID: 2222), kavri_6 (UUID: 6666)\n"
        "                other (UUID: 7777)\n"
        "Storage format: VDI\n");
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_FALSE(disks[0].inaccessible);
    EXPECT_TRUE(disks[0].users.empty());
    EXPECT_EQ(disks[1].uuid, "bbbb");
    EXPECT_TRUE(disks[1].inaccessible);
    EXPECT_EQ(disks[1].location, "/c/slots/5/kavri_5/Snapshots/{bbbb}.vdi");
    EXPECT_EQ(disks[1].users, (std::vector<std::string>{"2222", "6666", "7777"}));
}

TEST(Leftovers, OnlyFoldersOfTheSlotsFolderAreTheClients) {
    struct Case {
        const char* path;
        bool inside;
    };
    for (const Case& c : {Case{"/c/slots/5/kavri_5/kavri_5.vbox", true},
                          Case{"/c/slots/5/disk.vdi", true},
                          Case{"/c/slots/disk.vdi", false},
                          Case{"/c/slotsX/5/vm.vbox", false},
                          Case{"/c/projects/p/base.vdi", false},
                          Case{"/home/me/VirtualBox VMs/mine/mine.vbox", false},
                          Case{"/c/slots/../x/vm.vbox", false},
                          Case{"/c/slots/5/../../x/vm.vbox", false},
                          Case{"/c/slots//vm.vbox", false}}) {
        EXPECT_EQ(in_client_slot(c.path, "/c/slots"), c.inside) << c.path;
    }
    EXPECT_FALSE(in_client_slot("/5/vm.vbox", ""));
    EXPECT_FALSE(in_client_slot("//5/vm.vbox", "/"));
}

}  // namespace
