// The VBox.log readers over any log bytes: the state follower, which reads
// whole lines only and so is fed the log in two parts, the guest entries,
// the process id, the failure tests and the log tails.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fuzz_support.h"
#include "hypervisor/vbox_vm.h"

using hc_fuzz::check;

namespace {

const char kVmName[] = "kavri_fuzz";
const char kLogDir[] = "kavri_fuzz/Logs";
const char kLog[] = "kavri_fuzz/Logs/VBox.log";

bool same(const VBOX_TIMESTAMP& a, const VBOX_TIMESTAMP& b) {
    return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
           a.fraction == b.fraction;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    mkdir(kVmName, 0700);
    mkdir(kLogDir, 0700);
    std::string log = hc_fuzz::as_text(data, size);
    // The part VirtualBox had written at the first look.
    size_t cut = log.find(hc_fuzz::kOutputSeparator);
    if (cut != std::string::npos) log.erase(cut, 1);
    std::string early = log.substr(0, cut == std::string::npos ? log.size() / 2 : cut);

    vboxmanage::VBOX_VM vm;
    vm.use_vbm_runner(hc_fuzz::vbm_runner());
    vm.vm_master_name = vm.vm_name = kVmName;
    vm.virtualbox_home_directory = hc_fuzz::sandbox() + "/" + kVmName;

    hc_fuzz::write_file(kLog, early);
    vm.read_vm_log();
    hc_fuzz::write_file(kLog, log);
    std::string state = vm.read_vm_log();
    size_t pos = static_cast<size_t>(vm.vm_log_position);
    check(vm.vm_log_position >= 0 && pos <= log.size(), "log position outside the log");
    check(pos == 0 || log[pos - 1] == '\n', "log position inside a line");
    check(log.find('\n', pos) == std::string::npos, "a whole line left unread");
    // Read at once, the log gives the state it gave in two parts.
    vboxmanage::VBOX_VM whole;
    whole.use_vbm_runner(hc_fuzz::vbm_runner());
    whole.vm_master_name = whole.vm_name = kVmName;
    check(whole.read_vm_log() == state, "the state depends on when the log was read");
    check(whole.vm_log_position == vm.vm_log_position, "the position depends on when");
    vm.poll(true);

    vm.dump_vmguestlog_entries();
    VBOX_TIMESTAMP newest = vm.last_guest_log_time;
    vm.dump_vmguestlog_entries();
    check(same(newest, vm.last_guest_log_time), "a second dump found newer entries");

    int32_t pid_before = vm.vm_pid;
    if (vm.get_vm_process_id() == 0) {
        check(vm.vm_pid > 0, "process id not positive");
    } else {
        check(vm.vm_pid == pid_before, "process id changed on failure");
    }

    for (unsigned int tail : {0u, 1u, 115u, 116u, 200u, 8192u}) {
        std::string text;
        vm.get_vm_log(text, true, tail);
        check(text.size() <= log.size(), "tail longer than the log");
    }
    vm.get_vm_log(vm.vm_log, false, 0);
    vm.is_logged_failure_vm_extensions_disabled();
    vm.is_logged_failure_vm_extensions_in_use();
    vm.is_logged_failure_vm_extensions_not_supported();
    vm.is_logged_failure_vm_powerup();
    vm.is_logged_failure_host_out_of_memory();
    vm.is_logged_failure_guest_job_out_of_memory();

    // The same bytes as the system and start-up logs.
    hc_fuzz::write_file(std::string(kVmName) + "/VBoxSVC.log", log);
    hc_fuzz::write_file(std::string(kLogDir) + "/VBoxStartup.log", log);
    std::string text;
    vm.get_system_log(text, true, 512);
    vm.get_startup_log(text, true, 512);
    // Remove vbox_trace.txt from poll(), if any, so the sandbox stays small.
    hc_fuzz::remove_path("vbox_trace.txt");
    hc_fuzz::remove_path("vbox_replay.txt");
    return 0;
}
