// Free host ports for each start of the VM: checked by binding them, taken
// ones the task chose moved to new ports, the client told the new address
// through pf_host_port and rd_host_port (and none the VM runs without).
#include "hypervisor/host_ports.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "hypervisor/vbm_command.h"
#include "hypervisor/vbox_log_line.h"
#include "hypervisor/vm_limits.h"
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

// "Host port 2222 (guest port 22)" or "Remote desktop port 5901".
std::string port_name(const HostPort& p) {
    char text[64];
    if (p.rule.empty()) {
        snprintf(text, sizeof text, "Remote desktop port %d", p.host_port);
    } else {
        snprintf(text, sizeof text, "Host port %d (guest port %d)", p.host_port, p.guest_port);
    }
    return text;
}

class PortStart {
  public:
    explicit PortStart(VBOX_BASE& vm) : vm_(vm) {}
    int run();

  private:
    enum Outcome { kStart, kGiveUp, kFailed };
    // A chosen taken port of a saved VM and the free one it moves to once
    // the VM runs.
    struct Deferred {
        HostPort port;
        int new_port;
    };
    // Reads the VM's ports from VirtualBox; false when it cannot.
    bool read_ports();
    std::vector<HostPort> taken() const;
    // The task chose the port itself and may choose another.
    bool chosen(const HostPort& p) const;
    bool any_chosen(const std::vector<HostPort>& ports) const;
    // The taken ports the task may not move: the VM runs without them.
    void note_unmovable(const std::vector<HostPort>& taken, bool log);
    // Before the first start: replaces or notes the taken ports.
    Outcome prepare();
    // After VirtualBox refused a power-up over a taken port.
    Outcome after_refusal(int logged_port);
    // A free port to move `p` to: none of the VM's, none picked before.
    bool pick(const HostPort& p, int& port);
    // Moves the chosen taken ports to free ones with `modifyvm`.
    Outcome move_chosen(const std::vector<HostPort>& taken);
    // Moves `p` to `port` with `modifyvm` (or, `running`, `controlvm`): 0 or
    // the failure.
    int move(const HostPort& p, bool running, int port);
    int vbm(hc::VbmCommand command, const char* item);
    // Gives up for now with `reason`.
    Outcome give_up(const std::string& reason);
    // VirtualBox refuses to start the VM over `p`.
    Outcome refused(const HostPort& p);
    // The same over the port VBox.log named (0: none).
    Outcome refused_port(int port);
    // No free port to move the taken `p` to.
    Outcome no_free_port(const HostPort& p);
    // The saved VM's own start refused: counted, and at the third start its
    // saved state goes and the VM boots from its disk on new ports.
    Outcome refused_saved_start(const std::vector<HostPort>& taken);
    // Moves the running VM's chosen ports that VBox.log says it could not
    // bind (taken between the check and the start).
    void move_unbound_once_running();
    // Sets the controller's flags for the ports the running VM lacks.
    void mark_lost() const;

    VBOX_BASE& vm_;
    std::vector<HostPort> ports_;
    // The VM, as last read, has no forward for pf_host_port.
    bool web_rule_missing_ = false;
    // Chosen ports taken before a start of the saved VM: moved once it runs.
    std::vector<Deferred> deferred_;
    // Taken ports the VM starts without.
    std::vector<HostPort> unheld_;
    std::vector<int> picked_;
    int failure_ = 0;
};

bool PortStart::read_ports() {
    hc::VbmCommand show = hc::vm_command("showvminfo", vm_.vm_name);
    show.words("--machinereadable ");
    std::string output;
    int rc = vm_.vbm_popen(show, output, "read host ports", hc::kVbmMandatory);
    if (rc) return false;
    ports_ = parse_host_ports(output);
    // A forward an earlier move took away and could not put back.
    web_rule_missing_ = vm_.pf_guest_port != 0 && vm_.pf_host_port != 0 &&
                        std::none_of(ports_.begin(), ports_.end(), [&](const HostPort& p) {
                            return !p.rule.empty() && p.host_port == vm_.pf_host_port;
                        });
    return true;
}

bool PortStart::chosen(const HostPort& p) const {
    if (p.rule.empty()) return true;  // the remote-desktop port is always the task's
    // The web application's forward carries the port the task reports; the
    // job's own port, and every port_forward element, stay as the job has them.
    return vm_.pf_guest_port != 0 && p.guest_port == vm_.pf_guest_port &&
           p.host_port == vm_.pf_host_port && p.host_port != vm_.settings.job_pf_host_port &&
           !p.is_remote;
}

bool PortStart::any_chosen(const std::vector<HostPort>& ports) const {
    return std::any_of(ports.begin(), ports.end(), [&](const HostPort& p) { return chosen(p); });
}

std::vector<HostPort> PortStart::taken() const {
    std::vector<HostPort> out;
    for (HostPort p : ports_) {
        p.bind_error = kavri_port_bind_error(p.is_remote, p.host_port);
        if (p.bind_error) out.push_back(p);
    }
    return out;
}

void PortStart::note_unmovable(const std::vector<HostPort>& taken, bool log) {
    unheld_.clear();
    for (const HostPort& p : taken) {
        if (chosen(p)) continue;
        unheld_.push_back(p);
        if (log) {
            vboxlog_msg("%s set by the job %s.", port_name(p).c_str(),
                        bind_failure_cause(p.bind_error).c_str());
        }
    }
}

int PortStart::vbm(hc::VbmCommand command, const char* item) {
    std::string output;
    return vm_.vbm_popen(command, output, item, hc::kVbmMandatory);
}

int PortStart::move(const HostPort& p, bool running, int port) {
    int rc = 0;
    std::string cause = bind_failure_cause(p.bind_error);
    if (p.rule.empty()) {
        vboxlog_msg("Remote desktop port %d %s: using port %d instead.", p.host_port,
                    cause.c_str(), port);
        hc::VbmCommand c = running ? hc::vm_command("controlvm", vm_.vm_name).words("vrdeport ")
                                   : hc::vm_command("modifyvm", vm_.vm_name).words("--vrdeport ");
        if ((rc = vbm(c.words(std::to_string(port)), "remote desktop port"))) return rc;
        vm_.rd_host_port = port;
        return 0;
    }
    vboxlog_msg("Host port %d (guest port %d) %s: forwarding host port %d instead.", p.host_port,
                p.guest_port, cause.c_str(), port);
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

bool PortStart::pick(const HostPort& p, int& port) {
    auto used = [&](int candidate) {
        return std::find(picked_.begin(), picked_.end(), candidate) != picked_.end() ||
               std::any_of(ports_.begin(), ports_.end(),
                           [&](const HostPort& q) { return q.host_port == candidate; });
    };
    // The system may hand out a port again once its socket is closed.
    for (int tries = 0; tries < 3; ++tries) {
        if (kavri_get_port(p.is_remote, port)) return false;
        if (!used(port)) {
            picked_.push_back(port);
            return true;
        }
    }
    return false;
}

PortStart::Outcome PortStart::move_chosen(const std::vector<HostPort>& taken) {
    for (const HostPort& p : taken) {
        if (!chosen(p)) continue;
        int port = 0;
        if (!pick(p, port)) return no_free_port(p);
        if ((failure_ = move(p, false, port))) return kFailed;
    }
    return kStart;
}

PortStart::Outcome PortStart::give_up(const std::string& reason) {
    vboxlog_msg("VirtualBox cannot start the VM: %s", reason.c_str());
    vm_.run_state.port_taken_reason = reason;
    return kGiveUp;
}

PortStart::Outcome PortStart::refused(const HostPort& p) {
    char reason[192];
    snprintf(reason, sizeof reason, "Host port %d %s.", p.host_port,
             bind_failure_cause(p.bind_error).c_str());
    return give_up(reason);
}

PortStart::Outcome PortStart::refused_port(int port) {
    if (port <= 0) return give_up("A forwarded host port is taken by another program.");
    HostPort p;
    p.host_port = port;
    p.bind_error = kavri_port_bind_error(false, port);
    return refused(p);
}

PortStart::Outcome PortStart::no_free_port(const HostPort& p) {
    return give_up(port_name(p) + " " + bind_failure_cause(p.bind_error) +
                   ", and no other port is free.");
}

PortStart::Outcome PortStart::refused_saved_start(const std::vector<HostPort>& taken) {
    bool movable = any_chosen(taken);
    int starts = read_refusals() + 1;
    if (!movable || starts < kDiscardAtStart) {
        if (movable) write_refusals(starts);
        return refused(taken.front());
    }
    vboxlog_msg("Host port %d is still taken: discarding the saved state, the VM starts from its "
                "disk.",
                taken.front().host_port);
    if ((failure_ = vm_.discard_saved_state())) return kFailed;
    clear_refusals();
    deferred_.clear();
    return move_chosen(taken);
}

PortStart::Outcome PortStart::prepare() {
    if (!read_ports()) return kStart;  // VirtualBox's own start says what is wrong
    std::vector<HostPort> busy = taken();
    note_unmovable(busy, true);
    if (!vm_.run_state.saved) return move_chosen(busy);
    // A saved VM keeps its settings until it runs; the ports it moves to
    // are found now, so that it does not start where it cannot have them.
    bool forward_taken = false;
    for (const HostPort& p : busy) {
        if (!chosen(p)) continue;
        int port = 0;
        if (!pick(p, port)) return no_free_port(p);
        deferred_.push_back({p, port});
        forward_taken = forward_taken || !p.rule.empty();
    }
    // These versions refuse the saved VM's power-up over a taken forward.
    bool refuses = vm_.is_virtualbox_version_newer(7, 0, 9999) &&
                   !vm_.is_virtualbox_version_newer(7, 1, 6);
    if (refuses && forward_taken) return refused_saved_start(busy);
    return kStart;
}

PortStart::Outcome PortStart::after_refusal(int logged_port) {
    if (!read_ports()) return refused_port(logged_port);
    std::vector<HostPort> busy = taken();
    // Free again by now: one more try as it is.
    if (busy.empty()) return kStart;
    note_unmovable(busy, false);
    if (vm_.run_state.saved) return refused_saved_start(busy);
    if (!any_chosen(busy)) return refused(busy.front());
    return move_chosen(busy);
}

void PortStart::mark_lost() const {
    for (const HostPort& p : unheld_) {
        if (p.rule.empty()) {
            vm_.run_state.remote_desktop_lost = true;
        } else if (vm_.pf_guest_port != 0 && p.guest_port == vm_.pf_guest_port &&
                   p.host_port == vm_.pf_host_port) {
            vm_.run_state.web_forward_lost = true;
        }
    }
    if (web_rule_missing_) vm_.run_state.web_forward_lost = true;
}

int PortStart::run() {
    vm_.run_state.port_taken_reason.clear();
    vm_.run_state.web_forward_lost = false;
    vm_.run_state.remote_desktop_lost = false;
    Outcome next = prepare();
    for (int attempt = 0;; ++attempt) {
        if (next == kFailed) return failure_;
        if (next == kGiveUp) return VBOX_BASE::kRunPortTaken;
        int rc = vm_.start();
        if (rc == 0) break;
        vm_.log_reader.read_tail_now(vm_.vm_master_name);
        int port = refused_redirection_port(vm_.vm_log);
        if (port == 0 && !hc::contains(vm_.vm_log, "VERR_NAT_REDIR_SETUP")) return rc;
        // A port taken between the check and the start gets one more try.
        next = attempt == 0 ? after_refusal(port) : refused_port(port);
    }
    clear_refusals();
    for (const Deferred& d : deferred_) {
        // The VM runs without the forward meanwhile, and so on when the
        // move fails.
        if (move(d.port, true, d.new_port) == 0) continue;
        if (d.port.rule.empty()) {
            vboxlog_msg("Could not move the remote desktop to port %d: the VM runs without it.",
                        d.new_port);
        } else {
            vboxlog_msg("Could not move host port %d (guest port %d) to port %d: the VM runs "
                        "without this forward.",
                        d.port.host_port, d.port.guest_port, d.new_port);
        }
        unheld_.push_back(d.port);
    }
    move_unbound_once_running();
    mark_lost();
    return 0;
}

void PortStart::move_unbound_once_running() {
    std::string log;
    vm_.get_vm_log(log, true, kVmLogTailBytes);
    std::vector<int> logged = unbound_ports_logged(log);
    auto known = [&](int port) {
        return std::any_of(unheld_.begin(), unheld_.end(),
                           [&](const HostPort& p) { return p.host_port == port; });
    };
    logged.erase(std::remove_if(logged.begin(), logged.end(), known), logged.end());
    if (logged.empty() || !read_ports()) return;
    for (HostPort p : ports_) {
        if (std::find(logged.begin(), logged.end(), p.host_port) == logged.end()) continue;
        p.bind_error = kavri_port_bind_error(p.is_remote, p.host_port);
        int port = 0;
        if (!chosen(p) || !pick(p, port) || move(p, true, port) != 0) {
            vboxlog_msg("%s %s: the VM runs without it.", port_name(p).c_str(),
                        bind_failure_cause(p.bind_error).c_str());
            unheld_.push_back(p);
        }
    }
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

std::vector<int> unbound_ports_logged(const std::string& vm_log) {
    const std::string nat = "NAT: Failed to redirect TCP ";
    const std::string vrde = "VRDE: Warning: failed to launch VRDE server";
    std::vector<int> ports;
    for (const std::string& line : split(vm_log, '\n')) {
        std::string_view text;
        if (!hc::vbox_own_text(line, text)) continue;
        int port = 0;
        if (text.compare(0, nat.size(), nat) == 0) {
            std::string_view address = text.substr(nat.size());
            address = address.substr(0, address.find(' '));
            size_t colon = address.rfind(':');
            if (colon != std::string_view::npos) {
                port = to_port(std::string(address.substr(colon + 1)));
            }
        } else if (text.compare(0, vrde.size(), vrde) == 0) {
            size_t colon = text.rfind(": ");
            if (colon != std::string_view::npos) {
                std::string rest(text.substr(colon + 2));
                while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
                port = to_port(rest);
            }
        }
        if (port && std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

std::string bind_failure_cause(int error) {
    if (error == 0 || error == EADDRINUSE) return "is taken by another program";
    if (error == EACCES || error == EPERM) {
        return std::string("is not allowed to this user (") + strerror(error) + ")";
    }
    return std::string("cannot be bound (") + strerror(error) + ")";
}

int start_on_free_ports(VBOX_BASE& vm) {
    return PortStart(vm).run();
}

}  // namespace vboxmanage
