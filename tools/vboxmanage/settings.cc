/*
 * Turns command-line options into a machine's stored settings and prints those settings back as
 * text, for people or for programs. apply_modifyvm walks the arguments, handles the name, port
 * forwarding and serial ports itself and sends the rest through the kRules table, where find_rule
 * picks a row and apply_value checks and stores the value. set_default_settings has to fill a new
 * machine first, because the printing functions read many keys without a fallback. Bad syntax
 * throws SyntaxError, and a number out of range or a missing or clashing object throws ComError.
 */
#include "settings.h"

#include <stdlib.h>

#include <functional>

#include "machine_arch.h"
#include "output.h"
#include "util.h"
#include "uuid.h"

namespace standin {

namespace {

// kind: 'i' integer in [min, max], 'b' on/off, 'e' one of `values`, 's' any text.
struct Rule {
    const char* option;  // for indexed options without the index
    int max_index;       // 0 when not indexed
    const char* key;     // machine-readable key (the index is appended)
    char kind;
    // The alternatives of an 'e' row, parted by '|', in the spelling that gets stored.
    const char* values;
    // Both ends are included. Only 'i' rows use them; the others leave them 0.
    long long min, max;
    // A printf format with one %lld for the refused number, so an 'i' row cannot do without it.
    const char* range_message;
};

// Two options may share a key: --usb and --usbohci both write usb, --audio and --audio-driver both
// write audio, and the later one on the command line wins. The order of the rows does not matter,
// since find_rule accepts either the whole option or a prefix followed by digits alone.
const Rule kRules[] = {
    {"--memory", 0, "memory", 'i', nullptr, 4, 2097152,
     "Invalid RAM size: %lld MB (must be in range [4, 2097152] MB)"},
    {"--vram", 0, "vram", 'i', nullptr, 0, 256,
     "Invalid VRAM size: %lld MB (must be in range [0, 256] MB)"},
    {"--cpus", 0, "cpus", 'i', nullptr, 1, 64,
     "Invalid virtual CPU count: %lld (must be in range [1, 64])"},
    {"--cpuexecutioncap", 0, "cpuexecutioncap", 'i', nullptr, 1, 100,
     "Invalid CPU execution cap value: %lld (must be in range [1, 100])"},
    {"--ostype", 0, "ostype", 's', nullptr, 0, 0, nullptr},
    {"--description", 0, "description", 's', nullptr, 0, 0, nullptr},
    {"--groups", 0, "groups", 's', nullptr, 0, 0, nullptr},
    {"--acpi", 0, "acpi", 'b', nullptr, 0, 0, nullptr},
    {"--ioapic", 0, "ioapic", 'b', nullptr, 0, 0, nullptr},
    {"--rtcuseutc", 0, "rtcuseutc", 'b', nullptr, 0, 0, nullptr},
    {"--hwvirtex", 0, "hwvirtex", 'b', nullptr, 0, 0, nullptr},
    {"--nestedpaging", 0, "nestedpaging", 'b', nullptr, 0, 0, nullptr},
    {"--largepages", 0, "largepages", 'b', nullptr, 0, 0, nullptr},
    {"--vtxvpid", 0, "vtxvpid", 'b', nullptr, 0, 0, nullptr},
    {"--vtxux", 0, "vtxux", 'b', nullptr, 0, 0, nullptr},
    {"--pae", 0, "pae", 'b', nullptr, 0, 0, nullptr},
    {"--longmode", 0, "longmode", 'b', nullptr, 0, 0, nullptr},
    {"--hpet", 0, "hpet", 'b', nullptr, 0, 0, nullptr},
    {"--apic", 0, "apic", 'b', nullptr, 0, 0, nullptr},
    {"--x2apic", 0, "x2apic", 'b', nullptr, 0, 0, nullptr},
    {"--cpuhotplug", 0, "cpuhotplug", 'b', nullptr, 0, 0, nullptr},
    {"--pagefusion", 0, "pagefusion", 'b', nullptr, 0, 0, nullptr},
    {"--accelerate3d", 0, "accelerate3d", 'b', nullptr, 0, 0, nullptr},
    {"--usb", 0, "usb", 'b', nullptr, 0, 0, nullptr},
    {"--usbohci", 0, "usb", 'b', nullptr, 0, 0, nullptr},
    {"--usbehci", 0, "ehci", 'b', nullptr, 0, 0, nullptr},
    {"--usbxhci", 0, "xhci", 'b', nullptr, 0, 0, nullptr},
    {"--chipset", 0, "chipset", 'e', "piix3|ich9|armv8virtual", 0, 0, nullptr},
    {"--firmware", 0, "firmware", 'e', "bios|efi|efi32|efi64", 0, 0, nullptr},
    {"--graphicscontroller", 0, "graphicscontroller", 'e', "none|vboxvga|vmsvga|vboxsvga|qemuramfb",
     0, 0, nullptr},
    {"--paravirtprovider", 0, "paravirtprovider", 'e', "none|default|legacy|minimal|hyperv|kvm", 0,
     0, nullptr},
    {"--mouse", 0, "hidpointing", 'e', "ps2|usb|usbtablet|usbmultitouch", 0, 0, nullptr},
    {"--keyboard", 0, "hidkeyboard", 'e', "ps2|usb", 0, 0, nullptr},
    {"--biosbootmenu", 0, "bootmenu", 'e', "disabled|menuonly|messageandmenu", 0, 0, nullptr},
    {"--boot", 4, "boot", 'e', "none|floppy|dvd|disk|net", 0, 0, nullptr},
    {"--nic", 8, "nic", 'e', "none|null|nat|bridged|intnet|hostonly|generic|natnetwork", 0, 0,
     nullptr},
    {"--nictype", 8, "nictype", 'e', "Am79C970A|Am79C973|Am79C960|82540EM|82543GC|82545EM|virtio",
     0, 0, nullptr},
    {"--cableconnected", 8, "cableconnected", 'b', nullptr, 0, 0, nullptr},
    {"--nicspeed", 8, "nicspeed", 'i', nullptr, 0, 4000000,
     "Invalid link speed: %lld kbps (must be in range [0, 4000000] kbps)"},
    {"--natdnsproxy", 8, "natdnsproxy", 'b', nullptr, 0, 0, nullptr},
    {"--natdnshostresolver", 8, "natdnshostresolver", 'b', nullptr, 0, 0, nullptr},
    {"--bridgeadapter", 8, "bridgeadapter", 's', nullptr, 0, 0, nullptr},
    {"--hostonlyadapter", 8, "hostonlyadapter", 's', nullptr, 0, 0, nullptr},
    {"--intnet", 8, "intnet", 's', nullptr, 0, 0, nullptr},
    {"--macaddress", 8, "macaddress", 's', nullptr, 0, 0, nullptr},
    {"--nicpromisc", 8, "nicpromisc", 'e', "deny|allow-vms|allow-all", 0, 0, nullptr},
    {"--nicbandwidthgroup", 8, "nicbandwidthgroup", 's', nullptr, 0, 0, nullptr},
    {"--audio", 0, "audio", 'e', "none|null|default|dsound|was|oss|alsa|pulse|coreaudio", 0, 0,
     nullptr},
    {"--audio-driver", 0, "audio", 'e', "none|null|default|dsound|was|oss|alsa|pulse|coreaudio", 0,
     0, nullptr},
    {"--audio-enabled", 0, "audio_enabled", 'b', nullptr, 0, 0, nullptr},
    {"--clipboard", 0, "clipboard", 'e', "disabled|hosttoguest|guesttohost|bidirectional", 0, 0,
     nullptr},
    {"--clipboard-mode", 0, "clipboard", 'e', "disabled|hosttoguest|guesttohost|bidirectional", 0,
     0, nullptr},
    {"--draganddrop", 0, "draganddrop", 'e', "disabled|hosttoguest|guesttohost|bidirectional", 0, 0,
     nullptr},
    {"--drag-and-drop", 0, "draganddrop", 'e', "disabled|hosttoguest|guesttohost|bidirectional", 0,
     0, nullptr},
    {"--vrde", 0, "vrde", 'b', nullptr, 0, 0, nullptr},
    {"--vrdeport", 0, "vrdeport", 's', nullptr, 0, 0, nullptr},
    {"--vrdeaddress", 0, "vrdeaddress", 's', nullptr, 0, 0, nullptr},
    {"--vrdeextpack", 0, "vrdeextpack", 's', nullptr, 0, 0, nullptr},
    {"--vrdeauthlibrary", 0, "vrdeauthlibrary", 's', nullptr, 0, 0, nullptr},
    {"--vrdeauthtype", 0, "vrdeauthtype", 'e', "null|external|guest", 0, 0, nullptr},
    {"--vrdemulticon", 0, "vrdemulticon", 'b', nullptr, 0, 0, nullptr},
};

// Splits "--nic1" into the rule for "--nic" and index 1.
const Rule* find_rule(const std::string& option, int& index) {
    // Stays 0 for an option without an index, which apply_value takes as nothing to append to the
    // key.
    index = 0;
    for (const Rule& r : kRules) {
        if (r.max_index == 0) {
            if (option == r.option) return &r;
            continue;
        }
        std::string base = r.option;
        // The bare --nic is passed over here, because an indexed option needs its number.
        // --nictype1 also begins with --nic, but the leftover type1 fails the digit test below and
        // the search goes on to the --nictype row.
        if (option.size() <= base.size() || option.compare(0, base.size(), base) != 0) continue;
        long long n = 0;
        std::string digits = option.substr(base.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || !parse_int(digits, n))
            continue;
        // --nic9 is above the limit of 8, so no row fits and the caller reports an unknown option.
        if (n < 1 || n > r.max_index) continue;
        index = static_cast<int>(n);
        return &r;
    }
    return nullptr;
}

std::string random_mac() {
    std::string u = new_uuid();
    // The first group of a UUID has eight hex digits, so six of them contain no dash and complete
    // the twelve digits of the address.
    return "080027" + lower(u.substr(0, 6));
}

// All checks come before the first m.set, so a refused value leaves the machine as it was. The key
// is built from the rule and the index, as in nic2 for --nic2; option serves only the messages.
void apply_value(Machine& m, const Rule& r, int index, const std::string& option,
                 const std::string& value) {
    std::string key = r.key + (index ? strformat("%d", index) : std::string());
    std::string stored = value;
    switch (r.kind) {
        case 'i': {
            long long n = 0;
            if (!parse_int(value, n))
                throw SyntaxError{"Invalid value '" + value + "' for option " + option};
            if (n < r.min || n > r.max)
                throw ComError{NS_ERROR_INVALID_ARG, strformat(r.range_message, n), "MachineWrap",
                               "IMachine", ""};
            // The parsed number is written out again instead of keeping the typed text, so the
            // setting holds plain decimal digits.
            stored = strformat("%lld", n);
            break;
        }
        case 'b':
            if (!iequals(value, "on") && !iequals(value, "off"))
                throw SyntaxError{"Invalid value '" + value + "' for option " + option +
                                  " (must be on or off)"};
            stored = lower(value);
            break;
        case 'e': {
            // Cleared so that an empty result means no match. The table's spelling is stored
            // instead of the typed one: 82540em becomes 82540EM.
            stored.clear();
            for (const std::string& v : split(r.values, '|'))
                if (iequals(v, value)) stored = v;
            if (stored.empty())
                throw SyntaxError{"Invalid " + option + " argument '" + value + "'"};
            break;
        }
        default:
            break;
    }
    // The group must already exist on this machine, under exactly this name. The word none skips
    // the search and is stored like a name.
    if (std::string(r.key) == "nicbandwidthgroup" && value != "none") {
        bool found = false;
        for (const BandwidthGroup& b : m.bandwidth_groups) found = found || b.name == value;
        if (!found)
            throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                           "Could not find a bandwidth group named '" + value + "'",
                           "BandwidthControlWrap", "IBandwidthControl", ""};
    }
    if (r.kind == 's' && std::string(r.key) == "macaddress" && iequals(value, "auto"))
        stored = random_mac();
    // An adapter with no stored attachment gets its card type, cable and address along with its
    // first one. This has to run before the m.set at the end, which fills the key being tested.
    // Adapter 1 has an attachment from set_default_settings, so changing it from nat to bridged
    // keeps its address.
    if (std::string(r.key) == "nic" && stored != "none" && m.get(key).empty()) {
        m.set("nictype" + strformat("%d", index), "82540EM");
        m.set("cableconnected" + strformat("%d", index), "on");
        m.set("macaddress" + strformat("%d", index), random_mac());
    }
    m.set(key, stored);
}


// Callers pass an index that may lie past the last argument, which is how an option at the end of
// the line without its value is noticed. The reference points into args and is good only as long
// as they are.
const std::string& need(const std::vector<std::string>& args, size_t i, const std::string& option) {
    if (i >= args.size()) throw SyntaxError{"Option " + option + " requires an argument"};
    return args[i];
}

void put(std::string& out, const std::string& key, const std::string& value) {
    out += key + "=\"" + value + "\"\n";
}
// For numeric settings, which go out bare, as in memory=128, where put would write quotes.
void put_number(std::string& out, const std::string& key, const std::string& value) {
    out += key + "=" + value + "\n";
}

// Sets how many slots machine_readable_info lists for each port: two IDE ports give four slots,
// two SATA ports give two.
int devices_per_port(const std::string& bus) {
    return bus == "ide" || bus == "floppy" ? 2 : 1;
}

}  // namespace

// Adds a forwarding rule to an adapter, or deletes one when delete_name is not null, in which case
// value is not read. A new rule is appended only after the syntax check and both clash checks, so
// a throw leaves the list as it was.
void apply_natpf(Machine& m, int nic, const std::string& option, const std::string& value,
                 const std::string* delete_name) {
    if (delete_name != nullptr) {
        // Adding refuses a second rule of the same name on an adapter, so the first match is
        // enough. Returning right after erase also keeps the loop away from the shifted elements.
        for (size_t i = 0; i < m.nat_rules.size(); ++i) {
            if (m.nat_rules[i].nic == nic && m.nat_rules[i].name == *delete_name) {
                m.nat_rules.erase(m.nat_rules.begin() + static_cast<long>(i));
                return;
            }
        }
        throw ComError{NS_ERROR_INVALID_ARG, "A NAT rule of this name does not exist",
                       "NATEngineWrap", "INATEngine", ""};
    }
    std::vector<std::string> f = split(value, ',');
    long long host_port = 0, guest_port = 0;
    // The fields are name, protocol, host IP, host port, guest IP and guest port, and all six must
    // be there even when empty. The count is tested first because the other tests index up to
    // f[5]. For example, ",TCP,,2222,,22" passes and ends up with the name tcp_2222_22, as the
    // protocol is put in lower case before the name is made.
    if (f.size() != 6 || !parse_int(f[3], host_port) || !parse_int(f[5], guest_port) ||
        (!iequals(f[1], "tcp") && !iequals(f[1], "udp")) || host_port < 0 || host_port > 65535 ||
        guest_port < 0 || guest_port > 65535)
        throw SyntaxError{"Invalid " + option + " argument '" + value + "'"};
    NatRule r;
    r.nic = nic;
    r.proto = lower(f[1]);
    r.host_ip = f[2];
    r.host_port = static_cast<int>(host_port);
    r.guest_ip = f[4];
    r.guest_port = static_cast<int>(guest_port);
    // An unnamed rule is named after its protocol and ports.
    r.name =
        f[0].empty() ? strformat("%s_%d_%d", r.proto.c_str(), r.host_port, r.guest_port) : f[0];
    for (const NatRule& o : m.nat_rules) {
        if (o.nic != nic) continue;
        if (o.name == r.name)
            throw ComError{NS_ERROR_INVALID_ARG, "A NAT rule of this name already exists",
                           "NATEngineWrap", "INATEngine", ""};
        // Protocol, host port and host IP must all be equal to clash, so tcp and udp can both use
        // port 2222. The IPs are compared as text, and rules of other adapters were skipped above.
        if (o.proto == r.proto && o.host_port == r.host_port && o.host_ip == r.host_ip)
            throw ComError{NS_ERROR_INVALID_ARG,
                           "A NAT rule for this host port and a host IP already exists",
                           "NATEngineWrap", "INATEngine", ""};
    }
    m.nat_rules.push_back(r);
}

// Gives a new machine its settings in three layers: the fixed table, the values that depend on the
// arguments, then those of the architecture. A later layer replaces an earlier one, so the order
// must stay.
void set_default_settings(Machine& m, const std::string& ostype, const std::string& arch) {
    // Linux26_64 contains _64 and turns longmode on; Ubuntu24_LTS_arm64 does not, as its 64
    // follows arm.
    bool is64 = ostype.find("_64") != std::string::npos;
    const char* defaults[][2] = {
        {"ostype", ""},
        {"memory", "128"},
        {"vram", "8"},
        {"cpus", "1"},
        {"cpuexecutioncap", "100"},
        {"pagefusion", "off"},
        {"hpet", "off"},
        {"chipset", "piix3"},
        {"firmware", "bios"},
        {"pae", "on"},
        {"longmode", "off"},
        {"hwvirtex", "on"},
        {"nestedpaging", "on"},
        {"largepages", "on"},
        {"vtxvpid", "on"},
        {"vtxux", "on"},
        {"acpi", "on"},
        {"ioapic", "off"},
        {"rtcuseutc", "off"},
        {"bootmenu", "messageandmenu"},
        {"boot1", "floppy"},
        {"boot2", "dvd"},
        {"boot3", "disk"},
        {"boot4", "none"},
        {"graphicscontroller", "vboxvga"},
        {"accelerate3d", "off"},
        {"nic1", "nat"},
        {"nictype1", "82540EM"},
        {"cableconnected1", "on"},
        {"nicspeed1", "0"},
        {"natdnsproxy1", "off"},
        {"hidpointing", "ps2"},
        {"hidkeyboard", "ps2"},
        {"uart1", "off"},
        {"uart2", "off"},
        {"audio", "default"},
        {"clipboard", "disabled"},
        {"draganddrop", "disabled"},
        {"vrde", "off"},
        {"usb", "off"},
        {"ehci", "off"},
        {"xhci", "off"},
        {"description", ""},
        {"groups", "/"},
        {"paravirtprovider", "default"},
    };
    for (const auto& d : defaults) m.set(d[0], d[1]);
    // Replaces the empty entry of the table, as the next line replaces its longmode.
    m.set("ostype", ostype);
    m.set("longmode", is64 ? "on" : "off");
    m.set("macaddress1", random_mac());
    // Runs last so that what it sets wins over the table above.
    set_arch_defaults(m, arch);
}

// Applies each option as soon as it is read, so a throw at a later option leaves the earlier ones
// already set in m. A value comes either inline, as in --memory=512, or as the next argument. With
// x86_names false, options that begin with --x86- are unknown.
void apply_modifyvm(Machine& m, const std::vector<std::string>& args, size_t start,
                    bool x86_names) {
    for (size_t i = start; i < args.size(); ++i) {
        std::string option = args[i], value;
        bool inline_value = false;
        // Only the first '=' splits, so --description=a=b stores a=b.
        size_t eq = option.find('=');
        if (starts_with(option, "--") && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
            inline_value = true;
        }
        // Gives -memory a second dash, so that the comparisons below need to know only the long
        // form.
        if (option.size() > 1 && option[0] == '-' && option[1] != '-') option = "-" + option;
        // Without an inline value each call moves i forward, so an option may call this once; what
        // follows the first value, such as an IRQ, is fetched with need. The reference it returns
        // is to the local value and lasts for this pass of the loop.
        auto next_value = [&]() -> const std::string& {
            if (inline_value) return value;
            value = need(args, ++i, option);
            return value;
        };
        if (option == "--name") {
            std::string name = next_value();
            if (name.empty()) throw SyntaxError{"Invalid machine name ''"};
            m.name = name;
            continue;
        }
        if (starts_with(option, "--natpf")) {
            long long nic = 0;
            // --natpf has seven characters and the adapter number follows them. The message quotes
            // args[i], which is still the option as typed because next_value has not yet moved i.
            if (!parse_int(option.substr(7), nic) || nic < 1 || nic > 8)
                throw SyntaxError{"Unknown option: " + args[i]};
            std::string v = next_value();
            // Deletion takes one more argument: --natpf1 delete web passes web as the rule's name.
            if (v == "delete") {
                std::string name = need(args, ++i, option);
                apply_natpf(m, static_cast<int>(nic), option, "", &name);
            } else {
                apply_natpf(m, static_cast<int>(nic), option, v, nullptr);
            }
            continue;
        }
        if (starts_with(option, "--uart")) {
            long long n = 0;
            if (!parse_int(option.substr(6), n) || n < 1 || n > 4)
                throw SyntaxError{"Unknown option: " + args[i]};
            std::string v = next_value();
            // "off", or the I/O base and the IRQ.
            if (!iequals(v, "off")) v += " " + need(args, ++i, option);
            // The two arguments become one setting: --uart1 0x3F8 4 stores "0x3F8 4". OFF in any
            // mix of case is stored as off.
            m.set(strformat("uart%lld", n), iequals(v, "off") ? "off" : v);
            continue;
        }
        if (!x86_names && starts_with(option, "--x86-"))
            throw SyntaxError{"Unknown option: " + args[i]};
        check_option_for_arch(m, option);
        int index = 0;
        // The table has no names that begin with --x86-, so such an option finds a row only if
        // older_option_name turns it into one that is listed.
        const Rule* rule = find_rule(older_option_name(option), index);
        // Tested before next_value, since otherwise args[i] in the message could be the option's
        // value.
        if (rule == nullptr) throw SyntaxError{"Unknown option: " + args[i]};
        const std::string& v = next_value();
        // The check gets the value in lower case, while apply_value gets it as typed, because text
        // settings keep their case and the messages quote it.
        check_value_for_arch(m, rule->key, lower(v));
        apply_value(m, *rule, index, option, v);
    }
}

// Writes the fields in the order apply_natpf reads them, for example web,tcp,,2222,,22 for a rule
// without IPs.
std::string nat_rule_text(const NatRule& r) {
    return strformat("%s,%s,%s,%d,%s,%d", r.name.c_str(), r.proto.c_str(), r.host_ip.c_str(),
                     r.host_port, r.guest_ip.c_str(), r.guest_port);
}

std::string machine_readable_snapshots(const Machine& m) {
    std::string out;
    // Snapshots in tree order: the root is SnapshotName, its children
    // SnapshotName-1, SnapshotName-2, their children SnapshotName-1-1, ...
    std::function<void(const Snapshot&, const std::string&)> walk = [&](const Snapshot& s,
                                                                        const std::string& sfx) {
        put(out, "SnapshotName" + sfx, s.name);
        put(out, "SnapshotUUID" + sfx, s.uuid);
        // The current snapshot is printed a second time under fixed keys, right after its own
        // entry in the tree, so these lines can fall in the middle of the list. With no current
        // snapshot they are absent.
        if (s.uuid == m.current_snapshot) {
            put(out, "CurrentSnapshotName", s.name);
            put(out, "CurrentSnapshotUUID", s.uuid);
            put(out, "CurrentSnapshotNode", "SnapshotName" + sfx);
        }
        // Counts the children of this snapshot only, in list order. The second child of the node
        // with suffix -1 therefore gets -1-2, and deleting a sibling renumbers those after it.
        int n = 0;
        for (const Snapshot& child : m.snapshots)
            if (child.parent == s.uuid) walk(child, sfx + strformat("-%d", ++n));
    };
    // The walk starts at snapshots without a parent and reaches the others through their parent's
    // UUID.
    for (const Snapshot& s : m.snapshots)
        if (s.parent.empty()) walk(s, "");
    return out;
}

// Builds one key=value line per setting, text in quotes and numbers bare. Settings read without a
// fallback rely on set_default_settings having filled them. The registry is needed only to turn
// the media UUIDs of attachments into file locations.
std::string machine_readable_info(Registry& reg, const Machine& m) {
    std::string out;
    put(out, "name", m.name);
    put(out, "groups", m.get("groups", "/"));
    put(out, "ostype", m.get("ostype"));
    put(out, "UUID", m.uuid);
    put(out, "CfgFile", m.settings_file);
    put(out, "SnapFldr", m.snapshots_folder());
    put(out, "LogFldr", m.logs_folder());
    put(out, "hardwareuuid", m.uuid);
    put_number(out, "memory", m.get("memory"));
    put(out, "pagefusion", m.get("pagefusion"));
    put_number(out, "vram", m.get("vram"));
    put_number(out, "cpuexecutioncap", m.get("cpuexecutioncap"));
    // An ARM machine has no x86 settings to show.
    auto put_x86 = [&](const char* key) {
        // Asks whether the key exists, not whether it has a value, so a key stored with empty text
        // would still be printed.
        if (m.settings.count(key)) put(out, key, m.get(key));
    };
    put_x86("hpet");
    put(out, "chipset", m.get("chipset"));
    put(out, "firmware", upper(m.get("firmware")));
    put_number(out, "cpus", m.get("cpus"));
    for (const char* key : {"pae", "longmode"}) put_x86(key);
    put(out, "bootmenu", m.get("bootmenu"));
    for (int i = 1; i <= 4; ++i) put(out, strformat("boot%d", i), m.get(strformat("boot%d", i)));
    for (const char* key : {"acpi", "ioapic"}) put(out, key, m.get(key));
    put(out, "rtcuseutc", m.get("rtcuseutc"));
    for (const char* key : {"hwvirtex", "nestedpaging", "largepages", "vtxvpid", "vtxux"})
        put_x86(key);
    put(out, "paravirtprovider", m.get("paravirtprovider"));
    put(out, "VMState", m.state);
    put(out, "VMStateChangeTime", iso_time(m.state_time));
    put(out, "graphicscontroller", m.get("graphicscontroller"));
    put(out, "accelerate3d", m.get("accelerate3d"));
    // These keys are numbered by the controller's position in the list, from 0, while the slots
    // further down go by the controller's name.
    for (size_t c = 0; c < m.controllers.size(); ++c) {
        const StorageController& ctl = m.controllers[c];
        put(out, strformat("storagecontrollername%zu", c), ctl.name);
        put(out, strformat("storagecontrollertype%zu", c), ctl.chipset);
        put(out, strformat("storagecontrollerinstance%zu", c), "0");
        put(out, strformat("storagecontrollerportcount%zu", c), strformat("%d", ctl.ports));
        put(out, strformat("storagecontrollerbootable%zu", c), ctl.bootable ? "on" : "off");
    }
    for (const StorageController& ctl : m.controllers) {
        // Goes through every slot the controller has instead of its attachments, so that free
        // slots are reported too, as none.
        for (int port = 0; port < ctl.ports; ++port) {
            for (int dev = 0; dev < devices_per_port(ctl.bus); ++dev) {
                const Attachment* att = nullptr;
                for (const Attachment& a : m.attachments)
                    if (a.controller == ctl.name && a.port == port && a.device == dev) att = &a;
                // The quotes are part of the key, because a controller name may contain blanks:
                // "Disks-0-0"="none".
                std::string slot = strformat("\"%s-%d-%d\"", ctl.name.c_str(), port, dev);
                if (att == nullptr) {
                    out += slot + "=\"none\"\n";
                    continue;
                }
                // An attachment whose medium is not in the registry counts as a drive with nothing
                // in it, which is different from a slot with no drive.
                const Medium* md = reg.medium_by_uuid(att->medium);
                if (md == nullptr) {
                    out += slot + "=\"emptydrive\"\n";
                    continue;
                }
                out += slot + "=\"" + md->location + "\"\n";
                out += strformat("\"%s-ImageUUID-%d-%d\"=\"%s\"\n", ctl.name.c_str(), port, dev,
                                 md->uuid.c_str());
            }
        }
    }
    for (int n = 1; n <= 8; ++n) {
        // An adapter that was never set up has no key and reads as none, and its other settings
        // are then left out.
        std::string nic = m.get(strformat("nic%d", n), "none");
        if (nic == "none") {
            put(out, strformat("nic%d", n), "none");
            continue;
        }
        if (nic == "nat") put(out, strformat("natnet%d", n), "nat");
        if (nic == "bridged")
            put(out, strformat("bridgeadapter%d", n), m.get(strformat("bridgeadapter%d", n)));
        put(out, strformat("macaddress%d", n), upper(m.get(strformat("macaddress%d", n))));
        put(out, strformat("cableconnected%d", n), m.get(strformat("cableconnected%d", n), "on"));
        put(out, strformat("nic%d", n), nic);
        put(out, strformat("nictype%d", n), m.get(strformat("nictype%d", n), "82540EM"));
        put(out, strformat("nicspeed%d", n), m.get(strformat("nicspeed%d", n), "0"));
        // Starts again at 0 for each adapter, so Forwarding(0) can occur more than once in the
        // output. Only its place after the lines of its adapter tells which one it belongs to.
        int rule = 0;
        for (const NatRule& r : m.nat_rules)
            if (r.nic == n) put(out, strformat("Forwarding(%d)", rule++), nat_rule_text(r));
    }
    put(out, "hidpointing", m.get("hidpointing"));
    put(out, "hidkeyboard", m.get("hidkeyboard"));
    for (int n = 1; n <= 4; ++n)
        put(out, strformat("uart%d", n), m.get(strformat("uart%d", n), "off"));
    put(out, "audio", m.get("audio"));
    put(out, "clipboard", m.get("clipboard"));
    put(out, "draganddrop", m.get("draganddrop"));
    put(out, "vrde", m.get("vrde"));
    // The remote display details appear only while it is on, with fallbacks because
    // set_default_settings does not set them.
    if (m.get("vrde") == "on") {
        put(out, "vrdeport", m.get("vrdeport", "3389"));
        put(out, "vrdeauthtype", m.get("vrdeauthtype", "null"));
        put(out, "vrdeextpack", m.get("vrdeextpack", "default"));
    }
    put(out, "usb", m.get("usb"));
    put(out, "ehci", m.get("ehci"));
    put(out, "xhci", m.get("xhci"));
    // Shared folders are numbered from 1, the bandwidth groups after them from 0.
    for (size_t i = 0; i < m.shared_folders.size(); ++i) {
        put(out, strformat("SharedFolderNameMachineMapping%zu", i + 1), m.shared_folders[i].name);
        put(out, strformat("SharedFolderPathMachineMapping%zu", i + 1),
            m.shared_folders[i].host_path);
    }
    for (size_t i = 0; i < m.bandwidth_groups.size(); ++i) {
        const BandwidthGroup& b = m.bandwidth_groups[i];
        put(out, strformat("BandwidthGroup%zu", i),
            strformat("%s,%s,%lld", b.name.c_str(), b.type.c_str(), b.limit));
    }
    out += machine_readable_snapshots(m);
    put(out, "description", m.get("description"));
    return out;
}

// The version for reading. It shows less than machine_readable_info: attachments instead of all
// slots, and only the first network adapter.
std::string human_info(Registry& reg, const Machine& m) {
    std::string out;
    auto line = [&](const char* label, const std::string& value) {
        // Values start in column 30. A longer label, such as one with a long controller name, is
        // not cut but pushes its value to the right.
        out += strformat("%-29s%s\n", label, value.c_str());
    };
    line("Name:", m.name);
    line("Groups:", m.get("groups", "/"));
    line("Guest OS:", m.get("ostype"));
    line("UUID:", m.uuid);
    line("Config file:", m.settings_file);
    line("Snapshot folder:", m.snapshots_folder());
    line("Log folder:", m.logs_folder());
    line("Memory size:", m.get("memory") + "MB");
    line("VRAM size:", m.get("vram") + "MB");
    line("CPU exec cap:", m.get("cpuexecutioncap") + "%");
    line("Number of CPUs:", m.get("cpus"));
    line("State:",
         std::string(state_info(m.state).human) + " (since " + iso_time(m.state_time) + ")");
    for (const Attachment& a : m.attachments) {
        const Medium* md = reg.medium_by_uuid(a.medium);
        std::string label = strformat("%s (%d, %d):", a.controller.c_str(), a.port, a.device);
        // A null medium is tested first because the other branch reads its location and UUID.
        line(label.c_str(), md == nullptr ? "Empty" : md->location + " (UUID: " + md->uuid + ")");
    }
    std::string nic = m.get("nic1", "none");
    line("NIC 1:", nic == "none" ? "disabled"
                                 : "MAC: " + upper(m.get("macaddress1")) +
                                       ", Attachment: " + (nic == "nat" ? "NAT" : nic) +
                                       ", Cable connected: " + m.get("cableconnected1", "on"));
    for (const SharedFolder& s : m.shared_folders)
        line("Shared folder:",
             "Name: '" + s.name + "', Host path: '" + s.host_path + "' (machine mapping)");
    // Raw, line breaks and all, as VirtualBox prints it.
    std::string description = m.get("description");
    // Left out altogether when empty, label included.
    if (!description.empty()) out += "Description:\n" + description + "\n";
    return out;
}

// Stands in for the normal report when the settings file cannot be used. The reason goes out
// through err, while the returned text holds what the record still knows, the UUID and the path.
std::string inaccessible_info(const Machine& m) {
    // Only two reasons are told apart: whatever settings_damaged does not claim is reported as a
    // file that was not found.
    err(settings_damaged(m)
            ? "Could not load the settings file '" + m.settings_file +
                  "' (VERR_XML_ERROR): not a settings file.\n"
            : "Runtime error opening '" + m.settings_file +
                  "' for reading VERR_FILE_NOT_FOUND (File not found).\n");
    return strformat("%-17s%s\n%-17s%s\n%-17s%s\nAccess error details:\n", "Name:",
                     "<inaccessible!>", "UUID:", m.uuid.c_str(), "Config file:",
                     m.settings_file.c_str());
}

}  // namespace standin
