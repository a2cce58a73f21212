// --version and the list subcommands.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "args.h"
#include "commands.h"
#include "extpack.h"
#include "language.h"
#include "media.h"
#include "output.h"
#include "platform.h"
#include "registry.h"
#include "settings.h"
#include "util.h"

namespace standin {

namespace {

// Answers the version request and the list subcommands. cmd_list takes one positional word and
// picks the builder for it; the builders return finished text that cmd_list prints, while machine
// lists are written line by line. Much of the text is fixed, and the clock, CPU count, memory,
// kernel release, media records and fault settings in the context fill in the rest. cmd_list
// itself opens the registry only for machines and media, and does not commit it.
std::string hostinfo(const Context& ctx) {
    std::string text;
    const std::string& w = ctx.faults.hostinfo_warning;
    // The warning goes in front of the host report, which follows in full either way. A value
    // other than these three adds nothing.
    if (w == "vboxdrv")
        text +=
            "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
            "         available for the current kernel or it failed to\n"
            "         load. Please recompile the kernel module and install it by\n\n"
            "           sudo /sbin/vboxconfig\n\n"
            "         You will not be able to start VMs until this problem is fixed.\n";
    else if (w == "modules")
        text +=
            "WARNING: The VirtualBox kernel modules are not loaded. Please reinstall\n"
            "         VirtualBox to load them.\n";
    else if (w == "libxml")
        text += "Warning: program compiled against libxml 209 using older 207\n";
    // sysconf returns -1 on failure; raising that to 1 keeps the counts positive and the
    // per-processor loop below from printing nothing.
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) cpus = 1;
    struct utsname u;
    // A failed uname leaves the struct unset, so release is cut to an empty string before %s reads
    // it at the end.
    if (uname(&u) != 0) u.release[0] = '\0';
    text += "Host Information:\n\n";
    text += "Host time: " + iso_time(now_epoch(), true) + "\n";
    // One online count serves for all four figures, so offline processors and threads that share a
    // core are not told apart.
    text += strformat("Processor online count: %ld\nProcessor count: %ld\n", cpus, cpus);
    text += strformat("Processor online core count: %ld\nProcessor core count: %ld\n", cpus, cpus);
    for (const char* feature : {"HW virtualization", "PAE", "long mode", "nested paging",
                                "unrestricted guest", "nested HW virtualization"})
        text += strformat("Processor supports %s: yes\n", feature);
    // Numbering starts at 0: with two processors the blocks are Processor#0 and Processor#1.
    for (long i = 0; i < cpus; ++i)
        text += strformat(
            "Processor#%ld speed: 3400 MHz\nProcessor#%ld description: Simulated "
            "%s Processor @ 3.40GHz\n",
            i, i, ctx.host.arch == "arm64" ? "ARM64" : "x86-64");
    text += strformat("Memory size: %lld MByte\nMemory available: %lld MByte\n", host_memory_mb(),
                      host_memory_available_mb());
    text += strformat("Operating system: %s\nOperating system version: %s\n", ctx.host.os_product(),
                      u.release);
    return text;
}

std::string systemproperties(const Context& ctx) {
    std::string iso = ctx.faults.no_guest_additions
                          ? ctx.exe_dir + "/missing/VBoxGuestAdditions.iso"
                          : ctx.guest_additions_iso();
    const char* user_home = getenv("HOME");
    std::string machine_folder =
        std::string(user_home != nullptr ? user_home : "") + "/VirtualBox VMs";
    std::string text;
    auto line = [&](const char* label, const std::string& value) {
        text += strformat("%-34s%s\n", label, value.c_str());
    };
    line("API version:", "7_0");
    line("Minimum guest RAM size:", "4 Megabytes");
    line("Maximum guest RAM size:", "2097152 Megabytes");
    line("Minimum video RAM size:", "0 Megabytes");
    line("Maximum video RAM size:", "256 Megabytes");
    line("Maximum guest CPU count:", "64");
    line("Virtual disk limit (info):", "2199022206976 Bytes");
    line("Maximum Serial Port count:", "4");
    line("Maximum Network Adapter count:", "8");
    line("Default machine folder:", machine_folder);
    line("Raw-mode Supported:", "no");
    line("Exclusive HW virtualization use:", "on");
    line("Default hard disk format:", "VDI");
    line("VRDE auth library:", "VBoxAuth");
    line("Webservice auth. library:", "VBoxAuth");
    ExtPack pack;
    line("Remote desktop ExtPack:", installed_extpack(ctx.faults, pack) ? pack.name : "");
    line("Log history count:", "3");
    line("Default frontend:", "");
    line("Default audio driver:", "Pulse");
    line("Autostart database path:", "");
    line("Default Guest Additions ISO:", iso);
    line("Logging Level:", "all");
    line("Proxy Mode:", "System");
    line("Proxy URL:", "");
    std::string language = stored_language(ctx.home);
    line("User language:", language.empty() ? "en_US" : language);
    return text;
}

std::string bridgedifs() {
    return "Name:            eth0\n"
           "GUID:            30687465-0000-4000-8000-0242ac110002\n"
           "DHCP:            Disabled\n"
           "IPAddress:       192.168.56.20\n"
           "NetworkMask:     255.255.255.0\n"
           "IPV6Address:     fe80::42:acff:fe11:2\n"
           "IPV6NetworkMaskPrefixLength: 64\n"
           "HardwareAddress: 02:42:ac:11:00:02\n"
           "MediumType:      Ethernet\n"
           "Wireless:        No\n"
           "Status:          Up\n"
           "VBoxNetworkName: HostInterfaceNetworking-eth0\n\n";
}

// As VirtualBox lists media: the VMs that use one only with --long, one
// VM a line.
std::string media_list(Registry& reg, const std::string& device, bool with_users) {
    std::string text;
    for (const Medium& m : reg.media) {
        if (m.device != device) continue;
        std::vector<const Machine*> users = reg.users_of(m.uuid);
        std::string usage;
        for (const Machine* u : users)
            usage += std::string(usage.empty() ? "In use by VMs:  " : "                ") +
                     (is_inaccessible(*u) ? std::string("<inaccessible>") : u->name) +
                     " (UUID: " + u->uuid + ")\n";
        text += strformat(
            "UUID:           %s\nParent UUID:    %s\nState:          %s\nType:        "
            "   %s\nLocation:       %s\nStorage format: %s\n",
            m.uuid.c_str(), m.parent.empty() ? "base" : m.parent.c_str(),
            file_exists(m.location) ? "created" : "inaccessible", m.type.c_str(),
            m.location.c_str(), m.format.c_str());
        if (with_users) text += usage;
        text += "\n";
    }
    return text;
}

// One machine of "list vms --long": its full information, or for a machine
// whose settings cannot be read what VirtualBox still knows of it.
std::string long_vm_entry(Registry& reg, const Machine& m) {
    if (!is_inaccessible(m)) return human_info(reg, m) + "\n";
    return inaccessible_info(m) + "\n";
}

}  // namespace

std::string Context::guest_additions_iso() const {
    return exe_dir + "/VBoxGuestAdditions.iso";
}

int cmd_version(Context& ctx) {
    out(ctx.version.full + "\n");
    return 0;
}

int cmd_list(Context& ctx) {
    ParsedOptions o =
        parse_options(ctx.args, 1, {{"--long", false, "-l"}, {"--sorted", false, "-s"}});
    if (o.positional.size() != 1) throw SyntaxError{"Missing or extra list type"};
    const std::string& what = o.positional[0];
    if (what == "hostinfo") {
        out(localized(hostinfo(ctx)));
    } else if (what == "extpacks") {
        out(localized_extpacks(extpack_listing(ctx.faults, ctx.version)));
    } else if (what == "systemproperties") {
        out(localized(systemproperties(ctx)));
    } else if (what == "bridgedifs") {
        out(localized(bridgedifs()));
    } else if (what == "vms" || what == "runningvms") {
        Registry reg(ctx.home);
        for (const Machine& m : reg.machines) {
            if (what != "vms" && !is_online(m.state)) continue;
            if (o.has("--long")) {
                out(localized(long_vm_entry(reg, m)));
            } else {
                out("\"" + std::string(is_inaccessible(m) ? "<inaccessible>" : m.name.c_str()) +
                    "\" {" + m.uuid + "}\n");
            }
        }
    } else if (what == "hdds" || what == "dvds" || what == "floppies") {
        Registry reg(ctx.home);
        const char* device = what == "hdds" ? "hdd" : what == "dvds" ? "dvd" : "floppy";
        out(localized(media_list(reg, device, o.has("--long"))));
    } else if (what == "hostonlyifs" || what == "natnets" || what == "intnets" ||
               what == "usbhost" || what == "dhcpservers") {
        // Nothing of these on the simulated host.
    } else {
        throw SyntaxError{"Unknown subcommand: " + what};
    }
    return 0;
}

}  // namespace standin
