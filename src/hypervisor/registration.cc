// Telling registered, forgotten and stale VMs apart; registering the VM from
// the settings file left in the slot, and removing it with its media.
#include <string>

#include "tasklog/vboxlogging.h"
#include "hypervisor/saved_state_error.h"
#include "hypervisor/vbox_vm.h"
#include "initdata/app_init_data.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/str_util.h"

namespace {

// Deleting a large VM's disks and saved state from a slow disk takes minutes.
const unsigned int kDeleteTimeout = 3600;

using hc::contains;

// "showhdinfo" answered for a medium VirtualBox knows.
bool medium_known(int rc, const std::string& output) {
    return rc == 0 && !contains(output, "VBOX_E_FILE_ERROR") &&
           !contains(output, "VBOX_E_OBJECT_NOT_FOUND") &&
           !contains(output, "does not match the value");
}

// One removal step. Its failure is written to the task log with what
// VirtualBox printed, unless VirtualBox only found nothing to remove: no
// machine or medium of that name, or (with `file`) no such file.
void remove_step(VBOX_BASE& vm, hc::VbmCommand& command, const char* item, const hc::VbmCall& how,
                 const std::string& file = std::string()) {
    std::string output;
    int rc = vm.vbm_popen(command, output, item, how);
    if (rc == 0 || contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return;
    if (!file.empty() && contains(output, "VBOX_E_FILE_ERROR") && !kavri_file_exists(file.c_str())) {
        return;
    }
    VBOX_BASE::log_vbm_failure(item, rc, command, output);
}

// "closemedium" of a medium in the slot, so that VirtualBox forgets it (and
// deletes its file with `delete_file`).
void close_medium(VBOX_BASE& vm, const std::string& slot, const char* kind, const std::string& file,
                  const char* item, bool delete_file, const hc::VbmCall& how) {
    std::string path = slot + "/" + file;
    hc::VbmCommand command("closemedium ");
    command.words(kind).words(" ").quoted(path);
    if (delete_file) command.words("--delete ");
    remove_step(vm, command, item, how, path);
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::is_registered() {
    hc::VbmCommand command("showvminfo ");
    command.quoted(vm_master_name).words("--machinereadable ");
    std::string output;
    int rc = vbm_popen(command, output, "registration detection", hc::kVbmBestEffort);
    // VirtualBox describes no VM whose saved state is damaged (a save cut
    // short): without the state it does, and the VM boots from its disk.
    std::string words;
    if (rc != 0 && rc != ERR_TIMEOUT && hc::unloadable_saved_state(output, words)) {
        vm_name = vm_master_name;
        if (discard_unloadable_state(output)) {
            rc = vbm_popen(command, output, "registration detection", hc::kVbmBestEffort);
        }
    }

    if (rc == ERR_TIMEOUT) return ERR_TIMEOUT;
    if (contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return ERR_NOT_FOUND;
    if (rc == 0 && contains(output, ("name=\"" + vm_master_name + "\"").c_str())) return 0;
    // Also reached when showvminfo answered without the name line: that is
    // logged, and the VM is taken as registered (creating it again would
    // fail on the existing settings).
    vboxlog_msg("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", rc,
                command.text().c_str(), output.c_str());
    return rc;
}

bool VBOX_VM::is_disk_image_registered() {
    std::string slot;
    get_slot_directory(slot);
    hc::VbmCommand command("showhdinfo ");
    command.quoted(slot + "/" + image_filename);
    std::string output;
    int rc = vbm_popen(command, output, "hdd registration", hc::kVbmBestEffort);
    if (medium_known(rc, output)) return true;
    if (!(enable_isocontextualization && enable_cache_disk)) return false;

    hc::VbmCommand cache("showhdinfo ");
    cache.quoted(slot + "/" + cache_disk_filename);
    rc = vbm_popen(cache, output, "hdd registration", hc::kVbmBestEffort);
    return medium_known(rc, output);
}

int VBOX_VM::register_vm() {
    const APP_INIT_DATA& aid = client_init_data();
    vboxlog_msg("Register VM. (%s, slot#%d)", vm_master_name.c_str(), aid.slot);
    vm_name = vm_master_name;
    std::string slot;
    get_slot_directory(slot);

    hc::VbmCommand command("registervm ");
    command.quoted(slot + "/" + vm_name + "/" + vm_name + ".vbox");
    std::string output;
    return vbm_popen(command, output, "register", hc::kVbmMandatory);
}

int VBOX_VM::deregister_vm(bool delete_media) {
    const APP_INIT_DATA& aid = client_init_data();
    vboxlog_msg("Deregistering VM. (%s, slot#%d)", vm_name.c_str(), aid.slot);
    std::string slot;
    get_slot_directory(slot);

    cleanup_snapshots(true);

    // Every step is best effort: a group, controller or medium that is not
    // there is simply skipped.
    std::string output;
    if (is_virtualbox_version_newer(4, 2, 0)) {
        vboxlog_msg("Removing network bandwidth throttle group from VM.");
        // VirtualBox keeps a group while an adapter is in it.
        hc::VbmCommand detach = hc::vm_command("modifyvm", vm_name);
        detach.words("--nicbandwidthgroup1 none ");
        vbm_popen(detach, output, "network throttle group (detach)", hc::kVbmBestEffort);
        hc::VbmCommand command("bandwidthctl ");
        command.quoted(vm_name).words("remove ").quoted(vm_name + "_net");
        vbm_popen(command, output, "network throttle group (remove)", hc::kVbmBestEffort);
    }
    if (enable_floppyio) {
        hc::VbmCommand command("storagectl ");
        command.quoted(vm_name).words("--name ").quoted("Floppy Controller").words("--remove ");
        vbm_popen(command, output, "deregister storage controller (floppy disk)",
                  hc::kVbmBestEffort);
    }

    if (!delete_media) {
        // "unregistervm --delete" deletes every hard disk attached to the VM:
        // detach the job's disk first so that a stale VM takes only its own
        // files with it.
        hc::VbmCommand detach("storageattach ");
        detach.quoted(vm_name).words("--storagectl ").quoted("Hard Disk Controller");
        detach.words(enable_isocontextualization ? "--port 1 " : "--port 0 ");
        detach.words("--device 0 --type hdd --medium none ");
        vbm_popen(detach, output, "detach disk", hc::kVbmBestEffort);
    }

    vboxlog_msg("Removing VM from VirtualBox.");
    // Removed first so that the VM's folder is empty once its files go.
    clear_vm_creation_mark();
    hc::VbmCommand unregister("unregistervm ");
    unregister.quoted(vm_name).words("--delete ");
    remove_step(*this, unregister, "delete VM", hc::kVbmBestEffort.with_timeout(kDeleteTimeout));

    if (enable_isocontextualization) {
        vboxlog_msg("Removing virtual ISO 9660 disk from VirtualBox.");
        close_medium(*this, slot, "dvd", iso_image_filename, "remove virtual ISO 9660 disk",
                     delete_media, hc::kVbmBestEffort);
        if (enable_cache_disk) {
            vboxlog_msg("Removing virtual cache disk from VirtualBox.");
            close_medium(*this, slot, "disk", cache_disk_filename, "remove virtual cache disk",
                         delete_media, hc::kVbmBestEffort);
        }
    }
    if (enable_floppyio) {
        vboxlog_msg("Removing virtual floppy disk from VirtualBox.");
        close_medium(*this, slot, "floppy", floppy_image_filename, "remove virtual floppy disk",
                     delete_media, hc::kVbmBestEffort);
    }
    return 0;
}

int VBOX_VM::deregister_stale_vm() {
    std::string slot;
    get_slot_directory(slot);
    const std::string& disk = enable_isocontextualization ? cache_disk_filename : image_filename;
    hc::VbmCommand command("showhdinfo ");
    command.quoted(slot + "/" + disk);
    std::string output;
    int rc = vbm_popen(command, output, "get HDD info", hc::kVbmMandatory);
    if (rc) return rc;

    size_t uuid = output.find("(UUID: ");
    if (uuid != std::string::npos) {
        // The disk is held by a VM left from an earlier attempt: remove that
        // VM by its UUID, keeping the media files.
        uuid += 7;
        size_t end = output.find(')', uuid);
        vm_name = output.substr(uuid, end == std::string::npos ? std::string::npos : end - uuid);
        return deregister_vm(false);
    }

    // No VM holds it: just make VirtualBox forget the media.
    if (enable_isocontextualization) {
        close_medium(*this, slot, "dvd", iso_image_filename, "remove virtual ISO 9660 disk", false,
                     hc::kVbmQuietRetried);
        if (enable_cache_disk) {
            close_medium(*this, slot, "disk", cache_disk_filename, "remove virtual cache disk",
                         false, hc::kVbmQuietRetried);
        }
    } else {
        close_medium(*this, slot, "disk", image_filename, "remove virtual disk", false,
                     hc::kVbmBestEffort);
        if (enable_floppyio) {
            close_medium(*this, slot, "floppy", floppy_image_filename, "remove virtual floppy disk",
                         false, hc::kVbmBestEffort);
        }
    }
    return 0;
}

}  // namespace vboxmanage
