// bandwidthctl, sharedfolder and debugvm statistics.
#include <unistd.h>

#include <cmath>

#include "args.h"
#include "commands.h"
#include "output.h"
#include "registry.h"
#include "util.h"

namespace standin {

namespace {

// "1024G", "512K", "10" (megabytes), "100m" (megabits): bytes per second.
long long parse_limit(const std::string& text) {
    // An empty string has no last character, so it is refused before text.back() reads one.
    if (text.empty()) throw SyntaxError{"Invalid bandwidth limit ''"};
    std::string digits = text;
    // Without a suffix the number counts binary megabytes: "10" gives 10 * 1048576 = 10485760
    // bytes per second.
    long long unit = 1024 * 1024;
    char suffix = text.back();
    if (!isdigit(static_cast<unsigned char>(suffix))) {
        digits = text.substr(0, text.size() - 1);
        switch (suffix) {
            case 'k':
                // Lower-case suffixes count decimal bits, so each unit is divided by 8 to get
                // bytes: "100m" is 100 * 125000 = 12500000 bytes per second.
                unit = 1000 / 8;
                break;
            case 'm':
                unit = 1000 * 1000 / 8;
                break;
            case 'g':
                unit = 1000LL * 1000 * 1000 / 8;
                break;
            case 'K':
                // Upper-case suffixes count binary bytes and need no division: "512K" is 512 *
                // 1024 = 524288.
                unit = 1024;
                break;
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'G':
                unit = 1024LL * 1024 * 1024;
                break;
            default:
                throw SyntaxError{"Invalid unit suffix '" + std::string(1, suffix) + "'"};
        }
    }
    long long n = 0;
    // A leading zero is refused only when more digits follow, so "010" fails while "0" passes and
    // gives a limit of 0.
    if (!parse_int(digits, n) || n < 0 || (digits[0] == '0' && digits.size() > 1))
        throw SyntaxError{"Invalid bandwidth limit '" + text + "'"};
    return n * unit;
}

// The pointer leads into m.bandwidth_groups and is good only until a group is added or erased.
// Names are compared with case.
BandwidthGroup* find_group(Machine& m, const std::string& name) {
    for (BandwidthGroup& b : m.bandwidth_groups)
        if (b.name == name) return &b;
    return nullptr;
}

ComError group_not_found(const std::string& name) {
    return {VBOX_E_OBJECT_NOT_FOUND, "Could not find a bandwidth group named '" + name + "'",
            "BandwidthControlWrap", "IBandwidthControl", ""};
}

// STAM patterns: alternatives separated by '|', '*' and '?' wildcards.
bool glob_match(const char* p, const char* s) {
    // Pattern and name advance together, one character per round. A '|' ends the pattern just as
    // the terminating zero does.
    for (; *p != '\0' && *p != '|'; ++p, ++s) {
        if (*p == '*') {
            // A star tries the rest of the pattern against each tail of the name, longest first.
            // The recursion comes before the end check so that the empty tail is tried too: "a*"
            // matches "a", and "*b" on "ab" fails at "ab" and then matches at "b".
            for (const char* t = s;; ++t) {
                if (glob_match(p + 1, t)) return true;
                if (*t == '\0') return false;
            }
        }
        // '?' stands for exactly one character, so it cannot match the end of the name.
        if (*s == '\0' || (*p != '?' && *p != *s)) return false;
    }
    // The pattern is used up, and the name must be as well: "/Dev" does not match "/Devices", but
    // "/Dev*" does.
    return *s == '\0';
}

bool pattern_match(const std::string& pattern, const std::string& name) {
    // No pattern selects every counter, which is what debugvm relies on when --pattern is absent.
    if (pattern.empty()) return true;
    for (const std::string& alt : split(pattern, '|'))
        if (glob_match(alt.c_str(), name.c_str())) return true;
    return false;
}

}  // namespace

// "list" returns early and commits nothing. The other actions share the option parsing, the
// traffic update and the single commit at the end, so an exception on the way skips the commit.
int cmd_bandwidthctl(Context& ctx) {
    const std::string& target = arg_at(ctx.args, 1, "VM name");
    const std::string& action = arg_at(ctx.args, 2, "subcommand");
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    if (action == "list") {
        parse_options(ctx.args, 3, {{"--machinereadable", false, nullptr}});
        for (const BandwidthGroup& b : m.bandwidth_groups)
            out(strformat("Name: '%s', Type: %s, Limit: %lld bytes/sec\n", b.name.c_str(),
                          b.type == "network" ? "Network" : "Disk", b.limit));
        if (m.bandwidth_groups.empty()) out("No bandwidth groups have been defined.\n");
        return 0;
    }
    const std::string& name = arg_at(ctx.args, 3, "bandwidth group name");
    ParsedOptions o =
        parse_options(ctx.args, 4, {{"--type", true, nullptr}, {"--limit", true, nullptr}});
    if (!o.positional.empty()) throw SyntaxError{"Invalid parameter '" + o.positional[0] + "'"};
    // The traffic so far was sent at the old limit; a new one holds from now.
    update_net_counting(m, now_epoch());
    if (action == "add") {
        // The type is stored in lower case because "list" compares it with "network" exactly;
        // "Network" on the command line is therefore accepted.
        std::string type = lower(o.get("--type"));
        if (type != "network" && type != "disk")
            throw SyntaxError{"Invalid bandwidth group type '" + o.get("--type") + "'"};
        if (!o.has("--limit")) throw SyntaxError{"Missing bandwidth group limit"};
        // The limit is parsed before the duplicate check, so a malformed limit is reported even
        // when the name is already taken.
        long long limit = parse_limit(o.get("--limit"));
        if (find_group(m, name) != nullptr)
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           "Bandwidth group named '" + name + "' already exists",
                           "BandwidthControlWrap", "IBandwidthControl", ""};
        m.bandwidth_groups.push_back({name, type, limit});
    } else if (action == "set") {
        BandwidthGroup* b = find_group(m, name);
        if (b == nullptr) throw group_not_found(name);
        // Without --limit the group keeps its old limit and the command still succeeds.
        if (o.has("--limit")) b->limit = parse_limit(o.get("--limit"));
    } else if (action == "remove") {
        BandwidthGroup* b = find_group(m, name);
        if (b == nullptr) throw group_not_found(name);
        // The settings nicbandwidthgroup1 to nicbandwidthgroup8 refer to a group by name. Removing
        // one that is still named there would leave an adapter pointing at nothing.
        for (int n = 1; n <= 8; ++n)
            if (m.get(strformat("nicbandwidthgroup%d", n)) == name)
                throw ComError{VBOX_E_OBJECT_IN_USE,
                               "The bandwidth group '" + name + "' is still in use",
                               "BandwidthControlWrap", "IBandwidthControl", ""};
        // Subtracting the start of the vector turns the pointer from find_group into an index,
        // which erase needs as an iterator: the third group gives 2.
        m.bandwidth_groups.erase(m.bandwidth_groups.begin() + (b - m.bandwidth_groups.data()));
    } else {
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    }
    reg.commit();
    return 0;
}

// The action comes before the machine name here, the reverse of bandwidthctl. Options are checked
// before the registry is opened.
int cmd_sharedfolder(Context& ctx) {
    const std::string& action = arg_at(ctx.args, 1, "subcommand");
    const std::string& target = arg_at(ctx.args, 2, "VM name");
    ParsedOptions o = parse_options(ctx.args, 3,
                                    {{"--name", true, "-name"},
                                     {"--hostpath", true, "-hostpath"},
                                     {"--transient", false, nullptr},
                                     {"--readonly", false, nullptr},
                                     {"--automount", false, nullptr},
                                     {"--auto-mount-point", true, nullptr}});
    if (!o.positional.empty()) throw SyntaxError{"Invalid parameter '" + o.positional[0] + "'"};
    std::string name = o.get("--name");
    if (name.empty()) throw SyntaxError{"Shared folder name required"};
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    // This applies to "add" and "remove" alike: --transient is refused unless the machine is
    // online.
    if (o.has("--transient") && !is_online(m.state)) throw machine_not_running(m.name);
    // An index equal to the size means "not found"; both branches below test for that value.
    size_t index = m.shared_folders.size();
    for (size_t i = 0; i < m.shared_folders.size(); ++i)
        if (m.shared_folders[i].name == name) index = i;
    if (action == "add") {
        if (!o.has("--hostpath")) throw SyntaxError{"Host path required"};
        if (index < m.shared_folders.size())
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           "Shared folder named '" + name + "' already exists", "SessionMachine",
                           "IMachine", ""};
        // The host path is stored in absolute form, since a relative one would depend on the
        // directory the command was run from.
        m.shared_folders.push_back(
            {name, abs_path(o.get("--hostpath")), o.has("--readonly"), o.has("--automount")});
    } else if (action == "remove") {
        if (index == m.shared_folders.size())
            throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                           "Could not find a shared folder named '" + name + "'.", "SessionMachine",
                           "IMachine", ""};
        m.shared_folders.erase(m.shared_folders.begin() + static_cast<long>(index));
    } else {
        throw SyntaxError{"Invalid parameter '" + action + "'"};
    }
    reg.commit();
    return 0;
}

int cmd_debugvm(Context& ctx) {
    const std::string& target = arg_at(ctx.args, 1, "VM name");
    const std::string& what = arg_at(ctx.args, 2, "subcommand");
    if (what != "statistics") throw SyntaxError{"Invalid sub-command '" + what + "'"};
    ParsedOptions o = parse_options(
        ctx.args, 3,
        {{"--pattern", true, "-p"}, {"--reset", false, "-r"}, {"--descriptions", false, "-d"}});
    Registry reg(ctx.home);
    Machine& m = reg.machine(target);
    if (!is_online(m.state)) throw machine_not_running(m.name);
    double now = now_epoch();
    // The count is brought up to now before the totals are cleared, so that traffic from before
    // the reset is settled first. This is the only path here that commits, and it prints no
    // statistics.
    if (o.has("--reset")) {
        update_net_counting(m, now);
        m.net_received = 0;
        m.net_sent = 0;
        reg.commit();
        return 0;
    }
    double received = 0, sent = 0;
    net_bytes(m, now, received, sent);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
    // Each adapter family is numbered on its own from 0: an E1000, a virtio and another E1000
    // adapter become E1000#0, VirtioNet#0 and E1000#1.
    int e1000 = 0, pcnet = 0, virtio = 0;
    bool first = true;
    for (int n = 1; n <= 8; ++n) {
        std::string nic = m.get(strformat("nic%d", n), "none");
        // An unset slot counts as "none". Skipped slots use up no instance number.
        if (nic == "none" || nic == "null") continue;
        std::string type = m.get(strformat("nictype%d", n), "82540EM");
        // Only the chosen branch is evaluated, so just that family's number moves on.
        std::string dev = type == "virtio"          ? strformat("VirtioNet#%d", virtio++)
                          : starts_with(type, "Am") ? strformat("PCNet#%d", pcnet++)
                                                    : strformat("E1000#%d", e1000++);
        // The guest's traffic goes through its first adapter.
        long long rx = first ? static_cast<long long>(std::floor(received)) : 0;
        long long tx = first ? static_cast<long long>(std::floor(sent)) : 0;
        // The totals go to the first adapter present, which need not be slot 1: with only nic2 and
        // nic3 set, nic2 carries them and nic3 reports 0.
        first = false;
        // Each value appears under two names. The device path uses the number within the family,
        // the public path the slot less one: a lone virtio adapter in slot 3 is VirtioNet#0 and
        // NetAdapter/2.
        const std::pair<std::string, long long> counters[] = {
            {"/Devices/" + dev + "/ReceiveBytes", rx},
            {"/Devices/" + dev + "/TransmitBytes", tx},
            {strformat("/Public/NetAdapter/%d/BytesReceived", n - 1), rx},
            {strformat("/Public/NetAdapter/%d/BytesTransmitted", n - 1), tx},
        };
        for (const auto& c : counters)
            if (pattern_match(o.get("--pattern"), c.first))
                text += strformat("<Counter c=\"%lld\" unit=\"bytes\" name=\"%s\"/>\n", c.second,
                                  c.first.c_str());
    }
    // The closing tag is added even when no counter matched, so the output stays well-formed XML.
    text += "</Statistics>\n";
    out(text);
    return 0;
}

// Only the language of the service's properties: "ru", "tr_TR"..., or
// "default" (and "C"), which forgets it.
int cmd_setproperty(Context& ctx) {
    const std::string& what = arg_at(ctx.args, 1, "property name");
    const std::string& value = arg_at(ctx.args, 2, "property value");
    if (ctx.args.size() != 3) throw SyntaxError{"Too many parameters"};
    if (what != "language") throw SyntaxError{"Invalid parameter '" + what + "'"};
    if (value == "default" || value == "C") {
        // The result of unlink is ignored, so forgetting a language that was never set succeeds as
        // well.
        unlink(ctx.home.language().c_str());
    } else if (!write_file_atomic(ctx.home.language(), value + "\n")) {
        throw ComError{VBOX_E_FILE_ERROR, "Could not save the settings", "VirtualBoxWrap",
                       "IVirtualBox", ""};
    }
    return 0;
}

}  // namespace standin
