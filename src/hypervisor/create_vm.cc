// Creating, configuring and registering the job's VM: one fixed series of
// VBoxManage commands from "createvm" to the shared folders, in named steps.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "hypervisor/create_vm.h"
#include "tasklog/vboxlogging.h"
#include "floppy/floppyio.h"
#include "hypervisor/vbm_listing.h"
#include "hypervisor/vbm_status.h"
#include "hypervisor/vbox_vm.h"
#include "initdata/app_init_data.h"
#include "support/error_numbers.h"
#include "support/file_lock.h"
#include "support/network_util.h"
#include "support/numbers.h"
#include "support/str_util.h"
#include "support/time_util.h"

namespace {

// Another task holds the parent for a few VBoxManage calls; one that holds
// it much longer is stuck, and the attachment's own retry has to do.
const double kParentLockWait = 120;
const double kParentLockRetry = 0.2;

using hc::contains;
using hc::vm_command;

}  // namespace

namespace vboxmanage {

// The VmCreation lives for this one call, and with it the slot path and the output of the last
// command that the steps share. The result is 0 or the code of the first step that failed.
int VBOX_VM::create_vm() {
    VmCreation creation(*this);
    return creation.run_all();
}

// The platform profile follows from the VM's os_name, so that must be set before the object is
// made. slot_ becomes the VM's base folder and the prefix of the image paths given to VBoxManage.
VmCreation::VmCreation(VBOX_VM& vm)
    : vm_(vm),
      profile_(hc::platform_profile(hc::job_arch(vm.os_name))),
      aid_(vm.client_init_data()) {
    vm_.get_slot_directory(slot_);
}

// Runs the steps in a fixed order: a chain of || stops at the first nonzero code and leaves it in
// rc. The two void steps cannot fail the creation. After a failure nothing is undone here; the VM
// stays as far as it got, without its completion mark.
int VmCreation::run_all() {
    vboxlog_msg("Create VM. (%s, slot#%d)", vm_.vm_master_name.c_str(), aid_.slot);
    // Set before the first command, because the commands address the VM by vm_name.
    vm_.vm_name = vm_.vm_master_name;
    // Must come before add_storage_controllers(), which reads the type and model this may change.
    choose_disk_controller();
    int rc = 0;
    if ((rc = create()) || (rc = set_hardware()) || (rc = set_network())) return rc;
    disable_peripherals();
    // Controllers come before disks and floppy, since an attachment names the controller it goes
    // to.
    if ((rc = set_hardware_virtualisation()) || (rc = add_storage_controllers()) ||
        (rc = attach_disks()) || (rc = attach_floppy()) || (rc = add_bandwidth_group()) ||
        (rc = add_port_forwards()) || (rc = enable_remote_desktop())) {
        return rc;
    }
    // The rules are made: their ports are kept from now on.
    if (vm_.pf_host_port || vm_.rd_host_port) vm_.record_ports();
    // Comes after the ports are recorded, so a failure here still leaves them on record.
    if ((rc = add_shared_folders())) return rc;
    // Reached when the required steps have returned 0, so the mark stands for a VM configured to
    // the end. A new required step belongs above it.
    vm_.mark_vm_creation_complete();
    return 0;
}

// For commands the VM cannot do without. The client is asked before the command, so a stop request
// takes effect between two commands and travels up like a failure; the callers rely on that code
// being nonzero. output_ is reused by the next command, so read it before running another.
int VmCreation::run(hc::VbmCommand command, const char* item) {
    if (vm_.client_wants_stop()) return VBOX_BASE::kRunTryLater;
    return vm_.vbm_popen(command, output_, item, hc::kVbmMandatory);
}

// For settings the VM can do without: the command's result is dropped. A stop request just skips
// the command here, and the next run() reports it.
void VmCreation::try_run(hc::VbmCommand command, const char* item) {
    if (vm_.client_wants_stop()) return;
    vm_.vbm_popen(command, output_, item, hc::kVbmBestEffort);
}

// A fresh command at each call, so options added for one setting do not leak into the next.
hc::VbmCommand VmCreation::modifyvm() const { return vm_command("modifyvm", vm_.vm_name); }

// Serves the hard disk controller alone, under the name add_storage_controllers() gave it;
// attach_floppy() builds its own command. Callers still add port, device, type and medium.
hc::VbmCommand VmCreation::attach() const {
    hc::VbmCommand command = vm_command("storageattach", vm_.vm_name);
    command.words("--storagectl ").quoted("Hard Disk Controller");
    return command;
}

void VmCreation::choose_disk_controller() {
    // The ISO layout of attach_disks() can use port 2, which the PIIX4, an IDE controller with
    // ports 0 and 1, does not have. The change is made in the VM object itself, so later readers
    // see the new type and model too.
    if (vm_.enable_isocontextualization && vm_.vm_disk_controller_model == "PIIX4") {
        vboxlog_msg("Updating drive controller type and model for desired configuration.");
        vm_.vm_disk_controller_type = "sata";
        vm_.vm_disk_controller_model = "IntelAHCI";
    }
}

int VmCreation::create() {
    hc::VbmCommand create("createvm --name ");
    create.quoted(vm_.vm_name).words("--basefolder ").quoted(slot_).words("--ostype ");
    create.quoted(vm_.os_name);
    // VirtualBox names platforms from 7.1 on; before it, the type alone
    // says what the VM is.
    if (vm_.is_virtualbox_version_newer(7, 0, INT_MAX)) create.words(profile_.createvm_options);
    // Registration lets the later commands find the VM by its name.
    create.words("--register");
    int rc = run(create, "create");
    if (rc) return rc;
    // The description has no effect on how the VM runs, so failing to set it does not fail the
    // creation.
    try_run(modifyvm().words("--description ").quoted(vm_.vm_master_description),
            "modifydescription");
    return 0;
}

int VmCreation::set_hardware() {
    int rc = 0;
    // VBoxManage takes the memory size as a whole number of megabytes.
    int memory = double_to_int(vm_.memory_size_mb);
    vboxlog_msg("Setting Memory Size for VM. (%dMB)", memory);
    if ((rc = run(modifyvm().words("--memory " + std::to_string(memory) + " "), "modifymem"))) {
        return rc;
    }

    vboxlog_msg("Setting CPU Count for VM. (%s)", vm_.vm_cpu_count.c_str());
    if ((rc = run(modifyvm().words("--cpus ").bare(vm_.vm_cpu_count).words(" "), "modifycpu"))) {
        return rc;
    }

    vboxlog_msg("Setting Chipset Options for VM.");
    // VirtualBox needs the I/O APIC for guests with more than one CPU and for 64-bit guests. The
    // hardware clock is set to show UTC instead of the host's local time.
    if ((rc = run(modifyvm().words("--acpi on --ioapic on --rtcuseutc on "), "modifychipset"))) {
        return rc;
    }

    vboxlog_msg("Setting Graphics Controller Options for VM.");
    hc::VbmCommand graphics = modifyvm();
    graphics.words("--vram " + std::to_string(double_to_int(vm_.vram_size_mb)) + " ");
    graphics.words("--graphicscontroller ").bare(vm_.vm_graphics_controller_type).words(" ");
    if ((rc = run(graphics, "modifygraphicscontroller"))) return rc;

    vboxlog_msg("Setting Boot Options for VM.");
    hc::VbmCommand boot = modifyvm();
    // Both devices stay in the boot order and boot_iso decides which is tried first; the other is
    // the fallback.
    boot.words(vm_.boot_iso ? "--boot1 dvd --boot2 disk " : "--boot1 disk --boot2 dvd ");
    boot.words("--boot3 none --boot4 none ");
    return run(boot, "modifyboot");
}

// Sets up adapter 1 in two stages: first its mode, with the cable unplugged, then the cable
// according to enable_network. A VM without network access therefore still has an adapter, but
// with no link.
int VmCreation::set_network() {
    int rc = 0;
    if (vm_.network_bridged_mode) {
        vboxlog_msg("Setting Network Configuration for Bridged Mode.");
        if ((rc = run(modifyvm().words("--nic1 bridged --cableconnected1 off "),
                      "set bridged mode"))) {
            return rc;
        }
        std::string iface;
        vm_.get_default_network_interface(iface);
        vboxlog_msg("Setting Bridged Interface. (%s)", iface.c_str());
        // Quoted because the names of host interfaces can contain blanks.
        if ((rc = run(modifyvm().words("--bridgeadapter1 ").quoted(iface),
                      "set bridged interface"))) {
            return rc;
        }
    } else {
        vboxlog_msg("Setting Network Configuration for NAT.");
        // With the DNS proxy on, the guest sends its name queries to VirtualBox's NAT engine,
        // which passes them to the host's name servers.
        if ((rc = run(modifyvm().words("--nic1 nat --natdnsproxy1 on --cableconnected1 off "),
                      "set nat mode"))) {
            return rc;
        }
    }

    if (vm_.enable_network) {
        vboxlog_msg("Enabling VM Network Access.");
        return run(modifyvm().words("--cableconnected1 on "), "enable network");
    }
    vboxlog_msg("Disabling VM Network Access.");
    return run(modifyvm().words("--cableconnected1 off "), "disable network");
}

// Each setting is a command of its own and goes through try_run(), so one that VirtualBox refuses
// holds up neither the others nor the creation.
void VmCreation::disable_peripherals() {
    vboxlog_msg("Disabling USB Support for VM.");
    try_run(modifyvm().words("--usb off "), "modifyusb");
    vboxlog_msg("Disabling COM Port Support for VM.");
    try_run(modifyvm().words("--uart1 off --uart2 off "), "modifycom");
    vboxlog_msg("Disabling Audio Support for VM.");
    try_run(modifyvm().words("--audio none "), "modifyaudio");
    vboxlog_msg("Disabling Clipboard Support for VM.");
    try_run(modifyvm().words("--clipboard disabled "), "modifyclipboard");
    vboxlog_msg("Disabling Drag and Drop Support for VM.");
    try_run(modifyvm().words("--draganddrop disabled "), "modifydragdrop");
}

// Gathers the reasons against hardware acceleration in `disable`, then decides by guest type. No
// reason: nothing is run and VirtualBox's default stands. A reason and a 64-bit guest:
// ERR_INVALID_PARAM, as it cannot run without acceleration. A reason and another guest:
// acceleration is switched off and the creation goes on.
int VmCreation::set_hardware_virtualisation() {
    if (!profile_.x86_settings) {
        // These VMs run on the Mac's own hypervisor or not at all: there is
        // nothing to switch off.
        if (is_kavri_client_version_newer(aid_, 7, 2, 16) && aid_.vm_extensions_disabled) {
            vboxlog_msg(
                "ERROR: Invalid configuration.  VM type requires the Mac's hypervisor (NEM) but "
                "it failed with previous execution.");
            return ERR_INVALID_PARAM;
        }
        return 0;
    }
    // VirtualBox's default unless something says it cannot work here.
    bool disable = false;
    // The processor's feature flags as text: "vmx" is Intel's virtualization extension and "svm"
    // is AMD's. One of them is enough.
    std::string features = aid_.host_info.p_features;
    if (!contains(features, "vmx") && !contains(features, "svm")) {
        disable = true;
        vboxlog_msg(
            "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
            "acceleration support.");
    }
    // This flag shows that the host is itself a virtual machine. It counts even beside the others:
    // a list with both "vmx" and "hypervisor" ends with `disable` set.
    if (contains(features, "hypervisor")) {
        disable = true;
        vboxlog_msg(
            "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.");
    }
    // The client's record of an earlier acceleration failure is consulted only if its version
    // passes this test. For other clients a CPU count of exactly "1" is taken as the sign of a
    // fallback instead.
    if (is_kavri_client_version_newer(aid_, 7, 2, 16)) {
        if (aid_.vm_extensions_disabled) {
            disable = true;
            vboxlog_msg(
                "Hardware acceleration failed with previous execution. Disabling VirtualBox "
                "hardware acceleration support.");
        }
    } else if (vm_.vm_cpu_count == "1") {
        vboxlog_msg(
            "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
            "support.");
        disable = true;
        vboxlog_msg(
            "NOTE: Upgrading to KAVRI 7.2.16 or better may re-enable hardware acceleration.");
    }
    // The guest's width is read from its VirtualBox type name, where 64-bit x86 types carry "_64",
    // as in "Ubuntu_64".
    if (contains(vm_.os_name, "_64")) {
        if (disable) {
            vboxlog_msg(
                "ERROR: Invalid configuration.  VM type requires acceleration but the current "
                "configuration cannot support it.");
            return ERR_INVALID_PARAM;
        }
    } else if (disable) {
        vboxlog_msg("Disabling hardware acceleration support for virtualization.");
        return run(modifyvm().words("--hwvirtex off "), "VT-x/AMD-V support");
    }
    return 0;
}

// The controller names given here are the ones attach() and attach_floppy() use; change them
// together. The type is compared in all-lower or all-upper spelling, and "virtio" in lower case
// alone.
int VmCreation::add_storage_controllers() {
    vboxlog_msg("Adding storage controller(s) to VM.");
    const std::string& type = vm_.vm_disk_controller_type;
    hc::VbmCommand controller = vm_command("storagectl", vm_.vm_name);
    controller.words("--name ").quoted("Hard Disk Controller").words("--add ").quoted(type);
    controller.words("--controller ").quoted(vm_.vm_disk_controller_model);
    if (type == "sata" || type == "SATA" || type == "scsi" || type == "SCSI" || type == "sas" ||
        type == "SAS") {
        controller.words("--hostiocache off ");
    }
    // Three ports cover the fullest layout of attach_disks(), ports 0 to 2. The option's name
    // depends on VirtualBox's version.
    if (type == "sata" || type == "SATA") {
        controller.words(vm_.is_virtualbox_version_newer(4, 3, 0) ? "--portcount 3"
                                                                  : "--sataportcount 3");
    }
    // VirtIO SCSI starts with one port: the guest additions and the cache
    // disk need theirs.
    if (type == "virtio") controller.words("--portcount 3");
    int rc = run(controller, "add storage controller (fixed disk)");
    // Without a floppy this returns the first command's result, be it 0 or a failure.
    if (rc || !vm_.enable_floppyio) return rc;

    hc::VbmCommand floppy = vm_command("storagectl", vm_.vm_name);
    floppy.words("--name ").quoted("Floppy Controller").words("--add floppy ");
    return run(floppy, "add storage controller (floppy)");
}

// `port` is a piece of command line with its trailing blank, such as "--port 1 ". The caller picks
// one that its disk layout leaves free.
int VmCreation::attach_guest_additions(const char* port) {
    vboxlog_msg("Adding VirtualBox Guest Additions to VM.");
    hc::VbmCommand command = attach();
    command.words(port).words("--device 0 --type dvddrive --medium ");
    command.quoted(vm_.virtualbox_guest_additions);
    return run(command, "storage attach (guest additions image)");
}

// Without isocontextualization the hard disk takes port 0 and the guest additions port 1. With it
// the ISO image takes port 0, the cache disk port 1 and the additions port 2; port 1 stays empty
// when there is no cache disk.
int VmCreation::attach_disks() {
    int rc = 0;
    bool additions = !vm_.virtualbox_guest_additions.empty();
    if (!vm_.enable_isocontextualization) {
        if (vm_.multiattach_vdi_file.empty()) {
            vboxlog_msg("Adding virtual disk drive to VM. (%s)", vm_.image_filename.c_str());
            hc::VbmCommand command = attach().words("--port 0 --device 0 --type hdd ");
            // The image gets a new UUID, because VirtualBox refuses a second medium with a UUID it
            // already knows, as copies of one image have.
            command.words("--setuuid ").quoted("").words("--medium ");
            command.quoted(slot_ + "/" + vm_.image_filename);
            if ((rc = run(command, "storage attach (fixed disk)"))) return rc;
        } else if ((rc = attach_multiattach_disk())) {
            return rc;
        }
        return additions ? attach_guest_additions("--port 1 ") : 0;
    }

    vboxlog_msg("Adding virtual ISO 9660 disk drive to VM. (%s)",
                vm_.iso_image_filename.c_str());
    hc::VbmCommand iso = attach();
    iso.words("--port 0 --device 0 --type dvddrive --medium ");
    iso.quoted(slot_ + "/" + vm_.iso_image_filename);
    if ((rc = run(iso, "storage attach (ISO 9660 image)"))) return rc;

    if (additions && (rc = attach_guest_additions("--port 2 "))) return rc;

    if (vm_.enable_cache_disk) {
        vboxlog_msg("Adding virtual cache disk drive to VM. (%s)",
                    vm_.cache_disk_filename.c_str());
        hc::VbmCommand cache = attach();
        cache.words("--port 1 --device 0 --type hdd --setuuid ").quoted("");
        cache.words("--medium ").quoted(slot_ + "/" + vm_.cache_disk_filename);
        if ((rc = run(cache, "storage attach (cached disk)"))) return rc;
    }
    return 0;
}

// Returns 0 both when VirtualBox can show the parent and when its UUID conflicts with another
// disk's; new_uuid tells the two apart. Other failures are logged and returned. output_ keeps the
// listing, which attach_child_of() reads next.
int VmCreation::check_parent(const std::string& medium, bool& new_uuid) {
    new_uuid = false;
    hc::VbmCommand show("showhdinfo ");
    show.quoted(medium);
    int rc =
        vm_.vbm_popen(show, output_, "check if parent hdd is registered", hc::kVbmQuietRetried);
    if (!rc) return 0;
    if (!is_medium_uuid_conflict(output_)) {
        vboxlog_msg("Error in check if parent hdd is registered.\nCommand:\n%s\nOutput:\n%s",
                    show.text().c_str(), output_.c_str());
        return rc;
    }
    new_uuid = true;
    vboxlog_msg(
        "Disk UUID conflicts with an already existing disk.\nWill set a new UUID for '%s'.\nThe "
        "project admin should be informed to do this server side running:\nvboxmanage "
        "clonemedium <inputfile> <outputfile>",
        vm_.multiattach_vdi_file.c_str());
    return 0;
}

// Attaches the parent to port 0 and takes it off again: VirtualBox keeps the medium registered
// after the detachment, and the port is free for the child.
int VmCreation::register_parent(const std::string& medium, bool new_uuid) {
    auto disk = [&]() { return attach().words("--port 0 --device 0 --type hdd "); };
    hc::VbmCommand reg = disk();
    // Done only after a conflict: the new UUID is written into the shared parent file, and
    // differencing children identify their parent by its UUID.
    if (new_uuid) reg.words("--setuuid ").quoted("");
    reg.words("--medium ").quoted(medium);
    int rc = run(reg, "register parent vdi");
    if (rc) return rc;
    return run(disk().words("--medium none "), "detach parent vdi");
}

int VmCreation::attach_multiattach_disk() {
    // The parent disk is shared by every job of the project and lives in the
    // project directory; each VM gets its own differencing child of it.
    std::string medium = std::string(aid_.project_dir) + "/" + vm_.multiattach_vdi_file;
    vboxlog_msg("Adding virtual disk drive to VM. (%s)", vm_.multiattach_vdi_file.c_str());
    // Registering the parent attaches it directly for a moment, and
    // VirtualBox then refuses every other task's type change: the tasks of
    // the host take these steps one at a time. The lock goes with the
    // object (the file stays, so that every task locks the same one).
    // The project folder is the project's to write: a link placed at the
    // lock's path is not followed.
    FILE_LOCK parent_lock;
    parent_lock.no_follow = true;
    std::string lock_path = medium + ".lock";
    LockWait waited = wait_while_held(parent_lock, lock_path.c_str(), kParentLockWait,
                                      kParentLockRetry, [&] { return vm_.client_wants_stop(); });
    // Only a stop request ends the step here. A lock that is held too long or cannot be taken is
    // logged, and the work goes on, relying on the second try in attach_child_of().
    switch (waited) {
        case LockWait::kLocked:
            break;
        case LockWait::kStopped:
            return VBOX_BASE::kRunTryLater;
        case LockWait::kHeld:
            vboxlog_msg("The parent disk's lock '%s' stayed held; attaching without it.",
                        lock_path.c_str());
            break;
        case LockWait::kFailed:
            vboxlog_msg("The parent disk's lock '%s' cannot be taken (%s); attaching without it.",
                        lock_path.c_str(), strerror(parent_lock.error));
            break;
    }
    // Must run while parent_lock is in scope, so that the check, the registration and the
    // attachment happen under one hold of the lock.
    return attach_child_of(medium);
}

// Prepares the parent, then attaches it; after a failure it tries once more, with a remedy that
// depends on VirtualBox's answer. Expects the caller to hold the parent's lock where it could be
// had.
int VmCreation::attach_child_of(const std::string& medium) {
    // Makes sure VirtualBox holds the parent as a multiattach disk.
    auto prepare = [&]() {
        bool new_uuid = false;
        int rc = check_parent(medium, new_uuid);
        if (rc) return rc;
        bool multiattach = false;
        // Parses what check_parent() left in output_, so no other command may run between the two.
        // If the type cannot be read, `multiattach` stays false and the parent is registered
        // again.
        if (hc::listed_multiattach(output_, multiattach) == hc::Found::kNo) {
            vboxlog_msg(
                "NOTE: The parent disk's type cannot be read (VirtualBox's output may be "
                "translated); it is registered again.");
        }
        // A parent already in multiattach mode must not go through the direct attachment of
        // register_parent(); it is ready for a child as it is.
        if (multiattach) return 0;
        return register_parent(medium, new_uuid);
    };
    hc::VbmCommand command = attach().words("--port 0 --device 0 --type hdd ");
    // In this mode VirtualBox leaves the parent unwritten and puts the VM's changes into a
    // differencing image of its own.
    command.words("--mtype multiattach --medium ").quoted(medium);
    const char* item = "storage attach (fixed disk - multiattach mode)";

    int rc = prepare();
    if (rc) return rc;
    // Nonzero is a failure. It is kept quiet, since the second try may still succeed.
    if (!vm_.vbm_popen(command, output_, item, hc::kVbmQuietRetried)) return 0;
    // One more try: a refusal means VirtualBox holds the parent in another
    // mode, so it is forgotten and registered anew first.
    if (is_multiattach_refusal(output_)) {
        // Drops the parent from VirtualBox's registry; without "--delete" the file itself stays.
        hc::VbmCommand close("closemedium ");
        close.quoted(medium);
        if ((rc = run(close, "deregister parent vdi"))) return rc;
        kavri_sleep(1.0);
        // The parent is no longer registered, so it has to be checked and registered again before
        // the attachment.
        if ((rc = prepare())) return rc;
    } else {
        // For other failures the parent is left alone, and the same command is simply repeated
        // after a pause.
        kavri_sleep(1.0);
    }
    rc = vm_.vbm_popen(command, output_, item, hc::kVbmMandatory);
    if (rc) {
        vboxlog_msg(
            "Error in storage attach (fixed disk - multiattach mode).\nCommand:\n%s\nOutput:\n%s",
            command.text().c_str(), output_.c_str());
    }
    return rc;
}

int VmCreation::attach_floppy() {
    if (!vm_.enable_floppyio) return 0;
    // The VM object owns the mailbox; one from an earlier creation is released first, and deleting
    // a null pointer does nothing.
    delete vm_.floppy_io;
    // Flags of 0 create or truncate the image, zero it and use the host's layout. Without F_THROW
    // a failure shows in ready(), not as an exception. The name is resolved against the working
    // directory while the attachment below uses the slot directory, so the two must be the same
    // place.
    vm_.floppy_io = new FloppyIONS::FloppyIO(vm_.floppy_image_filename.c_str(), 0);
    if (!vm_.floppy_io->ready()) {
        vboxlog_msg("Creating virtual floppy image failed.");
        vboxlog_msg("Error Code '%d' Error Message '%s'", vm_.floppy_io->error_code,
                    vm_.floppy_io->error_text.c_str());
        return ERR_FWRITE;
    }
    vboxlog_msg("Adding virtual floppy disk drive to VM.");
    hc::VbmCommand command = vm_command("storageattach", vm_.vm_name);
    // VBoxManage refuses an attachment without its type.
    command.words("--storagectl ").quoted("Floppy Controller").words("--port 0 --device 0 ");
    command.words("--type fdd --medium ").quoted(slot_ + "/" + vm_.floppy_image_filename);
    return run(command, "storage attach (floppy disk)");
}

int VmCreation::add_bandwidth_group() {
    if (!vm_.is_virtualbox_version_newer(4, 2, 0)) return 0;
    vboxlog_msg("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
    hc::VbmCommand command = vm_command("bandwidthctl", vm_.vm_name);
    // The group is named after the VM, "kavri_test_net" for "kavri_test"; the second command must
    // use the same name to put adapter 1 into it.
    command.words("add ").quoted(vm_.vm_name + "_net").words("--type network --limit 1024G ");
    int rc = run(command, "network throttle group (add)");
    if (rc) return rc;
    // The group limits only the adapters in it.
    return run(modifyvm().words("--nicbandwidthgroup1 ").quoted(vm_.vm_name + "_net"),
               "network throttle group (attach)");
}

// Turns the single pf_guest_port setting, if there is one, into a rule beside those already in
// port_forwards, then makes them all with one command each. Without network access no rule is
// made.
int VmCreation::add_port_forwards() {
    if (!vm_.enable_network) return 0;
    int rc = 0;
    if (vm_.pf_guest_port) {
        VBOX_PORT_FORWARD rule;
        rule.guest_port = vm_.pf_guest_port;
        rule.host_port = vm_.pf_host_port;
        rule.is_remote = false;
        rule.nports = 0;
        // A host port that is already set is kept; 0 asks for a free one.
        if (!rule.host_port) {
            if (kavri_get_port(false, rule.host_port)) {
                return no_free_port("for the forward to guest port " +
                                    std::to_string(rule.guest_port));
            }
            // Stored in the VM object so that run_all() sees it and has the ports recorded.
            vm_.pf_host_port = rule.host_port;
        }
        vm_.port_forwards.push_back(rule);
    }
    for (const VBOX_PORT_FORWARD& rule : vm_.port_forwards) {
        vboxlog_msg("forwarding host port %d to guest port %d", rule.host_port, rule.guest_port);
        char text[256];
        snprintf(text, sizeof text, ",tcp,%s,%d,,%d", rule.is_remote ? "" : "127.0.0.1",
                 rule.host_port, rule.guest_port);
        if ((rc = run(modifyvm().words("--natpf1 ").quoted(text),
                      "add updated port forwarding rule"))) {
            return rc;
        }
    }
    return 0;
}

// `what` completes the sentence, as in "No free host port for the remote desktop." The text is
// also kept in run_state for whoever handles the returned code.
int VmCreation::no_free_port(const std::string& what) {
    vm_.run_state.port_taken_reason = "No free host port " + what + ".";
    vboxlog_msg("%s", vm_.run_state.port_taken_reason.c_str());
    return VBOX_BASE::kRunPortTaken;
}

int VmCreation::enable_remote_desktop() {
    if (!vm_.enable_remotedesktop) return 0;
    vboxlog_msg("Enabling remote desktop for VM.");
    // VirtualBox's remote desktop server comes with the extension pack. Without it the VM is
    // created all the same, with no console port set here.
    if (!vm_.is_extpack_installed()) return 0;
    int port = 0;
    if (kavri_get_port(false, port)) return no_free_port("for the remote desktop");
    // Kept for run_all(), which has it recorded once this step has succeeded.
    vm_.rd_host_port = port;
    // Only this computer may reach the console: the server has no
    // authentication.
    hc::VbmCommand command = modifyvm();
    command.words("--vrde on --vrdeextpack default --vrdeauthlibrary default ");
    command.words("--vrdeauthtype null --vrdeport " + std::to_string(port) + " ");
    command.words("--vrdeaddress 127.0.0.1 ");
    return run(command, "remote desktop");
}

// The guest mounts the folders by the names "shared" and "scratch", so changing them here breaks
// guests that expect them. The folders are part of the VM's settings and last across its restarts.
int VmCreation::add_shared_folders() {
    int rc = 0;
    if (vm_.enable_shared_directory) {
        vboxlog_msg("Enabling shared directory for VM.");
        hc::VbmCommand command = vm_command("sharedfolder add", vm_.vm_name);
        command.words("--name ").quoted("shared").words("--hostpath ");
        command.quoted_end(slot_ + "/shared");
        if ((rc = run(command, "enable shared dir"))) return rc;
    }
    if (vm_.enable_scratch_directory) {
        vboxlog_msg("Enabling scratch shared directory for VM.");
        hc::VbmCommand command = vm_command("sharedfolder add", vm_.vm_name);
        command.words("--name ").quoted("scratch").words("--hostpath ");
        command.quoted_end(vm_.scratch_directory);
        if ((rc = run(command, "enable scratch shared dir"))) return rc;
    }
    return 0;
}

}  // namespace vboxmanage
