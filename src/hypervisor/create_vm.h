// The steps that create the job's VM, in the order create_vm runs them. Each
// runs its VBoxManage commands and returns 0 or the failure that ends
// creation; a test can run one on its own against a registered VM.
#ifndef HC_HYPERVISOR_CREATE_VM_H
#define HC_HYPERVISOR_CREATE_VM_H

#include <string>

#include "hypervisor/vbm_command.h"
#include "hypervisor/vbox_vm.h"
#include "hypervisor/vm_platform.h"
#include "initdata/app_init_data.h"

namespace vboxmanage {

class VmCreation {
  public:
    // Reads the init data and the slot directory once.
    explicit VmCreation(VBOX_VM& vm);

    // Every step below in order; what create_vm returns.
    int run_all();

    // An ISO-contextualised job cannot boot from the PIIX4 controller.
    void choose_disk_controller();
    // "createvm" registering the VM, then its description.
    int create();
    // Memory, CPUs, chipset, graphics and boot order.
    int set_hardware();
    // NAT or bridged adapter, cable connected as the job asks.
    int set_network();
    // USB, serial ports, audio, clipboard, drag and drop: all off.
    void disable_peripherals();
    // Turns VirtualBox's hardware virtualisation off when it cannot work
    // here; a 64-bit guest that needs it ends creation, as does an ARM guest
    // whose hypervisor failed before (it has no switch to turn).
    int set_hardware_virtualisation();
    // The hard-disk controller, and the floppy controller for the mailbox.
    int add_storage_controllers();
    // The ISO and its cache disk, or the job's disk; the guest additions.
    int attach_disks();
    // The project's shared parent disk, as a differencing child.
    int attach_multiattach_disk();
    // Makes the floppy mailbox image and attaches it.
    int attach_floppy();
    // The VM's network bandwidth group.
    int add_bandwidth_group();
    // The job's port forwards on the NAT adapter.
    int add_port_forwards();
    // The remote-desktop server, reachable from this computer only.
    int enable_remote_desktop();
    // The slot's "shared" and the project's scratch folder.
    int add_shared_folders();

  private:
    // A mandatory command: its failure ends creation with its result. A
    // quit or abort from the client stops creation before it (a later
    // start makes the VM again).
    int run(hc::VbmCommand command, const char* item);
    // A command whose failure does not matter.
    void try_run(hc::VbmCommand command, const char* item);
    hc::VbmCommand modifyvm() const;
    // "storageattach" on the hard-disk controller.
    hc::VbmCommand attach() const;
    int attach_guest_additions(const char* port);
    // No port the task may choose is free `what` needs: it may be later.
    int no_free_port(const std::string& what);
    // Registers the parent when VirtualBox does not hold it as multiattach
    // yet; `new_uuid` gives it a fresh UUID.
    int register_parent(const std::string& medium, bool new_uuid);
    // Asks for the parent's record: 0 with `new_uuid` set when its UUID
    // conflicts with a disk VirtualBox holds, else the failure.
    int check_parent(const std::string& medium, bool& new_uuid);
    // The parent's registration and the child's attachment, under the
    // parent's lock.
    int attach_child_of(const std::string& medium);

    VBOX_VM& vm_;
    // What the job's architecture allows.
    const hc::PlatformProfile& profile_;
    const APP_INIT_DATA& aid_;
    std::string slot_;
    // What the last command printed.
    std::string output_;
};

}  // namespace vboxmanage

#endif
