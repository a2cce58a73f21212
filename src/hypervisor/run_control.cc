// Starting, stopping, pausing and polling the VM; discarding a saved state
// it cannot load; its process, exit status, CPU time and scheduling priority.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <string_view>

#include "tasklog/vboxlogging.h"
#include "hypervisor/saved_state_error.h"
#include "hypervisor/vbm_status.h"
#include "hypervisor/vbox_log_line.h"
#include "hypervisor/vbox_vm.h"
#include "hypervisor/vm_wait.h"
#include "initdata/app_init_data.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/procinfo.h"
#include "support/str_util.h"
#include "support/time_util.h"

namespace {

const char kProcessIdMarker[] = "Process ID: ";
// VirtualBox writes the header in its first kilobytes; no more is read.
const size_t kMaxHeader = 64 * 1024;
// Rounds of one second in which the VM's process id must appear in its log.
const int kStartRounds = 46;
// How long a killed VM process may take to disappear.
const double kKillWait = 5;
// How often a killed VM process is looked for until it has ended.
const double kExitCheckPeriod = 0.1;
const int kLoweredNice = 10;
const int kNormalNice = 0;

// What a state name means for the state flags. Names come lower-cased
// from VBox.log for poll and as VBoxManage prints them for poll2.
struct VM_STATE {
    const char* name;
    bool log_only;  // poll knows it; for poll2 it is just another name
    bool online;
    bool suspended;
    bool saving;
    bool restoring;
    bool crashed;
    bool saved;
    // VirtualBox is at an operation that must run to its end; or the state
    // changes by itself (busy ones, starting, stopping).
    bool busy;
    bool settling;
};

// clang-format off
const VM_STATE vm_state_table[] = {
    // name                      log    on     susp   save   rest   crash  saved  busy   settl
    {"running",                  false, true,  false, false, false, false, false, false, false},
    {"paused",                   false, true,  true,  false, false, false, false, false, false},
    {"starting",                 false, true,  false, false, false, false, false, false, true},
    {"stopping",                 false, true,  false, false, false, false, false, false, true},
    {"saving",                   false, true,  false, true,  false, false, false, true,  true},
    {"restoring",                false, true,  false, false, true,  false, false, true,  true},
    {"livesnapshotting",         false, true,  false, false, false, false, false, true,  true},
    {"deletingsnapshotonline",   true,  true,  false, false, false, false, false, true,  true},
    {"deletingsnapshotlive",     false, true,  false, false, false, false, false, true,  true},
    {"deletingsnapshotpaused",   true,  true,  false, false, false, false, false, true,  true},
    {"deletingsnapshotlivepaused", false, true, false, false, false, false, false, true, true},
    {"aborted",                  false, false, false, false, false, true,  false, false, false},
    {"gurumeditation",           false, false, false, false, false, true,  false, false, false},
    // The guru-meditation state under the name VirtualBox 7.2 logs for it.
    {"stuck",                    false, false, false, false, false, true,  false, false, false},
    {"saved",                    false, false, false, false, false, false, true,  false, false},
    // Snapshot work on a VM that does not run, which VBoxManage alone
    // reports: not online, yet not to be touched until it is done.
    {"snapshotting",             false, false, false, false, false, false, false, true,  true},
    {"restoringsnapshot",        false, false, false, false, false, false, false, true,  true},
    {"deletingsnapshot",         false, false, false, false, false, false, false, true,  true},
    {"settingup",                false, false, false, false, false, false, false, true,  true},
};
// clang-format on

// Every other name: powered off, or not known.
const VM_STATE kOtherState = {"", false, false, false, false, false, false, false, false, false};

const VM_STATE& find_state(const std::string& name, bool from_log) {
    for (const VM_STATE& row : vm_state_table) {
        if (row.log_only && !from_log) continue;
        if (name == row.name) return row;
    }
    return kOtherState;
}

// Sets the flags for state `s` and logs what changed since `old`.
void record_state(VBOX_BASE& vm, const std::string& s, bool from_log, bool log_state,
                  std::string& old) {
    const VM_STATE& row = find_state(s, from_log);
    vm.online = row.online;
    vm.suspended = row.suspended;
    vm.saving = row.saving;
    vm.restoring = row.restoring;
    vm.crashed = row.crashed;
    vm.run_state.saved = row.saved;
    vm.run_state.busy = row.busy;
    vm.run_state.settling = row.settling;
    vm.run_state.vm_state = s;
    if (!log_state) return;
    if (!row.online && !row.crashed) {
        vboxlog_msg("VM is no longer is a running state. It is in '%s'.", s.c_str());
    }
    if (s != old) {
        vboxlog_msg("VM state change detected. (old = '%s', new = '%s')", old.c_str(), s.c_str());
        old = s;
    }
}

// True, after a line in the task log, when the VM's process is known and
// has gone.
bool vm_process_gone(const VBOX_BASE& vm) {
    if (!vm.vm_pid_valid || vm.vm_pid == 0 || vm.vm_process_running()) return false;
    vboxlog_msg("Status Report: virtualbox/vboxheadless is no longer running.");
    return true;
}

// The value of the VMState line of showvminfo's machine-readable output.
bool machine_state(const std::string& output, std::string& state) {
    const std::string key = "VMState=\"";
    // Only at the start of a line: a description or name printed earlier
    // may hold the same text.
    size_t at = output.compare(0, key.size(), key) == 0 ? 0 : output.find("\n" + key);
    if (at == std::string::npos) return false;
    if (output[at] == '\n') ++at;
    size_t begin = at + key.size();
    size_t end = output.find('"', begin);
    state = output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return true;
}

// A limit of the controller in the runner's whole seconds; a fraction is
// rounded up, never down to 0, which would mean no limit at all.
unsigned int call_limit(double seconds) {
    return seconds > 0 ? static_cast<unsigned int>(ceil(seconds)) : 0;
}

hc::VbmCommand controlvm(const std::string& vm_name, const char* action) {
    hc::VbmCommand command = hc::vm_command("controlvm", vm_name);
    command.words(action);
    return command;
}

// A crashed VM whose process lives on (guru meditation) is not online, yet
// its session keeps it from being removed until it is powered off or killed.
bool frozen(const VBOX_BASE& vm) {
    return vm.crashed && vm.vm_process_running();
}

// VirtualBox refused to power off the VM: it is starting, stopping or busy
// and gets to a settled state by itself. Its state is read from VirtualBox,
// as the log names none before the power-up. False when it has not settled
// within the wait.
bool settles_for_power_off(vboxmanage::VBOX_VM& vm) {
    vm.poll2(false);
    vboxlog_msg("VM is '%s': VirtualBox cannot power it off yet, waiting for it to settle.",
                vm.run_state.vm_state.c_str());
    return wait_for_vm(
        vm, vm.settings.limits.offline_wait, [&] { vm.poll2(false); },
        [&] { return !vm.run_state.settling; });
}

// Asks the VM to go offline with `action` and waits for it. A request that
// ran out of time is not a failed one: VirtualBox may still be saving the
// VM's memory. While VirtualBox reports a long operation (a save, a
// snapshot) the wait goes on. A state that says offline is not enough while
// the VM process this task started lives on: it holds the VM's session and
// would outlive the task, so it is waited for too. With `power_off`, such a
// process is reason enough to ask, whatever the state says: a VM frozen by a
// guru meditation, or one that has not logged its power-up yet. A power-off
// that VirtualBox refuses for the VM's state (it is still starting) is asked
// again once the VM has settled. A VM (or its process) still there after the
// wait, or after a refused request, is killed, unless VirtualBox is still
// busy with it: killing it then would destroy the state it is writing.
int take_offline(vboxmanage::VBOX_VM& vm, const char* action, const char* item,
                 const char* not_done, bool power_off) {
    auto still_up = [&] { return vm.online || (power_off && vm.vm_process_running()); };
    auto gone = [&] { return !still_up() && !vm.vm_process_running(); };
    if (gone() && !vm.run_state.busy) return 0;
    auto ask = [&] {
        hc::VbmCommand command = controlvm(vm.vm_name, action);
        std::string output;
        return vm.vbm_popen(command, output, item,
                            hc::kVbmLoggedOnce.with_timeout(call_limit(vm.settings.limits.stop_call)));
    };
    bool asked = true;
    if (still_up()) {
        int rc = ask();
        if (power_off && rc == VBM_INVALID_VM_STATE) {
            // Settled and online, it is asked again; settled offline, it
            // went by itself and its process is waited for.
            bool settled = settles_for_power_off(vm);
            if (settled && vm.online) rc = ask();
            if (settled && !vm.online) rc = 0;
        }
        // A VM already offline refuses the power-off: only its process is
        // left to wait for.
        asked = rc == 0 || rc == ERR_TIMEOUT || (power_off && !vm.online);
    }
    if (wait_for_vm(
            vm, asked || vm.run_state.busy ? vm.settings.limits.offline_wait : 0,
            [&] {
                // Once offline, only the process is waited for.
                if (vm.online || vm.run_state.busy) vm.poll(false);
            },
            [&] { return gone() && !vm.run_state.busy; })) {
        vboxlog_msg("Successfully stopped VM.");
        return 0;
    }
    if (vm.run_state.busy) {
        vboxlog_msg("VM is still '%s': it is left to VirtualBox to finish.",
                    vm.run_state.vm_state.c_str());
        return ERR_TIMEOUT;
    }
    if (still_up()) {
        vboxlog_msg("%s", not_done);
    } else {
        vboxlog_msg("VM process (PID = '%d') did not exit after the VM stopped.", vm.vm_pid);
    }
    int kill_rc = kill_program(vm.vm_pid);
    if (kill_rc) {
        vboxlog_msg("VM was NOT successfully terminated.");
        return kill_rc;
    }
    // Gone once the kill took effect: until then it still holds the session.
    double deadline = dtime() + kKillWait;
    while (vm.vm_process_running() && dtime() <= deadline) kavri_sleep(kExitCheckPeriod);
    vboxlog_msg("VM was successfully terminated.");
    return 0;
}

void set_vm_nice(int pid, int nice) {
    if (pid <= 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);
}

}  // namespace

namespace vboxmanage {

int VBOX_VM::poll(bool log_state) {
    bool process_gone = vm_process_gone(*this);
    hc::VmLogResult read = read_vm_log_lines();
    // The failure tests look at the running VM's log, so keep its tail
    // fresh; it is taken again only when the log changed.
    log_reader.take_tail(vm_master_name);
    if (read != hc::VmLogResult::kRead) {
        vboxlog_msg("%s", hc::kVmLogUnreadableText);
        return ERR_EXEC;
    }
    std::string s = log_reader.vm_log_state;
    // A VM process that died (killed, or crashed hard) logs no last state:
    // its log still says it runs.
    if (process_gone && find_state(s, true).online) s = "aborted";
    record_state(*this, s, true, log_state, run_state.log_poll_state_logged);
    return 0;
}

int VBOX_VM::poll2(bool log_state) {
    vm_process_gone(*this);
    int rc = ERR_EXEC;
    hc::VbmCommand command("showvminfo ");
    command.quoted(vm_name).words("--machinereadable ");
    std::string output;
    std::string s;
    if (vbm_popen(command, output, "VM state", hc::kVbmQuietPoll) == 0 && output.size() >= 9 &&
        machine_state(output, s)) {
        record_state(*this, s, false, log_state, run_state.vbm_poll_state_logged);
        rc = 0;
    }
    log_reader.read_tail_now(vm_master_name);
    dump_vmguestlog_entries();
    return rc;
}

int VBOX_VM::start() {
    const APP_INIT_DATA& aid = client_init_data();
    log_reader.restart();
    vm_pause_reason = hc::VmPauseReason();
    pending_pause_reason = hc::VmPauseReason();
    vboxlog_msg("Starting VM using VBoxManage interface. (%s, slot#%d)", vm_name.c_str(), aid.slot);

    // A VM with remote desktop on fails to power up once VirtualBox's pack
    // no longer carries the server, as after an update since it was made.
    if (rd_host_port != 0 && !is_extpack_installed()) {
        hc::VbmCommand off = hc::vm_command("modifyvm", vm_name);
        off.words("--vrde off ");
        std::string ignored;
        if (vbm_popen(off, ignored, "remote desktop", hc::kVbmMandatory) == 0) {
            rd_host_port = 0;
        }
    }

    hc::VbmCommand command("startvm ");
    command.quoted_end(vm_name);
    if (headless) command.words(" --type headless");
    std::string output;
    auto startvm = [&] {
        // Starting from a saved state loads the VM's whole memory first. A
        // start that ran out of time may still be under way: its process
        // is looked for all the same.
        double limit = run_state.saved ? settings.limits.resume_call : settings.limits.start_call;
        return vbm_popen(command, output, "start VM",
                         hc::kVbmLoggedOnce.with_timeout(call_limit(limit)));
    };
    int rc = startvm();
    // A saved state this VirtualBox cannot load fails every start: without
    // it the VM boots from its disk, which is tried once.
    if (rc && rc != ERR_TIMEOUT && discard_unloadable_state(output)) rc = startvm();
    if (rc && rc != ERR_TIMEOUT) {
        vboxlog_msg("VM failed to start.");
        return rc;
    }

    // Only the process id of this start will do.
    vm_pid = 0;
    for (int round = 0; round < kStartRounds; ++round) {
        kavri_sleep(1.0);
        get_vm_process_id();
        if (vm_pid != 0) {
            vboxlog_msg("Successfully started VM. (PID = '%d')", vm_pid);
            vm_pid_valid = true;
            return 0;
        }
    }
    vboxlog_msg("VM failed to start.");
    return ERR_TIMEOUT;
}

bool VBOX_VM::discard_unloadable_state(const std::string& output) {
    std::string words;
    if (!hc::unloadable_saved_state(output, words)) return false;
    vboxlog_msg("VirtualBox cannot load the VM's saved state: %s", words.c_str());
    // An update of VirtualBox without its extension pack is a known cause,
    // which the task log names.
    read_extpack();
    if (discard_saved_state()) {
        vboxlog_msg("Could not discard the saved state.");
        return false;
    }
    vboxlog_msg("Discarded the saved state: the VM boots from its disk.");
    run_state.saved = false;
    return true;
}

int VBOX_VM::stop() {
    vboxlog_msg("Stopping VM.");
    // A VM frozen by a guru meditation cannot save its state; powering it
    // off keeps it from staying behind after the task has gone.
    if (frozen(*this)) return poweroff();
    return take_offline(*this, "savestate", "stop VM", "VM did not stop when requested.", false);
}

int VBOX_VM::poweroff() {
    vboxlog_msg("Powering off VM.");
    return take_offline(*this, "poweroff", "poweroff VM", "VM did not power off when requested.",
                        true);
}

int VBOX_VM::pause() {
    // Normal priority while paused; resume() lowers it again.
    reset_vm_process_priority();
    hc::VbmCommand command = controlvm(vm_name, "pause");
    std::string output;
    int rc = vbm_popen(command, output, "pause VM", hc::kVbmMandatory);
    if (rc == 0) suspended = true;
    return rc;
}

int VBOX_VM::resume() {
    lower_vm_process_priority();
    hc::VbmCommand command = controlvm(vm_name, "resume");
    std::string output;
    int rc = vbm_popen(command, output, "resume VM", hc::kVbmMandatory);
    if (rc == 0) suspended = false;
    return rc;
}

int VBOX_VM::get_vm_process_id() {
    // The id is VirtualBox's header line, written before the VM powers on:
    // after that the guest runs and may log a line of its own that looks
    // the same. A line still being written is read whole on the next call.
    struct HeaderLines : hc::VmLogLines {
        std::string text;
        bool line(std::string_view line, int64_t end) override {
            // The header ends where VirtualBox logs the first machine state.
            std::string state;
            if (hc::vbox_state_change(line, state)) return false;
            std::string_view rest;
            if (hc::vbox_message(line, kProcessIdMarker, false, &rest)) {
                text = std::string(rest);
                strip_whitespace(text);
                return false;
            }
            return end < static_cast<int64_t>(kMaxHeader);
        }
    } header;
    if (hc::VmLogReader::read_lines(vm_master_name + "/Logs/VBox.log", 0, header) ==
        hc::VmLogResult::kMissing) {
        return ERR_NOT_FOUND;
    }
    const std::string& text = header.text;

    // Anything but a real process id is no id: a cut or negative number
    // would name another process, or every process, to kill().
    char* end = nullptr;
    long long pid = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || pid <= 0 || pid > INT32_MAX) return ERR_NOT_FOUND;
    vm_pid = static_cast<int32_t>(pid);
    return 0;
}

int VBOX_VM::get_vm_exit_code(unsigned long& exit_code) {
    exit_code = 0;
    // waitpid on 0 or -1 would reap some other child of the task.
    if (vm_pid <= 0) return 0;
    int status = 0;
    if (waitpid(vm_pid, &status, WNOHANG) > 0) {
        exit_code = static_cast<unsigned long>(static_cast<long>(status));
    }
    return 0;
}

double VBOX_VM::get_vm_cpu_time() {
    if (vm_pid > 0) {
        double t = process_tree_cpu_time(vm_pid);
        if (t > current_cpu_time) current_cpu_time = t;
    }
    return current_cpu_time;
}

void VBOX_VM::lower_vm_process_priority() {
    set_vm_nice(vm_pid, kLoweredNice);
}

void VBOX_VM::reset_vm_process_priority() {
    set_vm_nice(vm_pid, kNormalNice);
}

}  // namespace vboxmanage

int VBOX_BASE::discard_saved_state() {
    hc::VbmCommand command = hc::vm_command("discardstate", vm_name);
    std::string output;
    // Only the transient failures are worth another try: a refused discard
    // stays refused.
    int rc = vbm_popen(command, output, "discard saved state", hc::kVbmLoggedOnce);
    if (rc == 0) run_state.saved = false;
    return rc;
}
