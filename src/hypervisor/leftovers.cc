// Sweeping the VMs and disks of wiped slots from VirtualBox.
#include "hypervisor/leftovers.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "hypervisor/vbm_command.h"
#include "support/str_util.h"
#include "tasklog/vboxlogging.h"

namespace vboxmanage {

namespace {

// Passed with every VirtualBox command of the sweep, the unregistering and closing ones as well as
// the listings.
const unsigned int kListTimeout = 60;
// VBOX_E_FILE_ERROR: VirtualBox may tell an inaccessible VM's or disk's
// access error with it while answering in full.
const int kFileError = static_cast<int>(0x80BB0004u);

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The lines of a VBoxManage output without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    // Empty lines are kept, since parse_hdd_list reads them as the end of a disk's block. A
    // carriage return left on a line would break the exact length and last-character checks
    // further down.
    std::vector<std::string> lines = split(text, '\n');
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

// The value of a "Label:   value" line whatever language the label is in:
// what follows its first colon, blanks stripped.
bool any_label_value(const std::string& line, std::string& value) {
    // Only the first colon divides the line, so a path may hold more of them: "Location: /a:b.vdi"
    // gives "/a:b.vdi".
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    value = line.substr(colon + 1);
    strip_whitespace(value);
    return true;
}

// Works on the text alone, so the path need not exist: "/c/slots" gives "/c", "/slots" gives "/",
// and a name without a slash gives "".
std::string parent_of(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return "";
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string base_name_of(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Follows symbolic links and needs an existing path; on failure the result is "", which the folder
// check then turns down.
std::string resolved(const std::string& path) {
    if (path.empty()) return "";
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// One call whose whole answer VirtualBox gave: it exited with status 0,
// within the output cap. `accept_file_error`: its status code may be the
// access error of what it tells about.
bool whole_answer(VBOX_BASE& vm, hc::VbmCommand& command, const char* item, bool accept_file_error,
                  std::string& output) {
    hc::VbmCallInfo info;
    const hc::VbmCall& how = accept_file_error ? hc::kVbmBestEffort : hc::kVbmLoggedOnce;
    int rc = vm.vbm_popen(command, output, item, how.with_timeout(kListTimeout), &info);
    // Tested before the status code, so that an answer cut short is never parsed, whatever code
    // came with it.
    if (!info.whole()) return false;
    return rc == 0 || (accept_file_error && rc == kFileError);
}

// Accepts no file error, unlike the questions about one VM or disk: without a complete listing the
// sweep does not begin.
bool listing(VBOX_BASE& vm, const char* what, std::string& output) {
    hc::VbmCommand command("list ");
    command.words(what);
    return whole_answer(vm, command, "list leftovers", false, output);
}

// What `showvminfo` says of VM `uuid`, machine-readable or not.
bool vm_info(VBOX_BASE& vm, const std::string& uuid, bool machine_readable, std::string& output) {
    hc::VbmCommand command("showvminfo ");
    command.quoted(uuid);
    if (machine_readable) command.words("--machinereadable ");
    return whole_answer(vm, command, "leftover VM info", true, output);
}

}  // namespace

// Takes the 8-4-4-4-12 form only, with hex digits of either case and no braces around it.
bool is_uuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::vector<std::string> parse_inaccessible_vm_uuids(const std::string& list_vms) {
    const std::string head = "\"<inaccessible>\" {";
    std::vector<std::string> uuids;
    for (const std::string& line : lines_of(list_vms)) {
        // The head has 18 characters, the UUID 36 and the closing brace one, so a matching line is
        // exactly 55 long. Anything before or after that pattern rules the line out.
        if (line.size() != head.size() + 37 || line.compare(0, head.size(), head) != 0 ||
            line.back() != '}') {
            continue;
        }
        std::string uuid = line.substr(head.size(), 36);
        if (is_uuid(uuid) && std::find(uuids.begin(), uuids.end(), uuid) == uuids.end()) {
            uuids.push_back(uuid);
        }
    }
    return uuids;
}

// Any doubt gives "", which the caller takes as leave this VM alone. Both answers must agree on
// the UUID, and the path must be absolute.
std::string inaccessible_settings_file(const std::string& uuid, const std::string& machine_readable,
                                       const std::string& human) {
    if (!is_uuid(uuid)) return "";
    // An accessible VM tells far more than these two lines, its description
    // among them.
    std::vector<std::string> said;
    for (const std::string& line : lines_of(machine_readable)) {
        if (!line.empty()) said.push_back(line);
    }
    // Exactly these two lines in this order, blank ones aside. One more line means VirtualBox
    // could read the VM's settings, so it is not a leftover.
    if (said != std::vector<std::string>{"name=\"<inaccessible>\"", "UUID=\"" + uuid + "\""}) {
        return "";
    }
    // Name, UUID, settings file: the order VirtualBox prints them in, with
    // labels that may be translated; "UUID:" never is.
    std::vector<std::string> lines = lines_of(human);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::string value;
        if (!labelled_value(lines[i], "UUID:", value)) continue;
        // The UUID is compared before any_label_value overwrites the same variable with the next
        // line's value; swapping the two conditions would compare the path instead.
        if (value != uuid || !any_label_value(lines[i + 1], value)) return "";
        return !value.empty() && value[0] == '/' ? value : "";
    }
    return "";
}

// A valid UUID line opens a block and an empty line closes it. Within a block the first value
// starting with '/' is the location, whatever its label, so "State: created" is passed over. A
// malformed UUID also closes the block, or its path could go to the disk before. Disks without an
// absolute path are dropped, and the order is kept for the sweep.
std::vector<ListedDisk> parse_hdd_list(const std::string& list_hdds) {
    std::vector<ListedDisk> disks;
    bool in_block = false;
    for (const std::string& line : lines_of(list_hdds)) {
        std::string value;
        if (line.empty()) {
            in_block = false;
        } else if (labelled_value(line, "UUID:", value)) {
            in_block = is_uuid(value);
            if (in_block) {
                disks.emplace_back();
                disks.back().uuid = value;
            }
        } else if (in_block && disks.back().location.empty() && any_label_value(line, value) &&
                   !value.empty() && value[0] == '/') {
            disks.back().location = value;
        }
    }
    disks.erase(std::remove_if(disks.begin(), disks.end(),
                               [](const ListedDisk& d) { return d.location.empty(); }),
                disks.end());
    return disks;
}

bool medium_has_users(const std::string& medium_info) {
    // VirtualBox names each VM using a disk as "name (UUID: ...)", while the disk's own UUID line
    // has no bracket. A path holding this text would match too, which merely keeps the disk
    // registered.
    return medium_info.find("(UUID: ") != std::string::npos;
}

// With the project in "/c/projects/x", only "/c/slots" passes: both folders need their fixed names
// and the same parent. The test for an empty parent matters because two relative paths would
// otherwise compare equal.
bool is_client_slots_folder(const std::string& slots_folder, const std::string& project_dir) {
    std::string projects = parent_of(resolved(project_dir));
    return base_name_of(slots_folder) == "slots" && base_name_of(projects) == "projects" &&
           !parent_of(slots_folder).empty() && parent_of(slots_folder) == parent_of(projects);
}

// The slash added to the prefix keeps "/c/slots2/x" out. "/c/slots/3/vm.vbox" passes with slot
// "3", but a file directly in the slots folder does not, nor does a path that could climb out
// through "..".
bool in_client_slot(const std::string& path, const std::string& slots_folder) {
    if (slots_folder.empty() || slots_folder == "/") return false;
    std::string prefix = slots_folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    std::string slot = rest.substr(0, slash);
    return slot != "." && slot != ".." && rest.find("/../") == std::string::npos;
}

// Looks at the link itself, so a dangling symbolic link still counts as present. Only the two
// errors that prove absence count; a permission error leaves the path as not gone.
bool is_gone(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// VMs go first because a registered VM keeps its disks in use. Each item must pass all its checks
// or it is skipped, and nothing is reported to the caller.
void sweep_wiped_slots(VBOX_BASE& vm) {
    std::string slot;
    if (!vm.get_slot_directory(slot)) return;
    std::string slots_folder = parent_of(slot);
    if (!is_client_slots_folder(slots_folder, vm.client_init_data().project_dir)) {
        vboxlog_msg(
            "Not sweeping leftovers of removed slots: %s is not the client's slots "
            "folder.",
            slots_folder.c_str());
        return;
    }

    std::string vms_text, hdds_text;
    // Both lists are read before anything changes, so the disk list can be out of date by the time
    // the VMs are gone.
    if (!listing(vm, "vms ", vms_text) || !listing(vm, "hdds ", hdds_text)) {
        vboxlog_msg(
            "Could not list VirtualBox's VMs and disks: no leftovers of removed slots "
            "swept.");
        return;
    }

    for (const std::string& uuid : parse_inaccessible_vm_uuids(vms_text)) {
        std::string machine_readable, human;
        if (!vm_info(vm, uuid, true, machine_readable) || !vm_info(vm, uuid, false, human)) {
            continue;
        }
        std::string settings = inaccessible_settings_file(uuid, machine_readable, human);
        // A settings file still there (damaged, unreadable) is not a wiped
        // slot's, whatever VirtualBox thinks of it.
        if (settings.empty() || !in_client_slot(settings, slots_folder) || !is_gone(settings)) {
            continue;
        }
        vboxlog_msg("Unregistering VM %s of a removed slot (%s).", uuid.c_str(), settings.c_str());
        hc::VbmCommand command("unregistervm ");
        command.quoted(uuid);
        std::string output;
        // The result is ignored: a VM that could not be unregistered does not keep the others from
        // being handled.
        vm.vbm_popen(command, output, "unregister leftover VM",
                     hc::kVbmBestEffort.with_timeout(kListTimeout));
    }

    std::vector<ListedDisk> disks = parse_hdd_list(hdds_text);
    // Children are listed after their parents and go first.
    for (auto d = disks.rbegin(); d != disks.rend(); ++d) {
        if (!in_client_slot(d->location, slots_folder) || !is_gone(d->location)) continue;
        // Asked after the VMs went: its users as they are now.
        hc::VbmCommand ask("showmediuminfo disk ");
        ask.quoted(d->uuid);
        std::string info;
        if (!whole_answer(vm, ask, "leftover disk info", true, info)) continue;
        // The answer about one disk has the same UUID and location lines as the list, so the same
        // parser reads it. The checks are repeated on this fresh answer, which must still be about
        // the same disk.
        std::vector<ListedDisk> told = parse_hdd_list(info);
        if (told.empty() || told[0].uuid != d->uuid ||
            !in_client_slot(told[0].location, slots_folder) || !is_gone(told[0].location) ||
            medium_has_users(info)) {
            continue;
        }
        vboxlog_msg("Closing disk %s of a removed slot (%s).", d->uuid.c_str(),
                    told[0].location.c_str());
        // Without --delete this takes the disk out of VirtualBox's registry and asks for no file
        // to be removed.
        hc::VbmCommand command("closemedium disk ");
        command.quoted(d->uuid);
        std::string output;
        vm.vbm_popen(command, output, "close leftover disk",
                     hc::kVbmBestEffort.with_timeout(kListTimeout));
    }
}

}  // namespace vboxmanage
