// Reading VirtualBox's logs: the machine state and guest lines that VBox.log
// gains while the VM runs, the known hypervisor failures in its tail, and the
// log tails that failure reports show.
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "tasklog/vboxlogging.h"
#include "hypervisor/vbox_base.h"
#include "hypervisor/vbox_log_line.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/str_util.h"

namespace {

const char kParseError[] = "Error in parsing the log file";
const char kGuestLogMarker[] = "Guest Log:";
// Shorter lines cannot hold a time stamp and a guest entry.
const size_t kMinGuestLine = 10;
// A tail at least this close to the size asked for was cut inside a line.
const unsigned int kCutLineSlack = 115;

const char kVmLogName[] = "/Logs/VBox.log";

std::string vm_log_path(const VBOX_BASE& vm) {
    return vm.vm_master_name + kVmLogName;
}

std::string startup_log_path(const VBOX_BASE& vm) {
    return vm.vm_master_name + "/Logs/VBoxStartup.log";
}

using hc::contains;
using hc::vbox_lines_contain_any;

// The line without its line ending.
std::string chomp(const char* line, size_t len) {
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
    return std::string(line, len);
}

// The guest's text from "Guest Log:" on, or "" when the line has none.
std::string guest_entry(const std::string& line) {
    if (line.size() < kMinGuestLine) return std::string();
    size_t at = line.find(kGuestLogMarker);
    if (at == std::string::npos) return std::string();
    return line.substr(at);
}

// A guest that floods its log must not fill the volunteer's disk through
// the task log: copying stops at whichever cap is reached first.
const int64_t kMaxGuestLogLines = 10000;
const int64_t kMaxGuestLogBytes = 1 << 20;

// Guest text is written as an argument, never as a format, so that its
// percent signs print as they are.
void log_guest_entry(VBOX_BASE& vm, const std::string& entry) {
    if (vm.guest_log_lines_copied >= kMaxGuestLogLines ||
        vm.guest_log_bytes_copied >= kMaxGuestLogBytes) {
        return;
    }
    vboxlog_msg("%s", entry.c_str());
    ++vm.guest_log_lines_copied;
    vm.guest_log_bytes_copied += static_cast<int64_t>(entry.size());
    if (vm.guest_log_lines_copied >= kMaxGuestLogLines ||
        vm.guest_log_bytes_copied >= kMaxGuestLogBytes) {
        vboxlog_msg(
            "NOTE: The guest has logged too much, further guest log lines are not "
            "copied to this log.");
    }
}

bool is_later(const VBOX_TIMESTAMP& a, const VBOX_TIMESTAMP& b) {
    if (a.hours != b.hours) return a.hours > b.hours;
    if (a.minutes != b.minutes) return a.minutes > b.minutes;
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.fraction > b.fraction;
}

// Shared by the four tail readers. A missing log leaves `log` as it was;
// the read itself tells (the VM's tail is taken each time VBox.log grew).
int read_log(const std::string& path, std::string& log, bool tail_only, unsigned int buffer_size) {
    std::string text;
    int rc = read_file_string(path.c_str(), text, tail_only ? buffer_size : 0, tail_only);
    if (rc == ERR_NOT_FOUND) return ERR_NOT_FOUND;
    log.swap(text);
    if (!tail_only) return 0;
    unsigned int cut_at = buffer_size > kCutLineSlack ? buffer_size - kCutLineSlack : 0;
    if (log.size() >= cut_at) {
        size_t newline = log.find('\n');
        log.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
    }
    return 0;
}

// A line of VirtualBox's own that says why it pauses the VM: kept for the
// state line that follows.
void note_pause_reason(VBOX_BASE& vm, const std::string& line) {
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

// `path` opened for reading at byte `offset`. The descriptor is placed
// there before the stream gets it: a stream asked to seek reads from the
// block boundary before the offset, bytes already consumed.
FILE* open_at(const std::string& path, int64_t offset) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* f = nullptr;
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

}  // namespace

std::string VBOX_BASE::read_vm_log() {
    std::string& state = vm_log_state;
    // Rebuilt in place: a call allocates nothing for it.
    std::string& path = vm_log_file;
    path.assign(vm_master_name).append(kVmLogName);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        vm_log_seen = hc::FileStamp();
        return kParseError;
    }
    vm_log_seen = hc::FileStamp(status);
    if (guest_lines_from < 0) guest_lines_from = static_cast<int64_t>(status.st_size);
    // Once a second, mostly with nothing new: only lines past the position
    // are read, so a log no longer than it is not opened.
    if (status.st_size <= vm_log_position) return state;

    FILE* f = open_at(path, vm_log_position);
    if (!f) return kParseError;

    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
        size_t len = static_cast<size_t>(n);
        // VirtualBox may be writing the last line right now: leave it for
        // the next call, which sees it whole.
        if (buf[len - 1] != '\n') break;
        std::string line = chomp(buf, len);

        // Only VirtualBox's own lines change the state, never the same
        // words in what the guest logged.
        std::string next;
        if (hc::vbox_state_change(line, next)) {
            for (char& c : next) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            take_pause_reason(*this, state, next);
            state.swap(next);
        } else if (hc::vbox_service_lost_line(line)) {
            vboxlog_msg("VirtualBox's service (VBoxSVC) became unavailable; the VM process ends.");
            run_state.vbox_service_lost = true;
        } else {
            note_pause_reason(*this, line);
        }
        if (vm_log_position >= guest_lines_from) {
            std::string entry = guest_entry(line);
            if (!entry.empty()) log_guest_entry(*this, entry);
        }

        vm_log_position += static_cast<int64_t>(len);
        guest_lines_from = std::max(guest_lines_from, vm_log_position);
    }
    free(buf);
    fclose(f);
    return state;
}

void VBOX_BASE::dump_vmguestlog_entries() {
    std::string path = vm_log_path(*this);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return;
    if (guest_lines_from < 0) guest_lines_from = static_cast<int64_t>(status.st_size);
    FILE* f = kavri_fopen(path.c_str(), "rb");
    if (!f) return;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    int64_t offset = 0;
    while ((n = getline(&buf, &cap, f)) > 0) {
        // A line still being written is taken once it is whole.
        if (buf[n - 1] != '\n') break;
        // Copied already, by either reader or by an earlier run.
        bool copied = offset < guest_lines_from;
        offset += n;
        if (!copied) guest_lines_from = offset;
        std::string line = chomp(buf, static_cast<size_t>(n));
        std::string entry = guest_entry(line);
        if (entry.empty()) continue;
        VBOX_TIMESTAMP stamp;
        if (sscanf(line.c_str(), "%d:%d:%d.%d", &stamp.hours, &stamp.minutes, &stamp.seconds,
                   &stamp.fraction) != 4) {
            continue;
        }
        if (!is_later(stamp, last_guest_log_time)) continue;
        last_guest_log_time = stamp;
        if (!copied) log_guest_entry(*this, entry);
    }
    free(buf);
    fclose(f);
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
    if (vm_log_tail_taken == vm_log_tail_searched) return guest_out_of_memory_logged;
    vm_log_tail_searched = vm_log_tail_taken;
    guest_out_of_memory_logged = contains(vm_log, "EXIT_OUT_OF_MEMORY");
    return guest_out_of_memory_logged;
}

int VBOX_BASE::get_system_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    read_log(virtualbox_home_directory + "/VBoxSVC.log", log, tail_only, buffer_size);
    return 0;
}

int VBOX_BASE::get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    read_log(vm_log_path(*this), log, tail_only, buffer_size);
    return 0;
}

int VBOX_BASE::get_trace_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    return read_log("vbox_trace.txt", log, tail_only, buffer_size);
}

int VBOX_BASE::get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size) {
    read_log(startup_log_path(*this), log, tail_only, buffer_size);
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
