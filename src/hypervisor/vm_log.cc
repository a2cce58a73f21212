// The controller's side of VirtualBox's logs: what VBox.log's new lines say
// of the machine state (its reader is vm_log_reader.h), the known
// hypervisor failures in its tail, and the log tails that failure reports
// show.
#include <ctype.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>

#include "tasklog/vboxlogging.h"
#include "hypervisor/vbox_base.h"
#include "hypervisor/vbox_log_line.h"
#include "hypervisor/vm_log_reader.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/str_util.h"

namespace {

std::string startup_log_path(const VBOX_BASE& vm) {
    return vm.vm_master_name + "/Logs/VBoxStartup.log";
}

using hc::contains;
using hc::vbox_lines_contain_any;

// A line of VirtualBox's own that says why it pauses the VM: kept for the
// state line that follows.
void note_pause_reason(VBOX_BASE& vm, std::string_view line) {
    std::string_view own;
    if (!hc::vbox_own_text(line, own)) return;
    hc::VmPauseReason reason;
    if (hc::vbox_pause_reason(own, reason)) vm.pending_pause_reason = std::move(reason);
}

// A state line from `from` to `to`: a 'Paused' takes the reason VirtualBox
// gave just before it (none for a pause someone asked for); a paused VM's
// snapshot ends in 'Paused' again and keeps the reason it had; any other
// state ends the pause.
void take_pause_reason(VBOX_BASE& vm, const std::string& from, const std::string& to) {
    auto snapshot = [](const std::string& s) {
        return s.compare(0, 12, "livesnapshot") == 0 || s.compare(0, 16, "deletingsnapshot") == 0;
    };
    hc::VmPauseReason reason = std::move(vm.pending_pause_reason);
    vm.pending_pause_reason = hc::VmPauseReason();
    if (to == "paused") {
        if (reason.cause == hc::PauseCause::kNone && (snapshot(from) || from == "paused")) return;
        vm.vm_pause_reason = std::move(reason);
        ++vm.vm_pauses_read;
    } else if (!snapshot(to)) {
        vm.vm_pause_reason = hc::VmPauseReason();
    }
}

// What VBox.log's new lines tell the controller. Only VirtualBox's own
// lines change the state, never the same words in what the guest logged.
class StateLines : public hc::VmLogLines {
  public:
    explicit StateLines(VBOX_BASE& vm) : vm_(vm) {}

    bool line(std::string_view text, int64_t) override {
        std::string& state = vm_.log_reader.vm_log_state;
        if (hc::vbox_state_change(text, next_)) {
            for (char& c : next_) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            take_pause_reason(vm_, state, next_);
            state.swap(next_);
        } else if (hc::vbox_service_lost_line(text)) {
            vboxlog_msg("VirtualBox's service (VBoxSVC) became unavailable; the VM process ends.");
            vm_.run_state.vbox_service_lost = true;
        } else {
            note_pause_reason(vm_, text);
        }
        return true;
    }

  private:
    VBOX_BASE& vm_;
    std::string next_;
};

}  // namespace

hc::VmLogResult VBOX_BASE::read_vm_log_lines() {
    StateLines lines(*this);
    return log_reader.read_new_lines(vm_master_name, lines);
}

std::string VBOX_BASE::read_vm_log() {
    if (read_vm_log_lines() != hc::VmLogResult::kRead) return hc::kVmLogUnreadableText;
    return log_reader.vm_log_state;
}

void VBOX_BASE::dump_vmguestlog_entries() {
    log_reader.copy_guest_entries(vm_master_name);
}

bool VBOX_BASE::is_vm_machine_configuration_available() {
    std::string slot;
    get_slot_directory(slot);
    std::string path = slot + "/" + vm_master_name + "/" + vm_master_name + ".vbox";
    return kavri_file_exists(path.c_str());
}

// The hypervisor's failures are told by VirtualBox's own lines only: a guest
// that logs their names must not end or postpone the job.
bool VBOX_BASE::is_logged_failure_vm_extensions_disabled() {
    return vbox_lines_contain_any(
        vm_log,
        {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED", "VERR_VMX_MSR_VMXON_DISABLED",
         "VERR_VMX_MSR_SMX_VMXON_DISABLED", "VERR_VMX_MSR_VMX_DISABLED",
         "VERR_VMX_MSR_ALL_VMX_DISABLED", "VERR_VMX_MSR_LOCKING_FAILED", "VERR_NEM_INIT_FAILED"});
}

bool VBOX_BASE::is_logged_failure_vm_extensions_in_use() {
    return vbox_lines_contain_any(vm_log, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"});
}

bool VBOX_BASE::is_logged_failure_vm_extensions_not_supported() {
    return vbox_lines_contain_any(vm_log,
                                  {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM", "NEM: Not available:"});
}

bool VBOX_BASE::is_logged_failure_vm_powerup() {
    return vbox_lines_contain_any(vm_log,
                                  {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))"});
}

bool VBOX_BASE::is_logged_failure_host_out_of_memory() {
    return vbox_lines_contain_any(vm_log, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY"});
}

// What the guest itself reports, so its own lines count.
bool VBOX_BASE::is_logged_failure_guest_job_out_of_memory() {
    // A tail of no known stamp (set by other code than poll) is always searched.
    hc::VmLogReader& r = log_reader;
    if (r.vm_log_tail_taken == r.vm_log_tail_searched) return r.guest_out_of_memory_logged;
    r.vm_log_tail_searched = r.vm_log_tail_taken;
    r.guest_out_of_memory_logged = contains(vm_log, "EXIT_OUT_OF_MEMORY");
    return r.guest_out_of_memory_logged;
}

int VBOX_BASE::get_system_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    hc::read_log_tail(virtualbox_home_directory + "/VBoxSVC.log", log, tail_only, buffer_size);
    return 0;
}

int VBOX_BASE::get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    hc::read_log_tail(vm_master_name + "/Logs/VBox.log", log, tail_only, buffer_size);
    return 0;
}

int VBOX_BASE::get_trace_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    return hc::read_log_tail("vbox_trace.txt", log, tail_only, buffer_size);
}

int VBOX_BASE::get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    hc::read_log_tail(startup_log_path(*this), log, tail_only, buffer_size);
    return 0;
}

void VBOX_BASE::sanitize_format(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    text.swap(out);
}
