/*
 * Opens, describes and removes the disk images in the registry's media list. Opening looks the
 * name up as a UUID and then as a path; only when neither is registered is the file probed and a
 * new entry appended. Media refer to their parents by UUID, and the registry is asked which
 * machines and children use one, so UUIDs must stay unique and may change only while nothing
 * refers to them. A reference to a new entry points into reg.media and should not be kept while
 * entries are added or erased.
 */
#include "media.h"

#include <unistd.h>

#include <algorithm>

#include "output.h"
#include "util.h"
#include "uuid.h"

namespace standin {

namespace {

// Goes by the extension, not the content. Without a known one, a hard disk counts as VDI unless it
// ends in ".img", and other devices are RAW: "a.iso" as a DVD gives RAW, "disk" as a hard disk
// gives VDI.
std::string format_of(const std::string& path, const std::string& device) {
    std::string ext = lower(path.substr(
        path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.')));
    if (ext == ".vdi") return "VDI";
    if (ext == ".vmdk") return "VMDK";
    if (ext == ".vhd") return "VHD";
    return device == "hdd" && ext != ".img" ? "VDI" : "RAW";
}

const char* device_words(const std::string& device) {
    return device == "hdd" ? "hard disk" : device == "dvd" ? "DVD image" : "floppy image";
}

}  // namespace

std::string device_of_attachment_type(const std::string& type) {
    if (type == "hdd") return "hdd";
    if (type == "dvddrive") return "dvd";
    if (type == "fdd") return "floppy";
    // Callers have to test for this empty result, since find_medium takes an empty device to mean
    // any kind.
    return "";
}

Medium* find_medium(Registry& reg, const std::string& uuid_or_path, const std::string& device) {
    Medium* m = reg.medium_by_uuid(uuid_or_path);
    // Paths are made absolute before the lookup, so a relative name finds the same medium. Null is
    // returned when nothing matches.
    if (m == nullptr) m = reg.medium_by_location(abs_path(uuid_or_path));
    if (m != nullptr && !device.empty() && m->device != device)
        throw ComError{
            VBOX_E_OBJECT_IN_USE,
            strformat("Cannot open the %s '%s': the file is already registered as a %s",
                      device_words(device), m->location.c_str(), device_words(m->device)),
            "VirtualBoxWrap", "IVirtualBox", ""};
    return m;
}

// Only builds a record and leaves the registry as it is; open_medium does the adding.
Medium probe_medium(Registry& reg, const std::string& path, const std::string& device,
                    const std::string* set_uuid) {
    std::string location = abs_path(path);
    if (!file_exists(location)) throw medium_file_not_found(location);
    Medium m;
    m.location = location;
    m.device = device;
    m.type = device == "dvd" ? "readonly" : "normal";
    m.format = format_of(location, device);
    if (set_uuid != nullptr) {
        // A null `set_uuid` keeps the image's own UUID, an empty one asks for a random UUID, and
        // other text must be a valid UUID, as normalize_uuid returns nothing for a bad one.
        m.uuid = set_uuid->empty() ? new_uuid() : normalize_uuid(*set_uuid);
        if (m.uuid.empty()) throw SyntaxError{"Invalid UUID '" + *set_uuid + "'"};
    } else {
        // Hard disk images carry their UUID; raw DVD and floppy images get one
        // each time they are opened.
        m.uuid = device == "hdd" ? image_uuid(location) : new_uuid();
    }
    // Runs after `set_uuid` is applied, so a copied hard disk image that carries its original's
    // UUID is refused as it stands but accepted with a fresh one.
    if (const Medium* other = reg.medium_by_uuid(m.uuid)) {
        throw ComError{
            NS_ERROR_INVALID_ARG,
            strformat("Cannot register the %s '%s' {%s} because a %s '%s' with UUID {%s} "
                      "already exists",
                      device_words(device), location.c_str(), m.uuid.c_str(),
                      device_words(other->device), other->location.c_str(), m.uuid.c_str()),
            "VirtualBoxWrap", "IVirtualBox",
            "\"OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, "
            "fForceNewUuidOnOpen, pMedium.asOutParam())\" at line 187 of file "
            "VBoxManageDisk.cpp"};
    }
    return m;
}

Medium& open_medium(Registry& reg, const std::string& uuid_or_path, const std::string& device,
                    const std::string* set_uuid) {
    if (Medium* m = find_medium(reg, uuid_or_path, device)) {
        if (set_uuid == nullptr) return *m;
        // Machines and child media refer to this one by UUID, so changing it while they exist
        // would leave them pointing at nothing.
        if (!reg.users_of(m->uuid).empty() || !reg.children_of(m->uuid).empty())
            throw ComError{
                VBOX_E_OBJECT_IN_USE,
                "Cannot change the UUID of the medium '" + m->location + "' because it is in use",
                "MediumWrap", "IMedium", ""};
        // Worked out in a local first, so that an invalid value throws with the medium unchanged.
        std::string uuid = set_uuid->empty() ? new_uuid() : normalize_uuid(*set_uuid);
        if (uuid.empty()) throw SyntaxError{"Invalid UUID '" + *set_uuid + "'"};
        m->uuid = uuid;
        return *m;
    }
    // Text that reads as a UUID gets the "not found" error only if no file has that name; such a
    // file is opened like any other.
    if (!normalize_uuid(uuid_or_path).empty() && !file_exists(uuid_or_path))
        throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                       strformat("Could not find an open %s with UUID {%s}", device_words(device),
                                 normalize_uuid(uuid_or_path).c_str()),
                       "VirtualBoxWrap", "IVirtualBox", ""};
    // The probe throws before push_back is reached, so a failed open adds no entry.
    reg.media.push_back(probe_medium(reg, uuid_or_path, device, set_uuid));
    return reg.media.back();
}

std::string medium_info(Registry& reg, const Medium& m, bool registered) {
    std::string out;
    auto line = [&](const char* label, const std::string& value) {
        out += strformat("%-16s%s\n", label, value.c_str());
    };
    // Capacity is taken from the base of the chain, while the size on disk is that of the medium's
    // own file.
    const Medium* base = base_medium(reg, &m);
    long long size = file_size(m.location);
    long long base_size = base != nullptr ? file_size(base->location) : size;
    line("UUID:", m.uuid);
    line("Parent UUID:", m.parent.empty() ? "base" : m.parent);
    // A negative size marks a file that cannot be read; it is counted as 0 in the sums below.
    line("State:", size < 0 ? "inaccessible" : "created");
    std::string type = m.type;
    if (type == "normal") type += m.parent.empty() ? " (base)" : " (differencing)";
    line("Type:", type);
    line("Location:", m.location);
    line("Storage format:", m.format);
    line("Format variant:", m.format == "RAW" ? "fixed default" : "dynamic default");
    const long long mb = 1024 * 1024;
    // Rounds up to whole megabytes: 1048577 bytes show as 2, and 0 bytes as 0.
    line("Capacity:", strformat("%lld MBytes", (std::max(base_size, 0LL) + mb - 1) / mb));
    line("Size on disk:", strformat("%lld MBytes", (std::max(size, 0LL) + mb - 1) / mb));
    line("Encryption:", "disabled");
    if (registered) {
        std::vector<const Machine*> users = reg.users_of(m.uuid);
        // Only the first row carries the label; later rows pad an empty one to the same 16
        // columns.
        for (size_t i = 0; i < users.size(); ++i)
            line(i == 0 ? "In use by VMs:" : "",
                 users[i]->name + " (UUID: " + users[i]->uuid + ")");
        std::vector<const Medium*> children = reg.children_of(m.uuid);
        for (size_t i = 0; i < children.size(); ++i)
            line(i == 0 ? "Child UUIDs:" : "", children[i]->uuid);
    }
    return out;
}

const Medium* base_medium(Registry& reg, const Medium* m) {
    // Stops at the last medium found when a parent is not registered. The limit of 64 steps keeps
    // parents that form a loop from running forever.
    for (int depth = 0; m != nullptr && !m->parent.empty() && depth < 64; ++depth) {
        const Medium* parent = reg.medium_by_uuid(m->parent);
        if (parent == nullptr) break;
        m = parent;
    }
    return m;
}

void delete_medium(Registry& reg, const std::string& uuid) {
    for (size_t i = 0; i < reg.media.size(); ++i) {
        if (reg.media[i].uuid != uuid) continue;
        unlink(reg.media[i].location.c_str());
        reg.media.erase(reg.media.begin() + static_cast<long>(i));
        // Leaves at once because the erase has shifted the entries. An unknown UUID changes
        // nothing.
        return;
    }
}

// Each pass makes one change and starts over. With an unused base A and its child B, A is skipped
// at first, B is erased, and the next pass erases A. If another machine uses B, B moves to that
// machine's registry and A follows it. The machine must already be gone from the registry: were
// users_of to list it first, its media would be handed back to it and the loop would not end.
void forget_machine_media(Registry& reg, const std::string& machine_uuid) {
    // Children first: a parent is kept while another registry still needs it.
    for (bool changed = true; changed;) {
        changed = false;
        // Stops after one change, since an erase invalidates `m` and the pointers gathered for it.
        for (size_t i = 0; i < reg.media.size() && !changed; ++i) {
            Medium& m = reg.media[i];
            if (m.registry != machine_uuid) continue;
            std::vector<const Machine*> users = reg.users_of(m.uuid);
            std::vector<const Medium*> children = reg.children_of(m.uuid);
            bool child_here = false;
            for (const Medium* c : children) child_here = child_here || c->registry == machine_uuid;
            if (!users.empty()) {
                m.registry = users[0]->uuid;
            } else if (child_here) {
                // Leaves `changed` alone; the medium is looked at again once its child has been
                // moved or erased.
                continue;
            } else if (!children.empty()) {
                m.registry = children[0]->registry;
            } else {
                reg.media.erase(reg.media.begin() + static_cast<long>(i));
            }
            changed = true;
        }
    }
}

}  // namespace standin
