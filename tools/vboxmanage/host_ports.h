// The host ports a running VM holds: its NAT forwarding rules' host ports and
// its remote-desktop server's port, bound while the VM process runs, as
// VirtualBox's NAT engine and VRDE server hold them.
#ifndef HC_TOOLS_VBOXMANAGE_HOST_PORTS_H
#define HC_TOOLS_VBOXMANAGE_HOST_PORTS_H

#include <string>
#include <vector>

#include "model.h"
#include "version.h"

namespace standin {

// VirtualBox 7.1.0 to 7.1.6 refuse to power a VM up when one of its
// forwarded host ports cannot be bound; the others start it without the rule.
bool refuses_taken_forward(const Version& version);

// A forwarding rule whose host port could not be bound, and why (errno).
struct UnboundRule {
    NatRule rule;
    int error = 0;
};

class HeldPorts {
  public:
    HeldPorts() = default;
    ~HeldPorts() { release(); }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

    // Binds and listens on every forwarded host port of the machine's NAT
    // adapters and, when its remote desktop is on, on its VRDE port. Returns
    // the rules whose port cannot be bound (another program holds it, or
    // this user may not bind it); `vrde_error` is the VRDE port's errno (0:
    // bound or off). What was bound stays bound.
    std::vector<UnboundRule> take(const Machine& m, int& vrde_error);
    // Closes every socket.
    void release();

  private:
    std::vector<int> fds_;
};

}  // namespace standin

#endif
