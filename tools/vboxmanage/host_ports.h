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
// forwarded host ports is taken; the others start it without the rule.
bool refuses_taken_forward(const Version& version);

class HeldPorts {
  public:
    HeldPorts() = default;
    ~HeldPorts() { release(); }
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

    // Binds and listens on every forwarded host port of the machine's NAT
    // adapters and, when its remote desktop is on, on its VRDE port. Returns
    // the rules whose port another program holds; `vrde_taken` tells the
    // same of the VRDE port. What was bound stays bound.
    std::vector<NatRule> take(const Machine& m, bool& vrde_taken);
    // Closes every socket.
    void release();

  private:
    std::vector<int> fds_;
};

}  // namespace standin

#endif
