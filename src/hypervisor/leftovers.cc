// Sweeping the VMs and disks of wiped slots from VirtualBox.
#include "hypervisor/leftovers.h"

#include <algorithm>

#include "hypervisor/vbm_command.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/str_util.h"
#include "tasklog/vboxlogging.h"

namespace vboxmanage {

namespace {

const unsigned int kListTimeout = 60;

// Every "(UUID: x)" of a line.
void collect_uuids(const std::string& line, std::vector<std::string>& uuids) {
    const std::string marker = "(UUID: ";
    for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at)) {
        at += marker.size();
        size_t end = line.find(')', at);
        if (end == std::string::npos) return;
        uuids.push_back(line.substr(at, end - at));
    }
}

bool listing(VBOX_BASE& vm, const char* what, std::string& output) {
    hc::VbmCommand command("list ");
    command.words(what);
    return vm.vbm_popen(command, output, "list leftovers",
                        hc::kVbmLoggedOnce.with_timeout(kListTimeout)) == 0;
}

}  // namespace

std::vector<InaccessibleVm> parse_inaccessible_vms(const std::string& list_vms_long) {
    std::vector<InaccessibleVm> vms;
    bool in_record = false;
    for (const std::string& line : split(list_vms_long, '\n')) {
        std::string value;
        if (labelled_value(line, "Name:", value)) {
            in_record = value == "<inaccessible!>";
            if (in_record) vms.emplace_back();
        } else if (in_record && vms.back().uuid.empty() && labelled_value(line, "UUID:", value)) {
            vms.back().uuid = value;
        } else if (in_record && vms.back().config_file.empty() &&
                   labelled_value(line, "Config file:", value)) {
            vms.back().config_file = value;
        }
    }
    vms.erase(std::remove_if(vms.begin(), vms.end(),
                             [](const InaccessibleVm& v) {
                                 return v.uuid.empty() || v.config_file.empty();
                             }),
              vms.end());
    return vms;
}

std::vector<ListedDisk> parse_hdd_list(const std::string& list_hdds) {
    std::vector<ListedDisk> disks;
    bool in_users = false;
    for (const std::string& line : split(list_hdds, '\n')) {
        std::string value;
        if (labelled_value(line, "UUID:", value)) {
            disks.emplace_back();
            disks.back().uuid = value;
            in_users = false;
            continue;
        }
        if (disks.empty()) continue;
        ListedDisk& d = disks.back();
        if (labelled_value(line, "State:", value)) {
            d.inaccessible = value == "inaccessible";
        } else if (labelled_value(line, "Location:", value)) {
            d.location = value;
        } else if (labelled_value(line, "In use by VMs:", value)) {
            collect_uuids(value, d.users);
            in_users = true;
            continue;
        } else if (in_users && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            collect_uuids(line, d.users);
            continue;
        }
        in_users = false;
    }
    return disks;
}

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

void sweep_wiped_slots(VBOX_BASE& vm) {
    std::string slot;
    if (!vm.get_slot_directory(slot)) return;
    size_t cut = slot.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return;
    std::string slots_folder = slot.substr(0, cut);

    std::string vms_text, hdds_text;
    if (!listing(vm, "vms --long ", vms_text) || !listing(vm, "hdds ", hdds_text)) {
        vboxlog_msg("Could not list VirtualBox's VMs and disks: no leftovers of removed slots "
                    "swept.");
        return;
    }

    std::vector<std::string> unregistered;
    for (const InaccessibleVm& v : parse_inaccessible_vms(vms_text)) {
        // Still on disk: not wiped, whatever VirtualBox thought of it.
        if (!in_client_slot(v.config_file, slots_folder) ||
            kavri_file_exists(v.config_file.c_str())) {
            continue;
        }
        vboxlog_msg("Unregistering VM %s of a removed slot (%s).", v.uuid.c_str(),
                    v.config_file.c_str());
        hc::VbmCommand command("unregistervm ");
        command.quoted(v.uuid);
        std::string output;
        if (vm.vbm_popen(command, output, "unregister leftover VM",
                         hc::kVbmBestEffort.with_timeout(kListTimeout)) == 0) {
            unregistered.push_back(v.uuid);
        }
    }

    std::vector<ListedDisk> disks = parse_hdd_list(hdds_text);
    // Children are listed after their parents and go first.
    for (auto d = disks.rbegin(); d != disks.rend(); ++d) {
        if (!d->inaccessible || !in_client_slot(d->location, slots_folder)) continue;
        bool used = std::any_of(d->users.begin(), d->users.end(), [&](const std::string& u) {
            return std::find(unregistered.begin(), unregistered.end(), u) == unregistered.end();
        });
        if (used) continue;
        vboxlog_msg("Closing disk %s of a removed slot (%s).", d->uuid.c_str(),
                    d->location.c_str());
        hc::VbmCommand command("closemedium disk ");
        command.quoted(d->uuid);
        std::string output;
        vm.vbm_popen(command, output, "close leftover disk",
                     hc::kVbmBestEffort.with_timeout(kListTimeout));
    }
}

}  // namespace vboxmanage
