// Reading VirtualBox's list of extension packs.
#include "hypervisor/extpack_list.h"

#include <ctype.h>
#include <stdio.h>

#include <vector>

#include "support/str_util.h"

namespace {

// Parses an extension pack listing and judges whether VirtualBox's own pack can serve remote
// desktop. records() cuts the text into one PackRecord per "Pack no. N:" line, and
// remote_desktop_pack() keeps those whose name equals one of these exactly and ranks them.
const char* const kPackNames[] = {"Oracle VM VirtualBox Extension Pack",
                                  "Oracle VirtualBox Extension Pack"};

struct PackRecord {
    std::string name;
    std::string version;
    std::string vrde_module;
    std::string usable;  // "" when the record has no such line
    std::string why_unusable;
};

// "Pack no. N:" followed by the pack's name; translated, the label still
// ends in the pack's number ("Пакет № 0:").
bool record_start(const std::string& line, std::string& name) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string label = line.substr(0, colon);
    if (!isdigit(static_cast<unsigned char>(label.back()))) return false;
    name = line.substr(colon + 1);
    strip_whitespace(name);
    return !name.empty();
}

// The value after a line's first colon.
std::string value_of(const std::string& line) {
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    strip_whitespace(value);
    return value;
}

// The record's lines are read by their English labels; VirtualBox from
// 7.1.4 may translate them, and then the line's place tells what it is:
// the version comes first after the pack's line, the remote-desktop module
// fifth, and "Usable:" is the first line after that whose value is "true"
// or "false", followed by the reason (an optional crypto module line comes
// between the module and "Usable:").
std::vector<PackRecord> records(const std::string& listing) {
    std::vector<PackRecord> packs;
    size_t index = 0, usable_index = 0;
    for (std::string line : split(listing, '\n')) {
        strip_whitespace(line);
        std::string name, value;
        if (record_start(line, name)) {
            packs.emplace_back();
            packs.back().name = name;
            index = 0;
            usable_index = 0;
            continue;
        }
        if (packs.empty()) continue;
        PackRecord& pack = packs.back();
        ++index;
        if (labelled_value(line, "Version:", value)) {
            pack.version = value;
        } else if (labelled_value(line, "VRDE Module:", value)) {
            pack.vrde_module = value;
        } else if (labelled_value(line, "Usable:", value)) {
            pack.usable = value;
            usable_index = index;
        } else if (labelled_value(line, "Why unusable:", value)) {
            pack.why_unusable = value;
        } else if (labelled_value(line, "Revision:", value) ||
                   labelled_value(line, "Edition:", value) ||
                   labelled_value(line, "Description:", value) ||
                   labelled_value(line, "Crypto Module:", value)) {
            // English, and nothing the task needs.
        } else if (index == 1) {
            pack.version = value_of(line);
        } else if (index == 5) {
            pack.vrde_module = value_of(line);
        } else if (index > 5 && usable_index == 0 &&
                   (value_of(line) == "true" || value_of(line) == "false")) {
            pack.usable = value_of(line);
            usable_index = index;
        } else if (usable_index != 0 && index == usable_index + 1) {
            pack.why_unusable = value_of(line);
        }
    }
    return packs;
}

// Both name a major.minor.release, and not the same one. VirtualBox's own
// builds add to it ("7.0.14r161095", "5.2.42_Ubuntu"), which is no difference.
bool versions_differ(const std::string& a, const std::string& b) {
    int x[3], y[3];
    if (sscanf(a.c_str(), "%d.%d.%d", &x[0], &x[1], &x[2]) != 3) return false;
    if (sscanf(b.c_str(), "%d.%d.%d", &y[0], &y[1], &y[2]) != 3) return false;
    return x[0] != y[0] || x[1] != y[1] || x[2] != y[2];
}

}  // namespace

REMOTE_DESKTOP_PACK remote_desktop_pack(const std::string& listing,
                                        const std::string& virtualbox_version) {
    REMOTE_DESKTOP_PACK found;
    for (const PackRecord& pack : records(listing)) {
        bool ours = false;
        for (const char* name : kPackNames) ours = ours || pack.name == name;
        if (!ours) continue;
        REMOTE_DESKTOP_PACK here;
        here.name = pack.name;
        here.version = pack.version;
        here.version_differs = versions_differ(pack.version, virtualbox_version);
        // A record without its "Usable:" line counts as usable, unless the
        // pack does not match VirtualBox.
        bool usable = pack.usable == "true" || (pack.usable.empty() && !here.version_differs);
        if (pack.vrde_module != "VBoxVRDP") {
            here.state = REMOTE_DESKTOP_PACK::kNoModule;
        } else if (!usable) {
            here.state = REMOTE_DESKTOP_PACK::kNotUsable;
            here.why_unusable = pack.why_unusable.empty() && here.version_differs
                                    ? "its version is not VirtualBox's"
                                    : pack.why_unusable;
        } else {
            here.state = REMOTE_DESKTOP_PACK::kReady;
        }
        // The most useful of several records: a ready one, else the last.
        if (found.state != REMOTE_DESKTOP_PACK::kReady) found = here;
    }
    return found;
}
