// The subcommands of the stand-in VBoxManage. Each takes the invocation's
// context, prints VirtualBox's output and returns the exit status; failures
// are thrown as the error kinds of output.h.
#ifndef HC_TOOLS_VBOXMANAGE_COMMANDS_H
#define HC_TOOLS_VBOXMANAGE_COMMANDS_H

#include <string>
#include <vector>

#include "faults.h"
#include "home.h"
#include "host.h"
#include "version.h"

namespace standin {

struct Context {
    Home home;
    Faults faults;
    Version version;
    HostPlatform host;              // the host played
    std::vector<std::string> args;  // args[0] is the subcommand
    std::string exe_dir;            // where the executable and its ISO live

    std::string guest_additions_iso() const;
};

int cmd_version(Context& ctx);
int cmd_list(Context& ctx);
int cmd_createvm(Context& ctx);
int cmd_registervm(Context& ctx);
int cmd_unregistervm(Context& ctx);
int cmd_modifyvm(Context& ctx);
int cmd_showvminfo(Context& ctx);
int cmd_storagectl(Context& ctx);
int cmd_storageattach(Context& ctx);
int cmd_showmediuminfo(Context& ctx);
int cmd_closemedium(Context& ctx);
int cmd_createmedium(Context& ctx);
int cmd_bandwidthctl(Context& ctx);
int cmd_sharedfolder(Context& ctx);
int cmd_debugvm(Context& ctx);
int cmd_snapshot(Context& ctx);
int cmd_startvm(Context& ctx);
int cmd_controlvm(Context& ctx);
int cmd_discardstate(Context& ctx);
int cmd_setproperty(Context& ctx);

}  // namespace standin

#endif
