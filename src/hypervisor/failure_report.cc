// How a failed job is reported and ended: the tails of VirtualBox's logs
// (the VM's own two kept across its removal) and the VM's exit code in the
// task log, the advice texts the driver pairs with each ending, and the
// ending itself (finish or temporary exit) through the task's endings.
#include <stdio.h>

#include <string>

#include "tasklog/vboxlogging.h"
#include "hypervisor/vbox_vm.h"
#include "runtime/app_status.h"
#include "support/time_util.h"

namespace {

// Each log is shown by its last 8 KB.
const unsigned int kLogTail = 8192;

// The logs a failure report shows. The VM's own two live in its folder,
// which removing the VM deletes (see keep_vm_folder_logs); the other two
// stay.
struct HYPERVISOR_LOGS {
    std::string system_log;
    std::string vm_log;
    std::string startup_log;
    std::string trace_log;
};

void read_other_logs(VBOX_BASE& vm, HYPERVISOR_LOGS& logs) {
    vm.get_system_log(logs.system_log, true, kLogTail);
    vm.get_trace_log(logs.trace_log, true, kLogTail);
}

// Prints the screenshot and the logs (with `include_logs`) and a non-zero
// exit code of the VM, straight to standard error.
void print_report(VBOX_BASE& vm, const HYPERVISOR_LOGS& logs, bool include_logs) {
    unsigned long exit_code = 0;
    vm.get_vm_exit_code(exit_code);
    if (include_logs) {
        vm.dump_screenshot();
        fprintf(stderr,
                "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n"
                "    VM Startup Log:\n\n%s\n    VM Trace Log:\n\n%s",
                logs.system_log.c_str(), logs.vm_log.c_str(), logs.startup_log.c_str(),
                logs.trace_log.c_str());
    }
    if (exit_code != 0) {
        fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", static_cast<int>(exit_code),
                static_cast<unsigned int>(exit_code));
    }
    fflush(stderr);
}

void log_reason(const std::string& reason) {
    if (!reason.empty()) vboxlog_msg("\n%s", reason.c_str());
}

const char* const kAdvice[] = {
    // 0
    "   KAVRI will be notified that it needs to clean up the environment.\n"
    "         This is a temporary problem and so this job will be rescheduled for another time.\n",
    // 1
    "   NOTE: VM was already running.\n"
    "               KAVRI will be notified that it needs to clean up the environment.\n"
    "               This might be a temporary problem and so this job will be rescheduled for "
    "another time.\n",
    // 2
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was "
    "configured to require\n"
    "               hardware acceleration for virtual machines, but your processor does not "
    "support the required feature.\n"
    "               Please report this issue to the project so that it can be addressed.\n"
    "               Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n",
    // 3
    "   VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
    "               operation and this job cannot be recovered.\n",
    // 4
    "   NOTE: VM session lock error encountered.\n"
    "               KAVRI will be notified that it needs to clean up the environment.\n"
    "               This might be a temporary problem and so this job will be rescheduled for "
    "another time.\n",
    // 5
    "   NOTE: KAVRI has detected that your computer's processor supports hardware acceleration "
    "for\n"
    "               virtual machines but the hypervisor failed to successfully launch with this "
    "feature enabled.\n"
    "               This means that the hardware acceleration feature has been disabled in the "
    "computer's BIOS.\n"
    "               Please enable this feature in your computer's BIOS.\n"
    "               Intel calls it 'VT-x'\n"
    "               AMD calls it 'AMD-V'\n"
    "               More information can be found here: "
    "https://en.wikipedia.org/wiki/X86_virtualization\n"
    "               Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n",
    // 6
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
    "acceleration\n"
    "               for virtual machines feature in exclusive mode.\n",
    // 7
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
    "machine.\n"
    "               This might be a temporary problem and so this job will be rescheduled for "
    "another time.\n",
    // 8
    "   NOTE: VM failed to enter an online state within the timeout period.\n"
    "               This might be a temporary problem and so this job will be rescheduled for "
    "another time.\n",
    // 9
    "VM environment needs to be cleaned up.",
    // 10
    "Foreign VM Hypervisor locked hardware acceleration features.",
    // 11
    "VM Hypervisor was unable to allocate enough memory to start VM.",
    // 12
    "VM Hypervisor failed to enter an online state in a timely fashion.",
};

// The same advice for a Mac whose VMs run on its own hypervisor (NEM): it has
// no VT-x and no BIOS setting.
const char kNemUnsupported[] =
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It needs the "
    "Mac's own\n"
    "               hypervisor (NEM), but macOS reports it not available on this computer.\n"
    "               Please report this issue to the project so that it can be addressed.\n"
    "               Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char kNemFailed[] =
    "   NOTE: VirtualBox could not start the Mac's own hypervisor (NEM) for this virtual "
    "machine.\n"
    "               Another virtualisation program may hold it: quit it, or restart the Mac.\n"
    "               Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";

}  // namespace

void VBOX_BASE::keep_vm_folder_logs() {
    if (vm_folder_logs_kept_) return;
    get_vm_log(kept_vm_log_, true, kLogTail);
    get_startup_log(kept_startup_log_, true, kLogTail);
    vm_folder_logs_kept_ = true;
}

void VBOX_BASE::read_vm_folder_logs(std::string& vm_log_tail, std::string& startup_log_tail) {
    if (vm_folder_logs_kept_) {
        vm_log_tail = kept_vm_log_;
        startup_log_tail = kept_startup_log_;
        return;
    }
    get_vm_log(vm_log_tail, true, kLogTail);
    get_startup_log(startup_log_tail, true, kLogTail);
}

void VBOX_BASE::dump_hypervisor_logs(bool include_logs) {
    HYPERVISOR_LOGS logs;
    read_other_logs(*this, logs);
    read_vm_folder_logs(logs.vm_log, logs.startup_log);
    print_report(*this, logs, include_logs);
}

std::string VBOX_BASE::get_error(int index) {
    const int count = static_cast<int>(sizeof kAdvice / sizeof kAdvice[0]);
    if (index < 0 || index >= count) return std::string();
    if (host_profile().native_hypervisor) {
        if (index == 2) return kNemUnsupported;
        if (index == 5) return kNemFailed;
    }
    return kAdvice[index];
}

int VBOX_BASE::report_clean(bool unrecoverable_error, bool skip_cleanup, bool dump_logs, int retval,
                            std::string error_reason, int temp_delay, std::string temp_reason,
                            double total_cpu_time, double last_checkpoint_cpu_time,
                            double fraction_done, double bytes_sent, double bytes_received) {
    if (unrecoverable_error) {
        // Every finish removes the VM: the client wipes the slot, and a VM
        // left registered would stay in the volunteer's VirtualBox for ever.
        // A caller that asked to skip the clean-up wanted the VM's logs
        // kept: they go into the report instead.
        bool with_logs = dump_logs || skip_cleanup;
        // The VM's own logs as the failure left them, before the clean-up
        // powers the VM off; the other two are read after it, so that they
        // show what the clean-up did.
        if (with_logs) keep_vm_folder_logs();
        cleanup();
        log_reason(error_reason);
        if (with_logs) {
            HYPERVISOR_LOGS logs;
            read_other_logs(*this, logs);
            read_vm_folder_logs(logs.vm_log, logs.startup_log);
            print_report(*this, logs, true);
        }
        endings_->finish(retval);
        // Only a test's endings return.
        return 0;
    }

    // The VM stays for the next start, but nothing this task started runs
    // on without it.
    if (vm_process_running()) poweroff();
    if (vm_pid != 0) {
        kavri_report_app_status_aux(total_cpu_time, last_checkpoint_cpu_time, fraction_done, vm_pid,
                                    bytes_sent, bytes_received);
    }
    kavri_sleep(5.0);
    log_reason(error_reason);
    if (dump_logs) dump_hypervisor_logs(true);
    return endings_->temporary_exit(temp_delay,
                                    temp_reason.empty() ? nullptr : temp_reason.c_str(), false);
}

namespace vboxmanage {

// The concrete controller has no further status reports.
void VBOX_VM::dump_hypervisor_status_reports() {}

}  // namespace vboxmanage
