// A machine's settings as modifyvm changes them and showvminfo prints them.
#ifndef HC_TOOLS_VBOXMANAGE_SETTINGS_H
#define HC_TOOLS_VBOXMANAGE_SETTINGS_H

#include <string>
#include <vector>

#include "model.h"
#include "registry.h"

namespace standin {

// The settings of a new machine of the given guest type and architecture
// ("x86" or "arm").
void set_default_settings(Machine& m, const std::string& ostype, const std::string& arch);
// Applies modifyvm options args[start..]; throws on the first bad one, as
// VirtualBox does, keeping the ones before it. The --x86-* names of the x86
// settings are known with `x86_names` (VirtualBox 7.1 on).
void apply_modifyvm(Machine& m, const std::vector<std::string>& args, size_t start,
                    bool x86_names);
std::string machine_readable_info(Registry& reg, const Machine& m);
// The snapshot lines of machine-readable output.
std::string machine_readable_snapshots(const Machine& m);
std::string human_info(Registry& reg, const Machine& m);
// What VirtualBox tells of a machine it cannot read: its name
// "<inaccessible!>", UUID and settings file; the access error goes to
// standard error.
std::string inaccessible_info(const Machine& m);
// "name,tcp,127.0.0.1,8080,,80", the form of modifyvm --natpf and showvminfo.
std::string nat_rule_text(const NatRule& r);
// Adds the rule `value` to NAT adapter `nic`, or removes the rule named
// `*delete_name`; `option` names the option in a syntax error.
void apply_natpf(Machine& m, int nic, const std::string& option, const std::string& value,
                 const std::string* delete_name);

}  // namespace standin

#endif
