// The host the stand-in plays and the architecture of its machines: the
// platform its logs name, the settings an ARM machine refuses, and the
// machines a host cannot start.
#include <gtest/gtest.h>

#include "platform.h"
#include "standin_harness.h"
#include "util.h"

namespace standin_test {
namespace {

const std::string kRefused = "VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED (0x80bb0012)";
// A version whose VBoxManage names platforms.
const char kSevenOne[] = "version 7.1.6r167084\n";

// Text without a newline is returned whole, as find() then gives npos.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A registered machine in dir()/slot, started from `disk` once started.
void make_machine(const Sandbox& sb, const std::vector<std::string>& create_args,
                  const std::string& controller_bus) {
    // The creation arguments are appended to a fixed createvm command, so each test picks the
    // guest type while name and folder stay the same. The slot folder matters to the last test,
    // which looks for the log under slot/vm/Logs.
    std::vector<std::string> create = {"createvm",     "--name",        "vm",
                                       "--basefolder", sb.path("slot"), "--register"};
    create.insert(create.end(), create_args.begin(), create_args.end());
    sb.ok(create);
    sb.ok({"storagectl", "vm", "--name", "Disks", "--add", controller_bus});
    // The guest's script loops forever, so the machine stays running until a test powers it off.
    sb.ok({"storageattach", "vm", "--storagectl", "Disks", "--port", "0", "--device", "0", "--type",
           "hdd", "--setuuid", "", "--medium",
           sb.guest("disk.img", "while :; do sleep 0.05; done\n")});
    sb.ok({"modifyvm", "vm", "--boot1", "disk"});
}

// Starts one machine per host played and checks the first line of both logs, the service's and the
// machine's. The row with no faults expects the tag of the host the program was built for; the
// others expect the tag named in their "host" line. Each row's guest type matches its host's
// architecture, as the start would otherwise be refused.
TEST(Arch, LogsNameThePlatformOfTheHostPlayed) {
    struct Case {
        const char* faults;
        std::string platform;
        std::vector<std::string> machine;  // createvm arguments of a machine it runs
    } cases[] = {
        {"", standin::host_build_tag(), {"--ostype", "Linux26_64"}},
        {"host darwin.arm64\n", "darwin.arm64", {"--ostype", "Ubuntu24_LTS_arm64"}},
        {"host darwin.amd64\n", "darwin.amd64", {"--ostype", "Linux26_64"}},
        {"host linux.amd64\n", "linux.amd64", {"--ostype", "Linux26_64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        // A new sandbox for each row, so the service log does not exist yet and its header is
        // written for this platform.
        Sandbox sb;
        sb.faults(c.faults);
        // The version alone does not reach the service; the first call that
        // does opens its log.
        sb.ok({"--version"});
        EXPECT_FALSE(standin::file_exists(sb.home() + "/VBoxSVC.log"));
        sb.ok({"list", "vms"});
        std::string svc = sb.read("home/VBoxSVC.log");
        // A find() result of 0 means the line begins with this text; what follows the opening
        // bracket is left open.
        EXPECT_EQ(
            first_line(svc).find("VirtualBox XPCOM Server 7.0.14 r161095 " + c.platform + " ("), 0u)
            << svc;
        make_machine(sb, c.machine, "sata");
        // The log read earlier must still be the beginning of the log now, so the later commands
        // may only append to it.
        EXPECT_EQ(sb.read("home/VBoxSVC.log").find(svc), 0u) << "the header is written once";

        sb.ok({"startvm", "vm", "--type", "headless"});
        // The state is polled because the machine runs in a process of its own.
        EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "running"; }));
        std::string log = sb.vm_log("vm");
        EXPECT_EQ(first_line(log).find("VirtualBox VM 7.0.14 r161095 " + c.platform + " ("), 0u)
            << log;
        // Only the system part of the tag counts here: "darwin.arm64" and "darwin.amd64" both
        // expect Darwin.
        bool darwin = c.platform.compare(0, 6, "darwin") == 0;
        EXPECT_TRUE(contains(log, darwin ? " OS Product: Darwin\n" : " OS Product: Linux\n"))
            << log;
        sb.ok({"controlvm", "vm", "poweroff"});
    }
}

TEST(Arch, ArmMachineRefusesWhatOnlyX86Has) {
    struct Case {
        std::vector<std::string> args;  // after the machine's name
        bool refused_on_arm, refused_on_x86;
    } cases[] = {
        {{"modifyvm", "--hwvirtex", "off"}, true, false},
        {{"modifyvm", "--nestedpaging", "on"}, true, false},
        {{"modifyvm", "--largepages", "on"}, true, false},
        {{"modifyvm", "--vtxvpid", "on"}, true, false},
        {{"modifyvm", "--vtxux", "on"}, true, false},
        {{"modifyvm", "--longmode", "on"}, true, false},
        {{"modifyvm", "--pae", "on"}, true, false},
        {{"modifyvm", "--hpet", "on"}, true, false},
        {{"modifyvm", "--apic", "on"}, true, false},
        {{"modifyvm", "--x2apic", "on"}, true, false},
        {{"modifyvm", "--x86-nested-paging", "on"}, true, false},
        {{"modifyvm", "--x86-hwvirtex=off"}, true, false},
        {{"modifyvm", "--chipset", "piix3"}, true, false},
        {{"modifyvm", "--chipset", "ICH9"}, true, false},
        {{"modifyvm", "--chipset", "armv8virtual"}, false, true},
        {{"modifyvm", "--firmware", "bios"}, true, false},
        {{"modifyvm", "--firmware", "efi"}, false, false},
        {{"modifyvm", "--graphicscontroller", "vboxvga"}, true, false},
        {{"modifyvm", "--graphicscontroller", "vboxsvga"}, true, false},
        {{"modifyvm", "--graphicscontroller", "vmsvga"}, false, false},
        {{"modifyvm", "--memory", "512", "--cpus", "2", "--natpf1", "ssh,tcp,127.0.0.1,2222,,22"},
         false,
         false},
        {{"storagectl", "--name", "IDE", "--add", "ide"}, true, false},
        {{"storagectl", "--name", "Floppy", "--add", "floppy"}, true, false},
        {{"storagectl", "--name", "VirtIO", "--add", "virtio", "--controller", "VirtIO"},
         false,
         false},
    };
    struct Machine {
        const char* name;
        std::vector<std::string> create;
        bool arm;
    } machines[] = {
        {"arm-by-type", {"--ostype", "Ubuntu24_LTS_arm64"}, true},
        {"arm-by-platform", {"--ostype", "Other", "--platform-architecture", "arm"}, true},
        {"x86-by-type", {"--ostype", "Linux26_64"}, false},
        {"x86-by-platform",
         {"--ostype", "Debian12_arm64", "--platform-architecture", "x86"},
         false},
    };
    for (const Machine& m : machines) {
        Sandbox sb;
        sb.faults(kSevenOne);
        std::vector<std::string> create = {"createvm", "--name", m.name, "--register"};
        create.insert(create.end(), m.create.begin(), m.create.end());
        sb.ok(create);
        for (const Case& c : cases) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin() + 1, m.name);
            std::string line;
            for (const std::string& a : args) line += " " + a;
            SCOPED_TRACE(line);
            Result r = sb.run(args);
            bool refused = m.arm ? c.refused_on_arm : c.refused_on_x86;
            EXPECT_EQ(r.status, refused ? 1 : 0) << r.output;
            EXPECT_EQ(contains(r.output, "VBoxManage: error: Details: code " + kRefused), refused)
                << r.output;
        }
        // What the machine shows: an ARM one has no x86 settings at all.
        std::string info = sb.ok({"showvminfo", m.name, "--machinereadable"});
        EXPECT_EQ(contains(info, "\nchipset=\"armv8virtual\"\n"), m.arm) << info;
        EXPECT_EQ(contains(info, "\nhwvirtex="), !m.arm) << info;
        EXPECT_EQ(contains(info, "\nlongmode="), !m.arm) << info;
        EXPECT_TRUE(contains(info, "\nfirmware=\"EFI\"\n")) << info;
        EXPECT_TRUE(contains(info, "\ngraphicscontroller=\"vmsvga\"\n")) << info;
        EXPECT_TRUE(contains(info, "\nstoragecontrollertype0=\"VirtioSCSI\"\n") ||
                    contains(info, "\nstoragecontrollertype2=\"VirtioSCSI\"\n"))
            << info;
    }
}

TEST(Arch, CreatevmRefusesAnUnknownArchitecture) {
    Sandbox sb;
    sb.faults(kSevenOne);
    Result r =
        sb.run({"createvm", "--name", "vm", "--platform-architecture", "mips", "--register"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(contains(r.output, "Invalid --platform-architecture argument 'mips'")) << r.output;
    EXPECT_FALSE(standin::file_exists(sb.path("VirtualBox VMs/vm")));
    EXPECT_FALSE(contains(sb.ok({"list", "vms"}), "\"vm\""));
}

// The options that name a platform came with VirtualBox 7.1: an older
// VBoxManage does not know them and changes nothing.
TEST(Arch, PlatformOptionsAreUnknownBefore71) {
    const struct {
        const char* version;
        bool known;
    } versions[] = {
        {"6.1.50r161033", false},
        {"7.0.14r161095", false},
        {"7.1.0_BETA2r164002", true},
        {"7.2.4r170995", true},
    };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        Sandbox sb;
        sb.faults(std::string("version ") + v.version + "\n");
        Result r = sb.run({"createvm", "--name", "vm", "--ostype", "Linux26_64",
                           "--platform-architecture", "x86", "--register"});
        EXPECT_EQ(r.status, v.known ? 0 : 2) << r.output;
        EXPECT_EQ(r.output == "VBoxManage: error: Unknown option: --platform-architecture\n",
                  !v.known)
            << r.output;
        EXPECT_EQ(contains(sb.ok({"list", "vms"}), "\"vm\""), v.known);

        sb.ok({"createvm", "--name", "other", "--ostype", "Linux26_64", "--register"});
        r = sb.run({"modifyvm", "other", "--x86-pae=off"});
        EXPECT_EQ(r.status, v.known ? 0 : 2) << r.output;
        EXPECT_EQ(contains(r.output, "Unknown option: --x86-pae=off"), !v.known) << r.output;
        std::string info = sb.ok({"showvminfo", "other", "--machinereadable"});
        EXPECT_EQ(contains(info, "\npae=\"off\"\n"), v.known) << info;
    }
}

// Pairs hosts with guests of the same and of the other architecture. Creating and configuring the
// machine must work in every row; only the start may fail.
TEST(Arch, StartOfAMachineTheHostCannotRunFails) {
    struct Case {
        const char* host;
        const char* ostype;
        const char* refusal;  // nullptr: it runs
    } cases[] = {
        {"darwin.arm64", "Linux26_64", "x86 is not supported on ARM."},
        {"darwin.amd64", "Ubuntu24_LTS_arm64", "ARM is not supported on x86."},
        {"linux.amd64", "Debian12_arm64", "ARM is not supported on x86."},
        {"darwin.arm64", "Ubuntu24_LTS_arm64", nullptr},
        {"darwin.amd64", "Linux26_64", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.ostype);
        Sandbox sb;
        sb.faults(std::string("host ") + c.host + "\n");
        make_machine(sb, {"--ostype", c.ostype}, "virtio");
        Result r = sb.run({"startvm", "vm", "--type", "headless"});
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(eventually([&] { return sb.vm_state("vm") == "running"; }));
            sb.ok({"controlvm", "vm", "poweroff"});
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // The whole output is compared, so the waiting line must come before the error, as
        // start_one() prints it before throwing.
        EXPECT_EQ(r.output, std::string("Waiting for VM \"vm\" to power on...\n"
                                        "VBoxManage: error: Cannot run the machine because its "
                                        "platform architecture ") +
                                c.refusal + "\nVBoxManage: error: Details: code " + kRefused +
                                ", component MachineWrap, interface IMachine\n");
        // A refused start changes nothing: the state never becomes "starting", and no log appears
        // because the check comes before the log folder is made.
        EXPECT_EQ(sb.vm_state("vm"), "poweroff");
        EXPECT_FALSE(standin::file_exists(sb.path("slot/vm/Logs/VBox.log")));
    }
}

}  // namespace
}  // namespace standin_test
