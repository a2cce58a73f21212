// Free host ports for each start of the VM: checked by binding them, taken
// ones the task chose moved to new ports, the client told the new address
// through pf_host_port and rd_host_port.
#include "hypervisor/host_ports.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "hypervisor/vbm_command.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/network_util.h"
#include "support/str_util.h"
#include "tasklog/vboxlogging.h"

namespace vboxmanage {

namespace {

// Starts of the saved VM that VirtualBox refused over a taken port, kept in
// the slot across the task's runs; at the third such start the saved state
// goes.
const char kRefusalsFile[] = "vbox_port_refusals.txt";
const int kDiscardAtStart = 3;

// The value of a `key=value` line, its quotes removed; "" when missing.
std::string info_value(const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return "";
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

int to_port(const std::string& text) {
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || v < 1 || v > 65535) return 0;
    return static_cast<int>(v);
}

int read_refusals() {
    std::string text;
    if (read_file_string(kRefusalsFile, text, 32) != 0) return 0;
    return atoi(text.c_str());
}

// No refusal counted: the file goes.
void clear_refusals() {
    if (kavri_file_exists(kRefusalsFile)) kavri_delete_file(kRefusalsFile);
}

void write_refusals(int count) {
    FILE* f = kavri_fopen(kRefusalsFile, "w");
    if (!f) return;
    fprintf(f, "%d\n", count);
    fclose(f);
}

class PortStart {
  public:
    explicit PortStart(VBOX_BASE& vm) : vm_(vm) {}
    int run();

  private:
    enum Outcome { kStart, kGiveUp, kFailed };
    // Reads the VM's ports from VirtualBox; false when it cannot.
    bool read_ports();
    std::vector<HostPort> taken() const;
    // The task chose the port itself and may choose another.
    bool chosen(const HostPort& p) const;
    bool any_chosen(const std::vector<HostPort>& ports) const;
    // Before the first start: replaces or notes the taken ports.
    Outcome prepare();
    // After VirtualBox refused a power-up over a taken port.
    Outcome after_refusal(int logged_port);
    // Moves the chosen taken ports with `modifyvm` (or, `running`,
    // `controlvm`): 0 or the failure.
    int move_chosen(const std::vector<HostPort>& taken, bool running);
    int move(const HostPort& p, bool running);
    int vbm(hc::VbmCommand command, const char* item);
    // Gives up for now, naming the port.
    Outcome give_up(int port);
    // The saved VM's own start refused: counted, and at the third start its
    // saved state goes and the VM boots from its disk on new ports.
    Outcome refused_saved_start(const std::vector<HostPort>& taken);

    VBOX_BASE& vm_;
    std::vector<HostPort> ports_;
    // Chosen ports taken before a start of the saved VM: moved once it runs.
    std::vector<HostPort> deferred_;
    int failure_ = 0;
};

bool PortStart::read_ports() {
    hc::VbmCommand show = hc::vm_command("showvminfo", vm_.vm_name);
    show.words("--machinereadable ");
    std::string output;
    int rc = vm_.vbm_popen(show, output, "read host ports", hc::kVbmMandatory);
    if (rc) return false;
    ports_ = parse_host_ports(output);
    return true;
}

bool PortStart::chosen(const HostPort& p) const {
    if (p.rule.empty()) return true;  // the remote-desktop port is always the task's
    // The web application's forward carries the port the task reports; the
    // job's own port, and every port_forward element, stay as the job has them.
    return vm_.pf_guest_port != 0 && p.guest_port == vm_.pf_guest_port &&
           p.host_port == vm_.pf_host_port && p.host_port != vm_.job_pf_host_port &&
           !p.is_remote;
}

bool PortStart::any_chosen(const std::vector<HostPort>& ports) const {
    return std::any_of(ports.begin(), ports.end(), [&](const HostPort& p) { return chosen(p); });
}

std::vector<HostPort> PortStart::taken() const {
    std::vector<HostPort> out;
    for (const HostPort& p : ports_) {
        if (!kavri_port_is_free(p.is_remote, p.host_port)) out.push_back(p);
    }
    return out;
}

int PortStart::vbm(hc::VbmCommand command, const char* item) {
    std::string output;
    return vm_.vbm_popen(command, output, item, hc::kVbmMandatory);
}

int PortStart::move(const HostPort& p, bool running) {
    int port = 0;
    int rc = kavri_get_port(p.is_remote, port);
    if (rc) return rc;
    if (p.rule.empty()) {
        vboxlog_msg("Remote desktop port %d is taken by another program: using port %d instead.",
                    p.host_port, port);
        hc::VbmCommand c = running ? hc::vm_command("controlvm", vm_.vm_name).words("vrdeport ")
                                   : hc::vm_command("modifyvm", vm_.vm_name).words("--vrdeport ");
        if ((rc = vbm(c.words(std::to_string(port)), "remote desktop port"))) return rc;
        vm_.rd_host_port = port;
        return 0;
    }
    vboxlog_msg("Host port %d (guest port %d) is taken by another program: forwarding host port %d "
                "instead.",
                p.host_port, p.guest_port, port);
    auto natpf = [&] {
        return running ? hc::vm_command("controlvm", vm_.vm_name).words("natpf1 ")
                       : hc::vm_command("modifyvm", vm_.vm_name).words("--natpf1 ");
    };
    if ((rc = vbm(natpf().words("delete ").quoted(p.rule), "delete port forwarding rule"))) {
        return rc;
    }
    char text[64];
    snprintf(text, sizeof text, ",tcp,127.0.0.1,%d,,%d", port, p.guest_port);
    if ((rc = vbm(natpf().quoted(text), "add updated port forwarding rule"))) return rc;
    vm_.pf_host_port = port;
    return 0;
}

int PortStart::move_chosen(const std::vector<HostPort>& taken, bool running) {
    for (const HostPort& p : taken) {
        if (!chosen(p)) continue;
        int rc = move(p, running);
        if (rc) return rc;
    }
    return 0;
}

PortStart::Outcome PortStart::give_up(int port) {
    char reason[128];
    if (port > 0) {
        snprintf(reason, sizeof reason, "Host port %d is taken by another program.", port);
    } else {
        snprintf(reason, sizeof reason, "A forwarded host port is taken by another program.");
    }
    vboxlog_msg("VirtualBox cannot start the VM: %s", reason);
    vm_.port_taken_reason = reason;
    return kGiveUp;
}

PortStart::Outcome PortStart::refused_saved_start(const std::vector<HostPort>& taken) {
    bool movable = any_chosen(taken);
    int starts = read_refusals() + 1;
    if (!movable || starts < kDiscardAtStart) {
        if (movable) write_refusals(starts);
        return give_up(taken.front().host_port);
    }
    vboxlog_msg("Host port %d is still taken: discarding the saved state, the VM starts from its "
                "disk.",
                taken.front().host_port);
    if ((failure_ = vm_.discard_saved_state())) return kFailed;
    clear_refusals();
    deferred_.clear();
    if ((failure_ = move_chosen(taken, false))) return kFailed;
    return kStart;
}

PortStart::Outcome PortStart::prepare() {
    if (!read_ports()) return kStart;  // VirtualBox's own start says what is wrong
    std::vector<HostPort> busy = taken();
    for (const HostPort& p : busy) {
        if (!chosen(p)) {
            vboxlog_msg("Host port %d (guest port %d) set by the job is taken by another program.",
                        p.host_port, p.guest_port);
        }
    }
    if (!vm_.saved) {
        if ((failure_ = move_chosen(busy, false))) return kFailed;
        return kStart;
    }
    // A saved VM keeps its settings until it runs.
    bool forward_taken = false;
    for (const HostPort& p : busy) {
        if (!chosen(p)) continue;
        deferred_.push_back(p);
        forward_taken = forward_taken || !p.rule.empty();
    }
    // These versions refuse the saved VM's power-up over a taken forward.
    bool refuses = vm_.is_virtualbox_version_newer(7, 0, 9999) &&
                   !vm_.is_virtualbox_version_newer(7, 1, 6);
    if (refuses && forward_taken) return refused_saved_start(busy);
    return kStart;
}

PortStart::Outcome PortStart::after_refusal(int logged_port) {
    if (!read_ports()) return give_up(logged_port);
    std::vector<HostPort> busy = taken();
    // Free again by now: one more try as it is.
    if (busy.empty()) return kStart;
    if (vm_.saved) return refused_saved_start(busy);
    if (!any_chosen(busy)) return give_up(busy.front().host_port);
    if ((failure_ = move_chosen(busy, false))) return kFailed;
    return kStart;
}

int PortStart::run() {
    vm_.port_taken_reason.clear();
    Outcome next = prepare();
    for (int attempt = 0;; ++attempt) {
        if (next == kFailed) return failure_;
        if (next == kGiveUp) return VBOX_BASE::kRunPortTaken;
        int rc = vm_.start();
        if (rc == 0) break;
        vm_.get_vm_log(vm_.vm_log, true, 8192);
        int port = refused_redirection_port(vm_.vm_log);
        if (port == 0 && !hc::contains(vm_.vm_log, "VERR_NAT_REDIR_SETUP")) return rc;
        // A port taken between the check and the start gets one more try.
        next = attempt == 0 ? after_refusal(port) : give_up(port);
    }
    clear_refusals();
    for (const HostPort& p : deferred_) {
        // The VM runs without the forward meanwhile; a failure here leaves
        // it so and is logged.
        move(p, true);
    }
    return 0;
}

}  // namespace

std::vector<HostPort> parse_host_ports(const std::string& info) {
    std::vector<HostPort> ports;
    bool vrde_on = false;
    int vrde_port = 0;
    for (const std::string& line : split(info, '\n')) {
        if (line.compare(0, 11, "Forwarding(") == 0) {
            std::vector<std::string> f = split(info_value(line), ',');
            if (f.size() != 6 || f[1] != "tcp") continue;
            HostPort p;
            p.rule = f[0];
            p.is_remote = f[2].empty() || f[2] == "0.0.0.0";
            p.host_port = to_port(f[3]);
            p.guest_port = to_port(f[5]);
            if (!p.rule.empty() && p.host_port) ports.push_back(p);
        } else if (line.compare(0, 5, "vrde=") == 0) {
            vrde_on = info_value(line) == "on";
        } else if (line.compare(0, 9, "vrdeport=") == 0) {
            vrde_port = to_port(info_value(line));
        }
    }
    if (vrde_on && vrde_port) {
        HostPort p;
        p.host_port = vrde_port;
        ports.push_back(p);
    }
    return ports;
}

int refused_redirection_port(const std::string& vm_log) {
    const std::string marker = "failed to set up redirection of ";
    size_t at = vm_log.rfind(marker);
    if (at == std::string::npos) return 0;
    return atoi(vm_log.c_str() + at + marker.size());
}

int start_on_free_ports(VBOX_BASE& vm) {
    return PortStart(vm).run();
}

}  // namespace vboxmanage
