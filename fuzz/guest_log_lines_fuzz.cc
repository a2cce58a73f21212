// What the guest logs never speaks for VirtualBox: a VBox.log with guest
// log lines of any bytes put between VirtualBox's lines gives the machine
// state, the process id and the hypervisor's failures that the log gives
// without them. The input is VirtualBox's log, then (after each byte 0x1e)
// one text the guest logs: its first byte picks where it goes, before one
// of VirtualBox's time-stamped lines or at the end, and the rest is what the
// guest wrote, one VBox.log line per line feed, as VirtualBox splits it.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hypervisor/vbox_log_line.h"
#include "hypervisor/vbox_vm.h"

using hc_fuzz::check;

namespace {

const char kVmName[] = "kavri_fuzz";
const char kLog[] = "kavri_fuzz/Logs/VBox.log";
const char kGuestPrefix[] = "00:00:09.000000 VMMDev: Guest Log: ";
// Guest lines added at most, so that the header the process id is read from
// stays within what the reader looks at.
const size_t kMaxGuestLines = 200;

struct Reading {
    std::string state;
    int pid_rc = 0;
    int32_t pid = 0;
    bool failures[5] = {};
};

// What a fresh controller's readers make of `log`.
Reading read_all(const std::string& log) {
    hc_fuzz::write_file(kLog, log);
    vboxmanage::VBOX_VM vm;
    vm.use_vbm_runner(hc_fuzz::vbm_runner());
    vm.vm_master_name = vm.vm_name = kVmName;
    Reading r;
    r.state = vm.read_vm_log();
    r.pid_rc = vm.get_vm_process_id();
    r.pid = vm.vm_pid;
    vm.vm_log = log;
    bool failures[] = {
        vm.is_logged_failure_vm_extensions_disabled(),
        vm.is_logged_failure_vm_extensions_in_use(),
        vm.is_logged_failure_vm_extensions_not_supported(),
        vm.is_logged_failure_vm_powerup(),
        vm.is_logged_failure_host_out_of_memory(),
    };
    for (size_t i = 0; i < 5; ++i) r.failures[i] = failures[i];
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hc_fuzz::begin_input();
    mkdir(kVmName, 0700);
    mkdir("kavri_fuzz/Logs", 0700);
    std::vector<std::string> pieces =
        hc_fuzz::split(hc_fuzz::as_text(data, size), hc_fuzz::kOutputSeparator);
    const std::string& log = pieces[0];

    // Where guest lines may go: before a line that VirtualBox time-stamped
    // (never between a line and the unstamped lines that continue it), or
    // after the last whole line.
    std::vector<size_t> places;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (hc::log_line_writer(line) != hc::LogLineWriter::kNone) places.push_back(at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (log.empty() || log.back() == '\n') places.push_back(log.size());
    if (places.empty()) return 0;

    // The guest's lines, by the place they go to.
    std::vector<std::string> inserted(places.size());
    size_t lines = 0;
    for (size_t p = 1; p < pieces.size() && lines < kMaxGuestLines; ++p) {
        const std::string& piece = pieces[p];
        size_t place = piece.empty() ? 0 : static_cast<unsigned char>(piece[0]) % places.size();
        for (const std::string& text :
             hc_fuzz::split(piece.empty() ? piece : piece.substr(1), '\n')) {
            std::string line = kGuestPrefix + text;
            check(hc::log_line_writer(line) == hc::LogLineWriter::kGuest,
                  "a guest line passes for VirtualBox's");
            inserted[place] += line + "\n";
            if (++lines >= kMaxGuestLines) break;
        }
    }
    std::string with_guest;
    size_t from = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        with_guest += log.substr(from, places[i] - from) + inserted[i];
        from = places[i];
    }
    with_guest += log.substr(from);

    Reading before = read_all(log);
    Reading after = read_all(with_guest);
    check(before.state == after.state, "a guest line changed the machine state");
    // The process id is looked for in the first 64 KiB only.
    if (with_guest.size() <= 64 * 1024) {
        check(before.pid_rc == after.pid_rc && before.pid == after.pid,
              "a guest line changed the process id");
    }
    for (size_t i = 0; i < 5; ++i) {
        check(before.failures[i] == after.failures[i], "a guest line changed a failure test");
    }
    return 0;
}
