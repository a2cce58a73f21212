// Which VMs the host runs, and fitting the job to them before anything is
// created.
#include <stdio.h>

#include <string>

#include "hypervisor/vbox_base.h"
#include "support/file_util.h"
#include "support/host_arch.h"
#include "tasklog/vboxlogging.h"

namespace {

// The first line of a log, at most a few hundred bytes; "" when unreadable.
std::string first_line(const std::string& path) {
    FILE* f = kavri_fopen(path.c_str(), "rb");
    if (!f) return "";
    char buf[512];
    // A line longer than the buffer is cut at 511 characters, and the newline stays on a shorter
    // one. An empty file gives "" just as a missing one does.
    std::string line = fgets(buf, sizeof buf, f) ? buf : "";
    fclose(f);
    return line;
}

// VBoxManage and the job name the graphics adapters in any case.
bool same_word(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // may hold.
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Fills host_facts, which host_profile and fit_job_to_host read, so it has to run before them. The
// service log is asked first, then the VM's own log, and the host's CPU decides only when neither
// names a platform.
void VBOX_BASE::detect_host_platform() {
    std::string platform =
        hc::platform_in_log_line(first_line(virtualbox_home_directory + "/VBoxSVC.log"));
    // Without a VM name the path would become "/Logs/VBox.log" at the file system's root.
    if (platform.empty() && !vm_master_name.empty()) {
        platform = hc::platform_in_log_line(first_line(vm_master_name + "/Logs/VBox.log"));
    }
    // Stored even when empty, so that a platform found by an earlier call does not linger.
    host_facts.virtualbox_platform = platform;
    if (!platform.empty()) {
        host_facts.vm_arch = hc::platform_arch(platform);
        vboxlog_msg("Detected: VirtualBox platform %s (%s VMs)", platform.c_str(),
                    hc::arch_name(host_facts.vm_arch));
        return;
    }
    const hc::HostArch& host = hc::host_arch();
    host_facts.vm_arch = host.cpu == hc::Cpu::kArm64 ? hc::VmArch::kArm : hc::VmArch::kX86;
    vboxlog_msg("Detected: VirtualBox platform not logged; host architecture %s (%s VMs)",
                hc::cpu_name(host.cpu), hc::arch_name(host_facts.vm_arch));
}

const hc::PlatformProfile& VBOX_BASE::host_profile() const {
    return hc::platform_profile(host_facts.vm_arch);
}

// Returns false on a mismatch before any setting is touched. Past that check the job's and the
// host's architecture are the same, so the job's profile is also the host's.
bool VBOX_BASE::fit_job_to_host() {
    hc::VmArch job = hc::job_arch(os_name);
    if (job != host_facts.vm_arch) {
        vboxlog_msg(
            "ERROR: The job needs an %s VM (%s) but VirtualBox on this host runs %s VMs only; it "
            "cannot run here.",
            hc::arch_name(job), os_name.c_str(), hc::arch_name(host_facts.vm_arch));
        return false;
    }
    const hc::PlatformProfile& profile = hc::platform_profile(job);
    const char* arch = hc::arch_name(job);
    // A null type in the profile leaves the job's controller alone. Only the type is compared:
    // when it matches, the job's model stays even if the profile names another.
    if (profile.disk_controller_type && vm_disk_controller_type != profile.disk_controller_type) {
        vboxlog_msg("%s VMs have a %s %s disk controller only: using it instead of %s %s.", arch,
                    profile.disk_controller_type, profile.disk_controller_model,
                    vm_disk_controller_type.c_str(), vm_disk_controller_model.c_str());
        // Assigned after the message, which still needs the job's old values.
        vm_disk_controller_type = profile.disk_controller_type;
        vm_disk_controller_model = profile.disk_controller_model;
    }
    if (profile.graphics_controller) {
        // Only these two adapters are replaced, in any case: "vboxvga" is changed too, while any
        // other name stays as the job gave it.
        for (const char* legacy : {"VBoxVGA", "VBoxSVGA"}) {
            if (same_word(vm_graphics_controller_type, legacy)) {
                vm_graphics_controller_type = profile.graphics_controller;
            }
        }
    }
    if (!profile.floppy && enable_floppyio) {
        vboxlog_msg(
            "The floppy mailbox is off: %s VMs have no floppy controller. The job can use the "
            "shared folder instead.",
            arch);
        enable_floppyio = false;
        floppy_image_filename.clear();
    }
    return true;
}
