// Creating, configuring and registering the job's VM: one fixed series of
// VBoxManage commands from "createvm" to the shared folders.
#include <limits.h>
#include <math.h>
#include <stdio.h>

#include <string>

#include "tasklog/vboxlogging.h"
#include "floppy/floppyio.h"
#include "hypervisor/vbm_status.h"
#include "hypervisor/vbox_vm.h"
#include "initdata/app_init_data.h"
#include "support/error_numbers.h"
#include "support/network_util.h"
#include "support/str_util.h"
#include "support/time_util.h"

namespace {

const unsigned int kTimeout = 45;

using hc::contains;

// Truncates toward zero; values no int can hold are pinned to its range
// rather than left to an undefined conversion.
int truncate_to_int(double value) {
    if (isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

using hc::vm_command;

bool is_uuid_conflict(const std::string& output) {
    return output.compare(0, 18, "VBoxManage: error:") == 0 &&
           contains(output, "Cannot register the hard disk") &&
           contains(output, "because a hard disk") && contains(output, "with UUID") &&
           contains(output, "already exists");
}

// The "Type: " line of showhdinfo's output, or its first line without one.
std::string medium_type_line(const std::string& output) {
    size_t start = output.find("\nType: ");
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = output.find('\n', start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::create_vm() {
    const APP_INIT_DATA& aid = client_init_data();
    std::string slot;
    get_slot_directory(slot);
    std::string output;
    int rc = 0;

    vboxlog_msg("Create VM. (%s, slot#%d)", vm_master_name.c_str(), aid.slot);
    vm_name = vm_master_name;

    // Runs a mandatory step: its failure ends creation with its result. A
    // quit or abort from the client stops creation before the next step
    // (a later start makes the VM again).
    auto run = [&](hc::VbmCommand command, const char* item) {
        if (client_wants_stop()) return kRunTryLater;
        return vbm_popen(command, output, item, true, true, kTimeout, true);
    };
    // Runs a step whose failure does not matter.
    auto try_run = [&](hc::VbmCommand command, const char* item) {
        if (client_wants_stop()) return;
        vbm_popen(command, output, item, false, false, kTimeout, true);
    };
    auto modifyvm = [&]() { return vm_command("modifyvm", vm_name); };

    if (enable_isocontextualization && vm_disk_controller_model == "PIIX4") {
        vboxlog_msg("Updating drive controller type and model for desired configuration.");
        vm_disk_controller_type = "sata";
        vm_disk_controller_model = "IntelAHCI";
    }

    hc::VbmCommand create("createvm --name ");
    create.quoted(vm_name).words("--basefolder ").quoted(slot).words("--ostype ");
    create.quoted(os_name).words("--register");
    if ((rc = run(create, "create"))) return rc;

    try_run(modifyvm().words("--description ").quoted(vm_master_description), "modifydescription");

    int memory = truncate_to_int(memory_size_mb);
    vboxlog_msg("Setting Memory Size for VM. (%dMB)", memory);
    if ((rc = run(modifyvm().words("--memory " + std::to_string(memory) + " "), "modifymem"))) {
        return rc;
    }

    vboxlog_msg("Setting CPU Count for VM. (%s)", vm_cpu_count.c_str());
    if ((rc = run(modifyvm().words("--cpus ").bare(vm_cpu_count).words(" "), "modifycpu"))) {
        return rc;
    }

    vboxlog_msg("Setting Chipset Options for VM.");
    if ((rc = run(modifyvm().words("--acpi on --ioapic on --rtcuseutc on "), "modifychipset"))) {
        return rc;
    }

    vboxlog_msg("Setting Graphics Controller Options for VM.");
    hc::VbmCommand graphics = modifyvm();
    graphics.words("--vram " + std::to_string(truncate_to_int(vram_size_mb)) + " ");
    graphics.words("--graphicscontroller ").bare(vm_graphics_controller_type).words(" ");
    if ((rc = run(graphics, "modifygraphicscontroller"))) return rc;

    vboxlog_msg("Setting Boot Options for VM.");
    hc::VbmCommand boot = modifyvm();
    boot.words(boot_iso ? "--boot1 dvd --boot2 disk " : "--boot1 disk --boot2 dvd ");
    boot.words("--boot3 none --boot4 none ");
    if ((rc = run(boot, "modifyboot"))) return rc;

    if (network_bridged_mode) {
        vboxlog_msg("Setting Network Configuration for Bridged Mode.");
        if ((rc = run(modifyvm().words("--nic1 bridged --cableconnected1 off "),
                      "set bridged mode"))) {
            return rc;
        }
        std::string iface;
        get_default_network_interface(iface);
        vboxlog_msg("Setting Bridged Interface. (%s)", iface.c_str());
        if ((rc = run(modifyvm().words("--bridgeadapter1 ").quoted(iface),
                      "set bridged interface"))) {
            return rc;
        }
    } else {
        vboxlog_msg("Setting Network Configuration for NAT.");
        if ((rc = run(modifyvm().words("--nic1 nat --natdnsproxy1 on --cableconnected1 off "),
                      "set nat mode"))) {
            return rc;
        }
    }

    if (enable_network) {
        vboxlog_msg("Enabling VM Network Access.");
        rc = run(modifyvm().words("--cableconnected1 on "), "enable network");
    } else {
        vboxlog_msg("Disabling VM Network Access.");
        rc = run(modifyvm().words("--cableconnected1 off "), "disable network");
    }
    if (rc) return rc;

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

    // Hardware virtualisation: VirtualBox's default unless something says
    // it cannot work here.
    bool disable = false;
    std::string features = aid.host_info.p_features;
    if (!contains(features, "vmx") && !contains(features, "svm")) {
        disable = true;
        vboxlog_msg(
            "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
            "acceleration support.");
    }
    if (contains(features, "hypervisor")) {
        disable = true;
        vboxlog_msg(
            "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.");
    }
    if (is_kavri_client_version_newer(aid, 7, 2, 16)) {
        if (aid.vm_extensions_disabled) {
            disable = true;
            vboxlog_msg(
                "Hardware acceleration failed with previous execution. Disabling VirtualBox "
                "hardware acceleration support.");
        }
    } else if (vm_cpu_count == "1") {
        vboxlog_msg(
            "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
            "support.");
        disable = true;
        vboxlog_msg(
            "NOTE: Upgrading to KAVRI 7.2.16 or better may re-enable hardware acceleration.");
    }
    if (contains(os_name, "_64")) {
        if (disable) {
            vboxlog_msg(
                "ERROR: Invalid configuration.  VM type requires acceleration but the current "
                "configuration cannot support it.");
            return ERR_INVALID_PARAM;
        }
    } else if (disable) {
        vboxlog_msg("Disabling hardware acceleration support for virtualization.");
        if ((rc = run(modifyvm().words("--hwvirtex off "), "VT-x/AMD-V support"))) return rc;
    }

    vboxlog_msg("Adding storage controller(s) to VM.");
    const std::string& type = vm_disk_controller_type;
    hc::VbmCommand controller = vm_command("storagectl", vm_name);
    controller.words("--name ").quoted("Hard Disk Controller").words("--add ").quoted(type);
    controller.words("--controller ").quoted(vm_disk_controller_model);
    if (type == "sata" || type == "SATA" || type == "scsi" || type == "SCSI" || type == "sas" ||
        type == "SAS") {
        controller.words("--hostiocache off ");
    }
    if (type == "sata" || type == "SATA") {
        controller.words(is_virtualbox_version_newer(4, 3, 0) ? "--portcount 3"
                                                              : "--sataportcount 3");
    }
    if ((rc = run(controller, "add storage controller (fixed disk)"))) return rc;

    if (enable_floppyio) {
        hc::VbmCommand floppy = vm_command("storagectl", vm_name);
        floppy.words("--name ").quoted("Floppy Controller").words("--add floppy ");
        if ((rc = run(floppy, "add storage controller (floppy)"))) return rc;
    }

    auto attach = [&]() {
        hc::VbmCommand command = vm_command("storageattach", vm_name);
        command.words("--storagectl ").quoted("Hard Disk Controller");
        return command;
    };
    auto attach_guest_additions = [&](const char* port) {
        vboxlog_msg("Adding VirtualBox Guest Additions to VM.");
        hc::VbmCommand command = attach();
        command.words(port).words("--device 0 --type dvddrive --medium ");
        command.quoted(virtualbox_guest_additions);
        return run(command, "storage attach (guest additions image)");
    };

    if (enable_isocontextualization) {
        vboxlog_msg("Adding virtual ISO 9660 disk drive to VM. (%s)", iso_image_filename.c_str());
        hc::VbmCommand iso = attach();
        iso.words("--port 0 --device 0 --type dvddrive --medium ");
        iso.quoted(slot + "/" + iso_image_filename);
        if ((rc = run(iso, "storage attach (ISO 9660 image)"))) return rc;

        if (!virtualbox_guest_additions.empty() && (rc = attach_guest_additions("--port 2 "))) {
            return rc;
        }

        if (enable_cache_disk) {
            vboxlog_msg("Adding virtual cache disk drive to VM. (%s)", cache_disk_filename.c_str());
            hc::VbmCommand cache = attach();
            cache.words("--port 1 --device 0 --type hdd --setuuid ").quoted("");
            cache.words("--medium ").quoted(slot + "/" + cache_disk_filename);
            if ((rc = run(cache, "storage attach (cached disk)"))) return rc;
        }
    } else {
        auto disk = [&]() { return attach().words("--port 0 --device 0 --type hdd "); };
        if (multiattach_vdi_file.empty()) {
            vboxlog_msg("Adding virtual disk drive to VM. (%s)", image_filename.c_str());
            hc::VbmCommand command = disk();
            command.words("--setuuid ").quoted("").words("--medium ");
            command.quoted(slot + "/" + image_filename);
            if ((rc = run(command, "storage attach (fixed disk)"))) return rc;
        } else {
            // The parent disk is shared by every job of the project and lives
            // in the project directory; each VM gets its own differencing
            // child of it.
            std::string medium = std::string(aid.project_dir) + "/" + multiattach_vdi_file;
            vboxlog_msg("Adding virtual disk drive to VM. (%s)", multiattach_vdi_file.c_str());
            int retries = 0;
            bool log_attach_failure = false;
            bool attached = false;
            while (!attached) {
                bool new_uuid = false;
                hc::VbmCommand show("showhdinfo ");
                show.quoted(medium);
                rc = vbm_popen(show, output, "check if parent hdd is registered", false, true,
                               kTimeout, true);
                if (rc) {
                    if (!is_uuid_conflict(output)) {
                        vboxlog_msg(
                            "Error in check if parent hdd is "
                            "registered.\nCommand:\n%s\nOutput:\n%s",
                            show.text().c_str(), output.c_str());
                        return rc;
                    }
                    new_uuid = true;
                    vboxlog_msg(
                        "Disk UUID conflicts with an already existing disk.\nWill set a new UUID "
                        "for '%s'.\nThe project admin should be informed to do this server side "
                        "running:\nvboxmanage clonemedium <inputfile> <outputfile>",
                        multiattach_vdi_file.c_str());
                }

                if (!contains(medium_type_line(output), "multiattach")) {
                    hc::VbmCommand reg = disk();
                    if (new_uuid) reg.words("--setuuid ").quoted("");
                    reg.words("--medium ").quoted(medium);
                    if ((rc = run(reg, "register parent vdi"))) return rc;
                    if ((rc = run(disk().words("--medium none "), "detach parent vdi"))) {
                        return rc;
                    }
                }

                for (;;) {
                    hc::VbmCommand command = disk();
                    command.words("--mtype multiattach --medium ").quoted(medium);
                    rc =
                        vbm_popen(command, output, "storage attach (fixed disk - multiattach mode)",
                                  log_attach_failure, true, kTimeout, true);
                    if (rc == 0) {
                        attached = true;
                        break;
                    }
                    if (retries != 0) {
                        vboxlog_msg(
                            "Error in storage attach (fixed disk - multiattach mode).\nCommand:\n%s"
                            "\nOutput:\n%s",
                            command.text().c_str(), output.c_str());
                        return rc;
                    }
                    retries = 1;
                    log_attach_failure = true;
                    if (is_multiattach_refusal(output)) {
                        // Forget the parent so that it is registered anew.
                        hc::VbmCommand close("closemedium ");
                        close.quoted(medium);
                        if ((rc = run(close, "deregister parent vdi"))) return rc;
                        kavri_sleep(1.0);
                        break;
                    }
                    kavri_sleep(1.0);
                }
            }
        }

        if (!virtualbox_guest_additions.empty() && (rc = attach_guest_additions("--port 1 "))) {
            return rc;
        }
    }

    if (enable_floppyio) {
        delete floppy_io;
        floppy_io = new FloppyIONS::FloppyIO(floppy_image_filename.c_str(), 0);
        if (!floppy_io->ready()) {
            vboxlog_msg("Creating virtual floppy image failed.");
            vboxlog_msg("Error Code '%d' Error Message '%s'", floppy_io->error_code,
                        floppy_io->error_text.c_str());
            return ERR_FWRITE;
        }
        vboxlog_msg("Adding virtual floppy disk drive to VM.");
        hc::VbmCommand command = vm_command("storageattach", vm_name);
        // VBoxManage refuses an attachment without its type.
        command.words("--storagectl ").quoted("Floppy Controller").words("--port 0 --device 0 ");
        command.words("--type fdd --medium ").quoted(slot + "/" + floppy_image_filename);
        if ((rc = run(command, "storage attach (floppy disk)"))) return rc;
    }

    if (is_virtualbox_version_newer(4, 2, 0)) {
        vboxlog_msg("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
        hc::VbmCommand command = vm_command("bandwidthctl", vm_name);
        command.words("add ").quoted(vm_name + "_net").words("--type network --limit 1024G ");
        if ((rc = run(command, "network throttle group (add)"))) return rc;
    }

    if (enable_network) {
        if (pf_guest_port) {
            VBOX_PORT_FORWARD rule;
            rule.guest_port = pf_guest_port;
            rule.host_port = pf_host_port;
            rule.is_remote = false;
            rule.nports = 0;
            if (!rule.host_port) {
                if ((rc = kavri_get_port(false, rule.host_port))) return rc;
                pf_host_port = rule.host_port;
            }
            port_forwards.push_back(rule);
        }
        for (const VBOX_PORT_FORWARD& rule : port_forwards) {
            vboxlog_msg("forwarding host port %d to guest port %d", rule.host_port,
                        rule.guest_port);
            char text[256];
            snprintf(text, sizeof text, ",tcp,%s,%d,,%d", rule.is_remote ? "" : "127.0.0.1",
                     rule.host_port, rule.guest_port);
            if ((rc = run(modifyvm().words("--natpf1 ").quoted(text),
                          "add updated port forwarding rule"))) {
                return rc;
            }
        }
    }

    if (enable_remotedesktop) {
        vboxlog_msg("Enabling remote desktop for VM.");
        if (is_extpack_installed()) {
            int port = 0;
            if ((rc = kavri_get_port(false, port))) return rc;
            rd_host_port = port;
            // Only this computer may reach the console: the server has no
            // authentication.
            hc::VbmCommand command = modifyvm();
            command.words("--vrde on --vrdeextpack default --vrdeauthlibrary default ");
            command.words("--vrdeauthtype null --vrdeport " + std::to_string(port) + " ");
            command.words("--vrdeaddress 127.0.0.1 ");
            if ((rc = run(command, "remote desktop"))) return rc;
        }
    }

    if (enable_shared_directory) {
        vboxlog_msg("Enabling shared directory for VM.");
        hc::VbmCommand command = vm_command("sharedfolder add", vm_name);
        command.words("--name ").quoted("shared").words("--hostpath ");
        command.quoted_end(slot + "/shared");
        if ((rc = run(command, "enable shared dir"))) return rc;
    }

    if (enable_scratch_directory) {
        vboxlog_msg("Enabling scratch shared directory for VM.");
        hc::VbmCommand command = vm_command("sharedfolder add", vm_name);
        command.words("--name ").quoted("scratch").words("--hostpath ");
        command.quoted_end(scratch_directory);
        if ((rc = run(command, "enable scratch shared dir"))) return rc;
    }

    mark_vm_creation_complete();
    return 0;
}

}  // namespace vboxmanage
