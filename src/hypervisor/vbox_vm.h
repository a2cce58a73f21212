// The one concrete VM controller: every VirtualBox-specific operation of
// VBOX_BASE, done by running VBoxManage. It adds no data.
//
// One source file per subject:
//   discovery.cc        initialize, version, host readiness, extension pack,
//                       guest additions, bridged interface
//   create_vm.cc        create_vm, in the steps of VmCreation (create_vm.h)
//   registration.cc     is_registered, is_disk_image_registered, register_vm,
//                       deregister_vm, deregister_stale_vm
//   run_control.cc      poll, poll2, start, stop, poweroff, pause, resume,
//                       discarding a saved state, process id, exit code,
//                       CPU time, priority
//   snapshots.cc        create/cleanup/restore snapshots, capture_screenshot
//   throttling.cc       network access, CPU cap, bandwidth, byte counters
//   failure_report.cc   dump_hypervisor_status_reports
#ifndef HC_HYPERVISOR_VBOX_VM_H
#define HC_HYPERVISOR_VBOX_VM_H

#include <string>

#include "hypervisor/extpack_list.h"
#include "hypervisor/vbox_base.h"
#include "initdata/app_init_data.h"

namespace vboxmanage {

class VBOX_VM : public VBOX_BASE {
  public:
    VBOX_VM();
    ~VBOX_VM() override;

    int initialize() override;
    int create_vm() override;
    int register_vm() override;
    int deregister_vm(bool delete_media) override;
    int deregister_stale_vm() override;
    int poll(bool log_state) override;
    int poll2(bool log_state) override;
    int start() override;
    int stop() override;
    int poweroff() override;
    int pause() override;
    int resume() override;
    int capture_screenshot() override;
    int create_snapshot(double elapsed_time) override;
    int cleanup_snapshots(bool delete_active) override;
    int restore_snapshot() override;
    void dump_hypervisor_status_reports() override;
    int is_registered() override;
    bool is_system_ready(std::string& message) override;
    bool is_disk_image_registered() override;
    bool is_extpack_installed() override;
    int get_guest_additions(std::string& path) override;
    int get_default_network_interface(std::string& iface) override;
    int get_vm_network_bytes_sent(double& bytes) override;
    int get_vm_network_bytes_received(double& bytes) override;
    int get_vm_process_id() override;
    int get_vm_exit_code(unsigned long& exit_code) override;
    double get_vm_cpu_time() override;
    int set_network_access(bool enabled) override;
    int set_cpu_usage(int percent) override;
    int set_network_usage(int kilobytes_per_second) override;
    void lower_vm_process_priority() override;
    void reset_vm_process_priority() override;

    // VirtualBox's extension pack as "list extpacks" shows it. A pack whose
    // version is not VirtualBox's is named in the task log, once.
    REMOTE_DESKTOP_PACK read_extpack();
    // When `output` (of a start, or of showvminfo) says VirtualBox cannot
    // load the VM's saved state: logs VirtualBox's words and discards the
    // state, for the VM to boot from its disk. True when it was discarded.
    bool discard_unloadable_state(const std::string& output);

    // Asks VBoxManage for its version: `version` "major.minor.release" or
    // "Unknown", `display` the text the start-up log shows.
    int get_version_information(std::string& version, std::string& display);
    // Sets `dir` to "" (VBoxManage is found through PATH); 0.
    int get_install_directory(std::string& dir);
    // Always true.
    bool is_hostrtc_set_to_utc();
};

}  // namespace vboxmanage

// The client in the init data is strictly newer than major.minor.release.
bool is_kavri_client_version_newer(const APP_INIT_DATA& aid, int major, int minor, int release);

#endif
