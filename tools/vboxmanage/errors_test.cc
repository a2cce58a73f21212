// Wrong use answered with VirtualBox's error lines and status codes, and the
// media registry's answers about images.
#include <gtest/gtest.h>

#include <algorithm>

#include "standin_harness.h"
#include "util.h"

namespace standin_test {
namespace {

// Runs commands in a sandbox of each test's own and checks their exit status and output. Refusals
// are listed as tables that expect_errors plays in order against one sandbox, so a case sees what
// earlier ones changed. Steps that must succeed go through sb.ok, whose returned text the media
// tests take apart with line_starting and uuid_of to follow an image's UUID, type and children.
struct ErrorCase {
    std::vector<std::string> args;
    // Compared exactly. The tables use 1 for a command that was refused and 2 for an unknown
    // command or option.
    int status;
    std::string expected;  // part of the output
};

// Uses EXPECT rather than ASSERT, so one failing case does not hide those after it.
void expect_errors(const Sandbox& sb, const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        Result r = sb.run(c.args);
        // The command line is rebuilt for the failure message, because every case fails at the
        // same source line.
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.expected)) << line << "\n" << r.output;
    }
}

TEST(Errors, StoppedMachine) {
    Sandbox sb;
    std::string disk = sb.guest("disk.img", "exit 0\n");
    // The table relies on what this sets up: the controller "Hard Disk Controller" with the disk
    // attached, a shared folder named "shared", and settings under "slot". Adding the first two
    // again gives the in-use code, and creating "vm" there again gives the file error.
    sb.make_vm("vm", disk);
    std::string details = "VBoxManage: error: Details: code ";
    // The modifyvm case with two equal --natpf1 rules applies the first and fails on the second,
    // which the check after the table depends on. The rule has no name and gets "tcp_8080_80" from
    // its protocol, host port and guest port.
    expect_errors(
        sb,
        {
            {{"showvminfo", "nosuch", "--machinereadable"},
             1,
             "VBoxManage: error: Could not find a registered machine named 'nosuch'\n"
             "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
             "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n"
             "VBoxManage: error: Context: "},
            {{"startvm", "nosuch", "--type", "headless"}, 1, "(0x80bb0001)"},
            // No status code: the program takes these for success, as with VirtualBox.
            {{"controlvm", "vm", "pause"},
             1,
             "VBoxManage: error: Machine 'vm' is not currently running"},
            {{"debugvm", "vm", "statistics"}, 1, "is not currently running"},
            {{"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "1",
              "--device", "0", "--type", "hdd", "--medium", sb.path("missing.vdi")},
             1,
             "Could not find file for the medium '" + sb.path("missing.vdi") +
                 "' (VERR_FILE_NOT_FOUND)\n" + details + "VBOX_E_FILE_ERROR (0x80bb0004)"},
            {{"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "9",
              "--device", "0", "--type", "hdd", "--medium", disk},
             1,
             "(0x80070057)"},
            {{"storageattach", "vm", "--storagectl", "No Such Controller", "--port", "0", "--type",
              "hdd", "--medium", disk},
             1,
             "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"},
            {{"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "sata"},
             1,
             "VBOX_E_OBJECT_IN_USE (0x80bb000c)"},
            {{"closemedium", "disk", disk},
             1,
             "Medium '" + disk + "' cannot be closed because it is still attached to 1 virtual "
                 "machines"},
            {{"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", "/tmp"},
             1,
             "(0x80bb000c)"},
            {{"bandwidthctl", "vm", "set", "nosuch", "--limit", "10K"}, 1, "(0x80bb0001)"},
            {{"snapshot", "vm", "list"}, 1, "This machine does not have any snapshots\n"},
            {{"snapshot", "vm", "restorecurrent"}, 1, "This machine does not have any snapshots\n"},
            {{"snapshot", "vm", "delete", "nosuch"}, 1, "(0x80bb0001)"},
            {{"modifyvm", "vm", "--memory", "1"},
             1,
             "Invalid RAM size: 1 MB (must be in range [4, 2097152] MB)\n" + details +
                 "NS_ERROR_INVALID_ARG (0x80070057)"},
            {{"modifyvm", "vm", "--natpf1", ",tcp,127.0.0.1,8080,,80", "--natpf1",
              ",tcp,127.0.0.1,8080,,80"},
             1,
             "(0x80070057)"},
            {{"modifyvm", "vm", "--nosuchoption", "on"}, 2, "Unknown option: --nosuchoption"},
            {{"createvm", "--name", "vm", "--basefolder", sb.path("slot"), "--register"},
             1,
             "VBOX_E_FILE_ERROR (0x80bb0004)"},
            {{"registervm", sb.path("missing.vbox")}, 1, "(0x80bb0004)"},
            {{"discardstate", "vm"}, 1, "VBOX_E_INVALID_VM_STATE (0x80bb0002)"},
            {{"nosuchcommand"}, 2, "Invalid command 'nosuchcommand'"},
        });
    // The failed modifyvm above left the first rule in place.
    EXPECT_TRUE(contains(sb.ok({"showvminfo", "vm", "--machinereadable"}),
                         "Forwarding(0)=\"tcp_8080_80,tcp,127.0.0.1,8080,,80\""));
}

TEST(Errors, RunningMachineHoldsItsSessionLock) {
    Sandbox sb;
    // The guest script loops forever, so the machine is still running when the later cases reach
    // it.
    sb.make_vm("vm", sb.guest("disk.img", "while :; do sleep 1; done\n"));
    sb.ok({"startvm", "vm", "--type", "headless"});
    expect_errors(
        sb,
        {
            {{"startvm", "vm", "--type", "headless"},
             1,
             "The machine 'vm' is already locked by a session (or being locked or "
             "unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
             "(0x80bb0007)"},
            {{"modifyvm", "vm", "--cableconnected1", "off"}, 1, "(0x80bb0007)"},
            {{"storagectl", "vm", "--name", "Floppy Controller", "--add", "floppy"},
             1,
             "(0x80bb0007)"},
            {{"unregistervm", "vm", "--delete"},
             1,
             "Cannot unregister the machine 'vm' while it is locked"},
            {{"controlvm", "vm", "resume"},
             1,
             "Cannot resume the machine as it is not paused (machine state: Running)\n"
             "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002)"},
            {{"controlvm", "vm", "cpuexecutioncap", "0"}, 1, "(0x80070057)"},
            {{"snapshot", "vm", "restorecurrent"}, 1, "This machine does not have any snapshots"},
        });
    // With a snapshot present, the restorecurrent that failed above for lack of one now fails
    // because the machine is running.
    sb.ok({"snapshot", "vm", "take", "kavri_1"});
    expect_errors(sb, {{{"snapshot", "vm", "restorecurrent"},
                        1,
                        "Cannot delete the current state of the running machine (machine "
                        "state: Running)"}});
    // The first pause succeeds and puts the machine in the state that makes the second one fail.
    sb.ok({"controlvm", "vm", "pause"});
    expect_errors(sb, {{{"controlvm", "vm", "pause"},
                        1,
                        "Invalid machine state: Paused\nVBoxManage: error: Details: code "
                        "VBOX_E_INVALID_VM_STATE (0x80bb0002)"}});
    // What does work on a running machine.
    sb.ok({"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1024G"});
    // Limits are reported in bytes: 512K is 512 * 1024 = 524288, which replaces the 1024G given at
    // creation.
    sb.ok({"bandwidthctl", "vm", "set", "vm_net", "--limit", "512K"});
    EXPECT_TRUE(contains(sb.ok({"showvminfo", "vm", "--machinereadable"}),
                         "BandwidthGroup0=\"vm_net,network,524288\""));
}

// Returns the text from the label up to, but not including, the line's end, or an empty string if
// the label is missing. The search takes the first match wherever it stands, so a label must not
// occur earlier inside another line.
std::string line_starting(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

std::string uuid_of(const std::string& info) {
    // Values start at column 16, after the padded label. Without a UUID line, substr throws
    // std::out_of_range and the test fails here.
    return line_starting(info, "UUID:").substr(16);
}

// The controller must be called "SATA", since attach() names it so. No disk is attached yet.
void make_sata_vm(const Sandbox& sb, const std::string& name) {
    sb.ok({"createvm", "--name", name, "--basefolder", sb.path("slot"), "--register"});
    sb.ok({"storagectl", name, "--name", "SATA", "--add", "sata"});
}

// Builds the arguments without running them, so the same call serves sb.ok and an ErrorCase. The
// tail carries the options that differ, such as --medium and --mtype.
std::vector<std::string> attach(const std::string& vm, const std::string& port,
                                std::vector<std::string> tail) {
    std::vector<std::string> args = {"storageattach", vm,  "--storagectl", "SATA", "--port", port,
                                     "--device",      "0", "--type",       "hdd"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

TEST(Media, ImagesKeepTheirUuidAndAreOpenedAsVirtualBoxDoes) {
    Sandbox sb;
    std::string disk = sb.guest("disk.img", "exit 0\n");
    std::string info = sb.ok({"showhdinfo", disk});
    EXPECT_EQ(line_starting(info, "Type:"), "Type:           normal (base)");
    EXPECT_EQ(line_starting(info, "Location:"), "Location:       " + disk);
    EXPECT_FALSE(contains(info, "In use by VMs:"));
    std::string uuid = uuid_of(info);
    // 32 hex digits and 4 hyphens. An ASSERT, because the comparisons further down mean nothing
    // without a proper UUID.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(sb.ok({"showhdinfo", disk}), info);  // looking registers nothing

    make_sata_vm(sb, "vm");
    sb.ok(attach("vm", "0", {"--medium", disk}));
    // The line reads UUID="...", so the 36 characters from position 6 are the bare UUID.
    std::string vm_uuid = line_starting(sb.ok({"showvminfo", "vm", "--machinereadable"}), "UUID=");
    info = sb.ok({"showhdinfo", disk});
    EXPECT_EQ(uuid_of(info), uuid);
    EXPECT_EQ(line_starting(info, "In use by VMs:"),
              "In use by VMs:  vm (UUID: " + vm_uuid.substr(6, 36) + ")");

    // A copy carries the same UUID, as a copied image does...
    std::string copy = sb.path("copy.img");
    // The clash needs the original to be registered, which attaching it to the machine has done.
    sb.write("copy.img", sb.read("disk.img"));
    Result r = sb.run({"showhdinfo", copy});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match at the very start alone, so this tests that the output
    // begins with the message.
    EXPECT_EQ(r.output.rfind("VBoxManage: error: Cannot register the hard disk '" + copy + "' {" +
                                 uuid + "} because a hard disk '" + disk + "' with UUID {" + uuid +
                                 "} already exists\n",
                             0),
              0u)
        << r.output;
    EXPECT_TRUE(contains(r.output, "NS_ERROR_INVALID_ARG (0x80070057)"));
    // ... unless it is given a new one.
    sb.ok(attach("vm", "1", {"--setuuid", "", "--medium", copy}));
    // That the command succeeds at all shows the clash is gone, although the original is still
    // registered.
    EXPECT_NE(uuid_of(sb.ok({"showhdinfo", copy})), uuid);
}

TEST(Media, MultiattachParentIsSharedThroughDifferencingChildren) {
    Sandbox sb;
    std::string parent = sb.guest("parent.vdi", "exit 0\n");
    make_sata_vm(sb, "vm1");
    make_sata_vm(sb, "vm2");
    // The program's way: register by attaching, detach, attach as multiattach.
    sb.ok(attach("vm1", "0", {"--medium", parent}));
    // Empties the slot, so that the machine no longer holds the image directly when its type
    // changes.
    sb.ok(attach("vm1", "0", {"--medium", "none"}));
    sb.ok(attach("vm1", "0", {"--mtype", "multiattach", "--medium", parent}));
    // No --mtype here: the image is already registered as multiattach, and this machine gets a
    // child of its own too.
    sb.ok(attach("vm2", "0", {"--medium", parent}));

    std::string info = sb.ok({"showhdinfo", parent});
    EXPECT_EQ(line_starting(info, "Type:"), "Type:           multiattach");
    // The machines hold the children, not the parent, so the parent has no direct user.
    EXPECT_FALSE(contains(info, "In use by VMs:"));
    // The child list ends the output with one UUID to a line, so two newlines mean two children.
    std::string children = info.substr(info.find("Child UUIDs:"));
    EXPECT_EQ(std::count(children.begin(), children.end(), '\n'), 2) << info;
    std::string vm1 = sb.ok({"showvminfo", "vm1", "--machinereadable"});
    std::string child = line_starting(vm1, "\"SATA-0-0\"=");
    ASSERT_TRUE(contains(child, sb.path("slot/vm1/Snapshots/{"))) << vm1;
    // The prefix "SATA-0-0"=" with its quotes is 12 characters long; taking 13 off the length
    // drops the closing quote as well.
    std::string child_path = child.substr(12, child.size() - 13);
    EXPECT_TRUE(contains(sb.ok({"showhdinfo", child_path}), "In use by VMs:  vm1 (UUID: "));

    // While children depend on it, the parent can neither change back to normal nor be closed.
    expect_errors(sb, {{attach("vm2", "1", {"--mtype", "normal", "--medium", parent}), 1,
                        "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"},
                       {{"closemedium", "disk", parent}, 1, "because it has 2 child media"}});

    // Deletes the differencing image of vm1 along with the machine. The parent stays, since the
    // child of vm2 still builds on it.
    sb.ok({"unregistervm", "vm1", "--delete"});
    EXPECT_TRUE(standin::file_exists(parent));
    EXPECT_FALSE(standin::file_exists(child_path));
    info = sb.ok({"showhdinfo", parent});
    EXPECT_EQ(line_starting(info, "Type:"), "Type:           multiattach");
    EXPECT_TRUE(contains(info, "Child UUIDs:"));
}

}  // namespace
}  // namespace standin_test
