/*
 * Settles a machine's architecture when it is created, gives it matching settings, and later turns
 * down options, values and buses that the architecture does not take. The checks change nothing
 * themselves and report by throwing, so a caller has to run them before it stores a setting.
 * Options come in two spellings tied together by one table: the check recognises both, and the
 * translation maps the newer to the older. The host functions at the end answer whether a machine
 * can start and build the error for when it cannot.
 */
#include "machine_arch.h"

#include "output.h"
#include "util.h"

namespace standin {

namespace {

// The 7.1 names of the x86 settings and the older ones.
const char* const kX86Renames[][2] = {
    {"--x86-hwvirtex", "--hwvirtex"},
    {"--x86-nested-paging", "--nestedpaging"},
    {"--x86-large-pages", "--largepages"},
    {"--x86-vtx-vpid", "--vtxvpid"},
    {"--x86-vtx-ux", "--vtxux"},
    {"--x86-long-mode", "--longmode"},
    {"--x86-pae", "--pae"},
    {"--x86-hpet", "--hpet"},
    {"--x86-apic", "--apic"},
    {"--x86-x2apic", "--x2apic"},
};

// Settings only an x86 machine has.
const char* const kX86Keys[] = {"hpet",         "pae",        "longmode", "hwvirtex",
                                "nestedpaging", "largepages", "vtxvpid",  "vtxux"};

// Builds the error but leaves the throw to the caller; `component` and `interface` name the
// VirtualBox object that the message blames.
ComError refusal(const Machine& m, const std::string& what, const char* component,
                 const char* interface) {
    return ComError{VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED,
                    what + " is not supported for the platform architecture " +
                        arch_display(m.arch()) + " of the machine '" + m.name + "'",
                    component, interface, ""};
}

}  // namespace

// An explicit value wins over the guest type. The result is in lower case because the other
// functions compare with exactly "arm": "ARM" gives "arm", and an empty value with type
// "Debian_arm64" gives "arm" too.
std::string machine_arch_of(const std::string& platform_arch, const std::string& ostype) {
    if (platform_arch.empty()) return ends_with(lower(ostype), "_arm64") ? "arm" : "x86";
    std::string arch = lower(platform_arch);
    if (arch != "x86" && arch != "arm")
        throw SyntaxError{"Invalid --platform-architecture argument '" + platform_arch + "'"};
    return arch;
}

// Any text other than exactly "arm" reads as x86, the empty string included.
const char* arch_display(const std::string& arch) {
    return arch == "arm" ? "ARM" : "x86";
}

// For x86 only the architecture is stored. For ARM the chipset, firmware, graphics and boot order
// are overwritten as well, so values a user picks have to be stored after this call.
void set_arch_defaults(Machine& m, const std::string& arch) {
    m.set("platform_architecture", arch);
    if (arch != "arm") return;
    // None of the x86 settings, EFI firmware, and no floppy drive to boot
    // from.
    for (const char* key : kX86Keys) m.settings.erase(key);
    m.set("chipset", "armv8virtual");
    m.set("firmware", "efi");
    m.set("graphicscontroller", "vmsvga");
    m.set("boot1", "dvd");
    m.set("boot2", "disk");
    m.set("boot3", "none");
}

// "--x86-pae" becomes "--pae", while "--memory" or an "--x86-" name that the table lacks comes
// back unchanged.
std::string older_option_name(const std::string& option) {
    for (const auto& r : kX86Renames)
        if (option == r[0]) return r[1];
    return option;
}

void check_option_for_arch(const Machine& m, const std::string& option) {
    if (m.arch() != "arm") return;
    // The prefix catches the newer names, even ones the table lacks; the loop then adds the older
    // names, which have no common mark. So "--x86-pae" and "--pae" are both refused on ARM.
    bool x86_only = starts_with(option, "--x86-");
    for (const auto& r : kX86Renames) x86_only = x86_only || option == r[1];
    if (x86_only) throw refusal(m, "The option " + option, "PlatformX86Wrap", "IPlatformX86");
}

void check_value_for_arch(const Machine& m, const std::string& key, const std::string& value) {
    bool arm = m.arch() == "arm";
    bool refused = false;
    const char* component = "MachineWrap";
    const char* interface = "IMachine";
    if (key == "chipset") {
        // Refused when exactly one side is ARM: "ich9" on an ARM machine or "armv8virtual" on an
        // x86 one. When both or neither are ARM, the value passes.
        refused = arm != (value == "armv8virtual");
        component = "PlatformWrap";
        interface = "IPlatform";
    } else if (key == "firmware") {
        refused = arm && value == "bios";
        component = "FirmwareSettingsWrap";
        interface = "IFirmwareSettings";
    } else if (key == "graphicscontroller") {
        // Each architecture has its own list of refused controllers. A key that none of these
        // branches handles leaves `refused` false and passes.
        refused = arm ? value == "vboxvga" || value == "vboxsvga" : value == "qemuramfb";
        component = "GraphicsAdapterWrap";
        interface = "IGraphicsAdapter";
    }
    if (refused) throw refusal(m, "The " + key + " '" + value + "'", component, interface);
}

void check_bus_for_arch(const Machine& m, const std::string& bus) {
    if (m.arch() == "arm" && (bus == "ide" || bus == "floppy"))
        throw refusal(m, "A storage controller on the " + bus + " bus", "MachineWrap", "IMachine");
}

bool host_runs(const HostPlatform& host, const Machine& m) {
    // The std::string makes this compare text, not pointers. The host must report the same
    // spelling as arch_display, "x86" or "ARM".
    return arch_display(m.arch()) == std::string(host.machine_arch());
}

ComError arch_not_supported(const HostPlatform& host, const Machine& m) {
    ComError e{VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED,
               std::string("Cannot run the machine because its platform architecture ") +
                   arch_display(m.arch()) + " is not supported on " + host.machine_arch() + ".",
               "MachineWrap", "IMachine", ""};
    e.callee.clear();
    return e;
}

}  // namespace standin
