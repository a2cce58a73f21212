// storagectl, storageattach, showmediuminfo (showhdinfo), closemedium and
// createmedium.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "args.h"
#include "commands.h"
#include "language.h"
#include "machine_arch.h"
#include "media.h"
#include "output.h"
#include "registry.h"
#include "util.h"
#include "uuid.h"

namespace standin {

namespace {

// The number of ports belongs to each controller and may be changed up to max_ports, while the
// devices per port are fixed by the bus: IDE has 2 ports of 2 devices, hence 4 slots.
struct BusInfo {
    const char* bus;
    const char* chipset;  // default controller
    int default_ports, max_ports, devices;
};

// The spelling in this table is the one stored in a controller, whatever case was typed.
const BusInfo kBuses[] = {
    {"ide", "PIIX4", 2, 2, 2},       {"sata", "IntelAhci", 30, 30, 1},
    {"scsi", "LsiLogic", 16, 16, 1}, {"sas", "LsiLogicSas", 8, 255, 1},
    {"floppy", "I82078", 1, 1, 2},   {"usb", "USB", 8, 8, 1},
    {"pcie", "NVMe", 1, 255, 1},     {"virtio", "VirtioSCSI", 1, 256, 1},
};

const char* const kChipsets[] = {"PIIX3",    "PIIX4",    "ICH6",        "IntelAhci",
                                 "LsiLogic", "BusLogic", "LsiLogicSas", "I82078",
                                 "USB",      "NVMe",     "VirtioSCSI"};

// The result points into the constant table, so it stays valid when the registry changes. An
// unknown bus gives null.
const BusInfo* bus_info(const std::string& bus) {
    for (const BusInfo& b : kBuses)
        if (iequals(b.bus, bus)) return &b;
    return nullptr;
}

// The pointer is good only until a controller is added or erased. Unlike bus names, controller
// names are compared with case.
StorageController* find_controller(Machine& m, const std::string& name) {
    for (StorageController& c : m.controllers)
        if (c.name == name) return &c;
    return nullptr;
}

ComError controller_not_found(const std::string& name) {
    return {VBOX_E_OBJECT_NOT_FOUND, "Could not find a storage controller named '" + name + "'",
            "SessionMachine", "IMachine", ""};
}

bool on_off(const std::string& value, const char* option) {
    if (iequals(value, "on")) return true;
    if (iequals(value, "off")) return false;
    throw SyntaxError{strformat("Invalid %s argument '%s'", option, value.c_str())};
}

// Zero is accepted, as ports and devices count from 0. The upper bound depends on the controller
// or bus and is checked by the callers.
int port_number(const std::string& value, const char* option) {
    long long n = 0;
    if (!parse_int(value, n) || n < 0)
        throw SyntaxError{strformat("Invalid %s argument '%s'", option, value.c_str())};
    return static_cast<int>(n);
}

// Differencing images VirtualBox made itself (for multiattach and immutable
// parents) go away with their attachment.
bool is_implicit_child(Registry& reg, const Machine& m, const std::string& uuid) {
    const Medium* md = reg.medium_by_uuid(uuid);
    // Having a parent is not enough: the image must also lie in this machine's snapshots folder.
    // The added "/" keeps a sibling folder whose name merely starts the same from matching.
    return md != nullptr && !md->parent.empty() &&
           starts_with(md->location, m.snapshots_folder() + "/");
}

// The medium's UUID is copied before the erase destroys it. The attachment has to be gone before
// users_of() is asked, or it would count as a user itself and the image would be kept. Attachments
// after the index move down by one.
void detach(Registry& reg, Machine& m, size_t index) {
    std::string medium = m.attachments[index].medium;
    m.attachments.erase(m.attachments.begin() + static_cast<long>(index));
    if (!medium.empty() && is_implicit_child(reg, m, medium) && reg.users_of(medium).empty())
        delete_medium(reg, medium);
}

}  // namespace

// --remove returns early. --add creates the controller and then carries on to the remaining
// options, so one command can add and configure it; without --add the controller must exist
// already.
int cmd_storagectl(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1,
                                    {{"--name", true, nullptr},
                                     {"--add", true, nullptr},
                                     {"--controller", true, nullptr},
                                     {"--portcount", true, "--sataportcount"},
                                     {"--hostiocache", true, nullptr},
                                     {"--bootable", true, nullptr},
                                     {"--rename", true, nullptr},
                                     {"--remove", false, nullptr}});
    if (o.positional.size() != 1) throw SyntaxError{"Missing or extra VM name"};
    if (!o.has("--name")) throw SyntaxError{"Storage controller name not specified"};
    Registry reg(ctx.home);
    Machine& m = reg.machine(o.positional[0]);
    if (session_locked(m)) throw machine_locked(m.name);
    std::string name = o.get("--name");
    StorageController* ctl = find_controller(m, name);
    if (o.has("--remove")) {
        if (ctl == nullptr) throw controller_not_found(name);
        // detach() erases entry i and shifts the later ones down, so the loop runs from the end to
        // leave the indexes still to visit unchanged. With three attachments it visits 2, 1, 0;
        // with none it does nothing.
        for (size_t i = m.attachments.size(); i-- > 0;)
            if (m.attachments[i].controller == name) detach(reg, m, i);
        m.controllers.erase(m.controllers.begin() + (ctl - m.controllers.data()));
        reg.commit();
        return 0;
    }
    if (o.has("--add")) {
        const BusInfo* bus = bus_info(o.get("--add"));
        if (bus == nullptr) throw SyntaxError{"Invalid --add argument '" + o.get("--add") + "'"};
        check_bus_for_arch(m, bus->bus);
        if (ctl != nullptr)
            throw ComError{VBOX_E_OBJECT_IN_USE,
                           "Storage controller named '" + name + "' already exists",
                           "SessionMachine", "IMachine", ""};
        // A new controller starts from its bus's row: "--add sata" gives IntelAhci with 30 ports,
        // which --controller and --portcount can change below.
        m.controllers.push_back({name, bus->bus, bus->chipset, bus->default_ports, true, true});
        // ctl was null up to here; it now points at the new entry so that the options below apply
        // to it.
        ctl = &m.controllers.back();
    } else if (ctl == nullptr) {
        throw controller_not_found(name);
    }
    // The row is found through the stored bus name, so new and existing controllers take the same
    // path.
    const BusInfo* bus = bus_info(ctl->bus);
    if (o.has("--controller")) {
        std::string chipset;
        // The table's spelling is stored, not the user's: "intelahci" becomes "IntelAhci".
        for (const char* c : kChipsets)
            if (iequals(c, o.get("--controller"))) chipset = c;
        // "VirtIO" is accepted as a second name for VirtioSCSI; it is not in the table.
        if (chipset.empty() && iequals(o.get("--controller"), "VirtIO")) chipset = "VirtioSCSI";
        if (chipset.empty())
            throw SyntaxError{"Invalid --controller argument '" + o.get("--controller") + "'"};
        ctl->chipset = chipset;
    }
    if (o.has("--portcount")) {
        int ports = port_number(o.get("--portcount"), "--portcount");
        // A bus with at most 2 ports also needs at least 2, so IDE accepts exactly 2, while SATA
        // accepts 1 to 30.
        int min = bus->max_ports == 2 ? 2 : 1;
        if (ports < min || ports > bus->max_ports)
            throw ComError{NS_ERROR_INVALID_ARG,
                           strformat("Invalid port count: %d (must be in range [%d, %d])", ports,
                                     min, bus->max_ports),
                           "StorageControllerWrap", "IStorageController", ""};
        ctl->ports = ports;
    }
    if (o.has("--hostiocache"))
        ctl->host_io_cache = on_off(o.get("--hostiocache"), "--hostiocache");
    if (o.has("--bootable")) ctl->bootable = on_off(o.get("--bootable"), "--bootable");
    if (o.has("--rename")) {
        // Attachments refer to their controller by name, so they are changed first, while
        // ctl->name still holds the old name to compare with.
        for (Attachment& a : m.attachments)
            if (a.controller == ctl->name) a.controller = o.get("--rename");
        ctl->name = o.get("--rename");
    }
    reg.commit();
    return 0;
}

// The command finds the slot, then either empties it or prepares a complete new attachment. The
// old attachment is replaced only at the end, so an error before that leaves the machine's
// attachments as they were.
int cmd_storageattach(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1,
                                    {{"--storagectl", true, nullptr},
                                     {"--port", true, nullptr},
                                     {"--device", true, nullptr},
                                     {"--type", true, nullptr},
                                     {"--medium", true, nullptr},
                                     {"--mtype", true, nullptr},
                                     {"--setuuid", true, nullptr},
                                     {"--setparentuuid", true, nullptr},
                                     {"--comment", true, nullptr},
                                     {"--passthrough", true, nullptr},
                                     {"--tempeject", true, nullptr},
                                     {"--nonrotational", true, nullptr},
                                     {"--discard", true, nullptr},
                                     {"--hotpluggable", true, nullptr},
                                     {"--bandwidthgroup", true, nullptr},
                                     {"--forceunmount", false, nullptr}});
    if (o.positional.size() != 1) throw SyntaxError{"Missing or extra VM name"};
    if (!o.has("--storagectl")) throw SyntaxError{"Storage controller name not specified"};
    if (!o.has("--port")) throw SyntaxError{"Port not specified"};
    Registry reg(ctx.home);
    Machine& m = reg.machine(o.positional[0]);
    std::string ctl_name = o.get("--storagectl");
    StorageController* ctl = find_controller(m, ctl_name);
    if (ctl == nullptr) throw controller_not_found(ctl_name);
    const BusInfo* bus = bus_info(ctl->bus);
    int port = port_number(o.get("--port"), "--port");
    int device = port_number(o.get("--device", "0"), "--device");
    // The port limit comes from the controller, the device limit from the bus. On a SATA
    // controller with 30 ports, port 29 with device 0 is the last slot.
    if (port >= ctl->ports || device >= bus->devices)
        throw ComError{NS_ERROR_INVALID_ARG,
                       strformat("The port and/or device parameter are out of range: port=%d "
                                 "(must be in range [0, %d]), device=%d (must be in range [0, "
                                 "%d])",
                                 port, ctl->ports - 1, device, bus->devices - 1),
                       "SessionMachine", "IMachine", ""};
    // A slot equal to the number of attachments means that nothing is attached there.
    size_t slot = m.attachments.size();
    for (size_t i = 0; i < m.attachments.size(); ++i)
        if (m.attachments[i].controller == ctl_name && m.attachments[i].port == port &&
            m.attachments[i].device == device)
            slot = i;
    // An occupied slot lends its type, so changing the disc in a drive needs no --type.
    std::string type = o.get("--type", slot < m.attachments.size() ? m.attachments[slot].type : "");
    std::string medium_arg = o.get("--medium");
    if (!o.has("--medium") && !o.has("--type")) throw SyntaxError{"Medium not specified"};
    if (!type.empty() && type != "hdd" && type != "dvddrive" && type != "fdd")
        throw SyntaxError{"Invalid --type argument '" + type + "'"};
    // The VM process holds the machine while it runs; only removable media change then.
    if (session_locked(m) && (type == "hdd" || type.empty())) throw machine_locked(m.name);

    if (medium_arg == "none") {
        // Emptying a slot that is already empty is an error, not a silent success.
        if (slot == m.attachments.size())
            throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                           strformat("No storage device attached to device slot %d on port %d of "
                                     "controller '%s'",
                                     device, port, ctl_name.c_str()),
                           "SessionMachine", "IMachine", ""};
        detach(reg, m, slot);
        reg.commit();
        return 0;
    }
    // Detaching could do without a type, which is why this is checked only now.
    if (type.empty()) throw SyntaxError{"Missing --type argument"};
    // The two comparisons must agree: a floppy drive goes only on a floppy controller, and that
    // controller takes nothing else.
    if ((type == "fdd") != (ctl->bus == "floppy"))
        throw ComError{NS_ERROR_INVALID_ARG,
                       "The controller '" + ctl_name + "' cannot hold a device of type " + type,
                       "SessionMachine", "IMachine", ""};
    // The medium stays empty for "emptydrive", which leaves a drive with nothing in it.
    Attachment att{ctl_name, port, device, type, ""};
    if (medium_arg != "emptydrive" && !medium_arg.empty()) {
        if (medium_arg == "additions") medium_arg = ctx.guest_additions_iso();
        if (type == "hdd" && medium_arg.empty()) throw SyntaxError{"Medium not specified"};
        // set_uuid is a named variable because open_medium() gets its address; null tells it that
        // no --setuuid was given.
        std::string set_uuid = o.get("--setuuid");
        Medium& md = open_medium(reg, medium_arg, device_of_attachment_type(type),
                                 o.has("--setuuid") ? &set_uuid : nullptr);
        // This copy is used further down, so it does not depend on md once reg.media grows.
        std::string medium_uuid = md.uuid;
        // A medium that belongs to no machine yet is assigned to this one; an existing owner is
        // kept.
        if (md.registry.empty()) md.registry = m.uuid;
        if (o.has("--mtype")) {
            std::string mtype = lower(o.get("--mtype"));
            const char* kTypes[] = {"normal",    "writethrough", "immutable",
                                    "shareable", "readonly",     "multiattach"};
            // mtype is a std::string, so this compares text and not pointers.
            if (std::find_if(std::begin(kTypes), std::end(kTypes),
                             [&](const char* t) { return mtype == t; }) == std::end(kTypes))
                throw SyntaxError{"Invalid --mtype argument '" + o.get("--mtype") + "'"};
            size_t users = reg.users_of(md.uuid).size();
            // Asking for the type the medium already has is fine even while it is in use. A real
            // change needs a medium with no users and no children.
            if (mtype != md.type && (users > 0 || !reg.children_of(md.uuid).empty()))
                throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                               strformat("Cannot change the type of medium '%s' because it is "
                                         "attached to %zu virtual machines",
                                         md.location.c_str(), users),
                               "MediumWrap", "IMedium", ""};
            // A differencing medium can only be "normal".
            if (!md.parent.empty() && mtype != "normal")
                throw ComError{VBOX_E_INVALID_OBJECT_STATE,
                               "Cannot change the type of medium '" + md.location +
                                   "' because it is a differencing medium",
                               "MediumWrap", "IMedium", ""};
            md.type = mtype;
        }
        // The target slot is skipped, so the medium already there can be attached again in place.
        // Any other slot of this machine holding it is a conflict.
        for (size_t i = 0; i < m.attachments.size(); ++i)
            if (i != slot && m.attachments[i].medium == medium_uuid)
                throw ComError{
                    VBOX_E_OBJECT_IN_USE,
                    "Medium '" + md.location + "' is already attached to this virtual machine",
                    "SessionMachine", "IMachine", ""};
        att.medium = medium_uuid;
        if (md.device == "hdd" && (md.type == "multiattach" || md.type == "immutable")) {
            // The machine writes to its own differencing image on top of the parent.
            Medium child;
            // The image's UUID is also its file name, and it is put in the snapshots folder with a
            // parent set. Those are the marks by which is_implicit_child() recognizes it later.
            child.uuid = new_uuid();
            child.location = m.snapshots_folder() + "/{" + child.uuid + "}.vdi";
            child.device = "hdd";
            child.type = "normal";
            child.parent = medium_uuid;
            child.format = "VDI";
            child.registry = m.uuid;
            mkdir_p(m.snapshots_folder());
            // The file is written before the registry entry is added and before the old attachment
            // is touched, so a failure here leaves both as they were.
            if (!write_file_atomic(child.location, "differencing image of {" + medium_uuid + "}\n"))
                throw ComError{VBOX_E_FILE_ERROR,
                               "Could not create the differencing medium '" + child.location + "'",
                               "MediumWrap", "IMedium", ""};
            // The attachment names the child, not the parent. A later detach() therefore finds the
            // child and deletes it once nobody uses it.
            att.medium = child.uuid;
            reg.media.push_back(child);
        }
    }
    // slot is still a valid index because the attachments have not changed since it was found.
    // Replacing a medium this way also removes an implicit child left in the slot.
    if (slot < m.attachments.size()) detach(reg, m, slot);
    m.attachments.push_back(att);
    // Attachments are kept in order of controller, port and device, so port 0 device 1 comes
    // before port 1 device 0. Indexes found earlier, such as slot, no longer hold after this.
    std::sort(m.attachments.begin(), m.attachments.end(),
              [](const Attachment& a, const Attachment& b) {
                  return std::tie(a.controller, a.port, a.device) <
                         std::tie(b.controller, b.port, b.device);
              });
    reg.commit();
    return 0;
}

int cmd_showmediuminfo(Context& ctx) {
    size_t i = 1;
    std::string device = "hdd";
    // Only showmediuminfo takes a leading type word. When called by the other name, the first
    // argument is the medium and the device stays "hdd".
    if (ctx.args[0] == "showmediuminfo" && i < ctx.args.size()) {
        const std::string& w = ctx.args[i];
        if (w == "disk" || w == "dvd" || w == "floppy") {
            device = w == "disk" ? "hdd" : w;
            ++i;
        }
    }
    const std::string& target = arg_at(ctx.args, i, "medium name or UUID");
    // The medium has to be the last argument: with a type word i is 2, so exactly three arguments
    // are allowed.
    if (i + 1 != ctx.args.size()) throw SyntaxError{"Too many parameters"};
    Registry reg(ctx.home);
    if (Medium* m = find_medium(reg, target, device)) {
        out(localized(medium_info(reg, *m, true)));
        return 0;
    }
    // Text in UUID form that names no file can only mean a registered medium, and none was found.
    // If such a file exists, it is treated as a path.
    if (!normalize_uuid(target).empty() && !file_exists(target))
        throw ComError{VBOX_E_OBJECT_NOT_FOUND,
                       "Could not find an open medium with UUID {" + normalize_uuid(target) + "}",
                       "VirtualBoxWrap", "IVirtualBox", ""};
    // An unregistered image is probed just for display; the result is neither added to reg.media
    // nor committed.
    Medium probed = probe_medium(reg, target, device, nullptr);
    out(localized(medium_info(reg, probed, false)));
    return 0;
}

int cmd_closemedium(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1, {{"--delete", false, nullptr}});
    std::vector<std::string> words = o.positional;
    // The device stays empty when no type word was given, and find_medium() is then called with
    // that empty value.
    std::string device;
    if (words.size() == 2) {
        const std::string& w = words[0];
        if (w != "disk" && w != "dvd" && w != "floppy")
            throw SyntaxError{"Invalid medium type '" + w + "'"};
        device = w == "disk" ? "hdd" : w;
        words.erase(words.begin());
    }
    if (words.size() != 1) throw SyntaxError{"Medium name or UUID required"};
    bool remove_file = o.has("--delete");
    Registry reg(ctx.home);
    Medium* m = find_medium(reg, words[0], device);
    if (m == nullptr) {
        // VirtualBox opens the image to close it.
        if (!normalize_uuid(words[0]).empty() && !file_exists(words[0]))
            throw ComError{
                VBOX_E_OBJECT_NOT_FOUND,
                "Could not find an open medium with UUID {" + normalize_uuid(words[0]) + "}",
                "VirtualBoxWrap", "IVirtualBox", ""};
        // Without a type word the image is probed as a hard disk.
        Medium probed = probe_medium(reg, words[0], device.empty() ? "hdd" : device, nullptr);
        // An image that is not registered has no entry to remove, so without --delete the probe is
        // all that happens.
        if (remove_file) {
            unlink(probed.location.c_str());
            print_progress();
        }
        return 0;
    }
    size_t users = reg.users_of(m->uuid).size();
    if (users > 0)
        throw ComError{VBOX_E_OBJECT_IN_USE,
                       strformat("Medium '%s' cannot be closed because it is still attached to "
                                 "%zu virtual machines",
                                 m->location.c_str(), users),
                       "MediumWrap", "IMedium", ""};
    // Children are stored as differences to their parent, so closing the parent would leave them
    // without their base.
    size_t children = reg.children_of(m->uuid).size();
    if (children > 0)
        throw ComError{VBOX_E_OBJECT_IN_USE,
                       strformat("Cannot close medium '%s' because it has %zu child media",
                                 m->location.c_str(), children),
                       "MediumWrap", "IMedium", ""};
    std::string uuid = m->uuid;
    if (remove_file) {
        delete_medium(reg, uuid);
        print_progress();
    } else {
        // Without --delete only the registry entry goes and the image file stays on disk.
        reg.media.erase(reg.media.begin() + (m - reg.media.data()));
    }
    reg.commit();
    return 0;
}

int cmd_createmedium(Context& ctx) {
    ParsedOptions o = parse_options(ctx.args, 1,
                                    {{"--filename", true, nullptr},
                                     {"--size", true, nullptr},
                                     {"--sizebyte", true, nullptr},
                                     {"--format", true, nullptr},
                                     {"--variant", true, nullptr}});
    // The one word accepted besides the options is "disk"; with two or more words, the last is the
    // one named in the error.
    if (o.positional.size() > 1 || (o.positional.size() == 1 && o.positional[0] != "disk"))
        throw SyntaxError{"Invalid parameter '" + o.positional.back() + "'"};
    std::string name = o.get("--filename");
    if (name.empty()) throw SyntaxError{"Parameters --filename is required"};
    if (!o.has("--size") && !o.has("--sizebyte"))
        throw SyntaxError{"Parameter --size is required"};
    std::string format = o.get("--format", "VDI");
    // Formats are compared with case, so "vdi" is refused.
    if (format != "VDI" && format != "VMDK" && format != "VHD")
        throw SyntaxError{"Invalid medium format '" + format + "'"};
    std::string location = abs_path(name);
    Registry reg(ctx.home);
    // A blank dynamic image: a small header whose random identity gives the
    // image its own UUID, whatever its nominal size.
    int fd = open(location.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is read at once, before building the message can change it. O_EXCL makes open()
        // fail when the file exists, so an existing image is not overwritten.
        bool exists = errno == EEXIST;
        throw ComError{VBOX_E_FILE_ERROR,
                       "Failed to create medium\nCould not create the medium storage unit '" +
                           location + "'.\n" + format + ": cannot create image '" + location +
                           "' (" + (exists ? "VERR_ALREADY_EXISTS" : "VERR_FILE_NOT_FOUND") + ")",
                       "MediumWrap", "IMedium",
                       "\"RTEXITCODE handleCreateMedium(HandlerArg*)\" at line 630 of file "
                       "VBoxManageDisk.cpp"};
    }
    std::string header = "stand-in blank disk image " + new_uuid() + " size " +
                         o.get("--size", o.get("--sizebyte")) + "\n";
    // Zero bytes pad the header to exactly 4096, the size of the new file.
    header.resize(4096, '\0');
    // A short write counts as a failure just as -1 does.
    bool written = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    close(fd);
    if (!written) {
        // The incomplete file is removed; left in place, it would make the next attempt fail as
        // already existing.
        unlink(location.c_str());
        throw ComError{VBOX_E_FILE_ERROR,
                       "Failed to create medium\nCould not create the medium storage unit '" +
                           location + "'.\n" + format + ": cannot write image '" + location +
                           "' (VERR_DISK_FULL)",
                       "MediumWrap", "IMedium", ""};
    }
    Medium m = probe_medium(reg, location, "hdd", nullptr);
    // The header is the same for all three formats and does not name one, so the requested format
    // is set here.
    m.format = format;
    reg.media.push_back(m);
    reg.commit();
    print_progress();
    out("Medium created. UUID: " + m.uuid + "\n");
    return 0;
}

}  // namespace standin
