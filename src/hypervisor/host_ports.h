// The host ports the job's VM binds when it runs (its NAT forwarding rules
// and its remote-desktop server), made free before each start: on a host
// shared with other programs a port chosen at creation may be someone
// else's by the time the VM starts again.
#ifndef HC_HYPERVISOR_HOST_PORTS_H
#define HC_HYPERVISOR_HOST_PORTS_H

#include <string>
#include <vector>

#include "hypervisor/vbox_base.h"

namespace vboxmanage {

// One host port of the VM.
struct HostPort {
    std::string rule;      // the forwarding rule's name; "" for the remote desktop
    bool is_remote = false;  // bound on every address, not the loopback only
    int host_port = 0;
    int guest_port = 0;
    int bind_error = 0;  // why the task could not bind it (errno); 0: it could
};

// The forwarding rules ("Forwarding(N)=...") and the remote-desktop port
// (when "vrde" is on) of `showvminfo --machinereadable` output.
std::vector<HostPort> parse_host_ports(const std::string& info);

// The host port VBox.log names in a power-up VirtualBox refused because a
// forward could not be set up; 0 when it names none.
int refused_redirection_port(const std::string& vm_log);

// The host ports VirtualBox's own lines of VBox.log say the VM process could
// not bind when it started without them: its NAT forwards ("NAT: Failed to
// redirect TCP 127.0.0.1:2222 -> ...") and its remote-desktop server
// ("VRDE: Warning: failed to launch VRDE server ...: 3389"). Never a guest's.
std::vector<int> unbound_ports_logged(const std::string& vm_log);

// What keeps a port from being bound, as the task log says it after the
// port's name: "is taken by another program" (EADDRINUSE), "is not allowed
// to this user (...)" (EACCES, EPERM), else "cannot be bound (...)".
std::string bind_failure_cause(int error);

// Starts the VM (VBOX_BASE::start) on host ports that are free. A taken
// port the task chose is replaced by a free one before the start, or once
// the VM runs when its saved state keeps it from being changed; a port the
// job fixed is logged. A power-up refused over a taken port is tried once
// more on new ports; when that cannot help, or when no other port is free
// for a taken one, the result is VBOX_BASE::kRunPortTaken with
// `vm.run_state.port_taken_reason` naming the port. A saved state refused
// so at two starts is discarded at the third. A port the VM runs without
// sets `vm.run_state.web_forward_lost` or `vm.run_state.remote_desktop_lost`.
int start_on_free_ports(VBOX_BASE& vm);

}  // namespace vboxmanage

#endif
