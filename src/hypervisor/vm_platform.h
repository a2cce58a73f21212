// What tells an ARM VM from an x86 one, in one place: which architecture a
// job needs, which one VirtualBox on this host runs (from the first line of
// its logs), and the profile of settings VM creation and the start-up advice
// consult for each architecture.
#ifndef HC_HYPERVISOR_VM_PLATFORM_H
#define HC_HYPERVISOR_VM_PLATFORM_H

#include <string>

namespace hc {

enum class VmArch { kX86, kArm };

// "x86" or "ARM", as the task log names them.
const char* arch_name(VmArch arch);

// A job whose `os_name` ends in "_arm64" needs an ARM VM; every other is x86.
VmArch job_arch(const std::string& os_name);

// The platform VirtualBox was built for, as the first line of VBoxSVC.log or
// of a VM's VBox.log names it ("darwin.arm64", "linux.amd64", ...); "" when
// the line names none.
std::string platform_in_log_line(const std::string& line);

// The VMs a VirtualBox built for `platform` runs: ARM on "*.arm64", else x86.
VmArch platform_arch(const std::string& platform);

// How VM creation differs by architecture.
struct PlatformProfile {
    VmArch arch;
    // Added to "createvm"; "" for none.
    const char* createvm_options;
    // The x86-only settings (hardware virtualisation switches) may be sent.
    bool x86_settings;
    // The graphics adapter used whatever the job asks; nullptr: the job's.
    const char* graphics_controller;
    // The only disk controller the VM can have (type, model); nullptr: the
    // job's.
    const char* disk_controller_type;
    const char* disk_controller_model;
    // The VM can have a floppy controller, hence the floppy mailbox.
    bool floppy;
    // The host's hypervisor is the Mac's own (NEM), not VT-x/AMD-V.
    bool native_hypervisor;
};

const PlatformProfile& platform_profile(VmArch arch);

}  // namespace hc

#endif
