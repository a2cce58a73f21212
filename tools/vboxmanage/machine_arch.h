// A machine's platform architecture, "x86" or "arm", and what follows from
// it: the settings and controllers an ARM machine refuses, and the hosts
// that run it. Every refusal is VBOX_E_PLATFORM_ARCH_NOT_SUPPORTED.
#ifndef HC_TOOLS_VBOXMANAGE_MACHINE_ARCH_H
#define HC_TOOLS_VBOXMANAGE_MACHINE_ARCH_H

#include <string>

#include "host.h"
#include "model.h"
#include "output.h"

namespace standin {

// The architecture of createvm's --platform-architecture value ("x86" or
// "arm", any case), else of the guest type: ARM type ids end in "_arm64".
// Throws a syntax error for another value.
std::string machine_arch_of(const std::string& platform_arch, const std::string& ostype);
// "x86" or "ARM", as VirtualBox's messages name them.
const char* arch_display(const std::string& arch);

// Makes a new machine's settings those of its architecture: an ARM machine
// has no x86 settings (showvminfo leaves them out).
void set_arch_defaults(Machine& m, const std::string& arch);

// modifyvm's 7.1 name for an x86 setting ("--x86-nested-paging") as the
// older one ("--nestedpaging"); other options as they are.
std::string older_option_name(const std::string& option);
// Throws when the machine's architecture has no such setting: an x86-only
// option on an ARM machine (`option` as given, before older_option_name).
void check_option_for_arch(const Machine& m, const std::string& option);
// Throws when the machine's architecture cannot take that value of the
// setting (machine-readable key, value in lower case).
void check_value_for_arch(const Machine& m, const std::string& key, const std::string& value);
// Throws when the machine's architecture has no controller on that bus.
void check_bus_for_arch(const Machine& m, const std::string& bus);
// Whether the host runs the machine; startvm of one it cannot run fails
// with arch_not_supported().
bool host_runs(const HostPlatform& host, const Machine& m);
ComError arch_not_supported(const HostPlatform& host, const Machine& m);

}  // namespace standin

#endif
