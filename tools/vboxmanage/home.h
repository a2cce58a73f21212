// The VirtualBox user home and the stand-in's files in it.
#ifndef HC_TOOLS_VBOXMANAGE_HOME_H
#define HC_TOOLS_VBOXMANAGE_HOME_H

#include <string>

namespace standin {

struct Home {
    std::string dir;

    // VBOX_USER_HOME, else HOME + "/.VirtualBox"; created when missing.
    static Home find();

    std::string registry() const { return dir + "/standin-registry"; }
    std::string lock() const { return dir + "/standin-registry.lock"; }
    std::string faults() const { return dir + "/standin-faults"; }
    std::string call_log() const { return dir + "/standin-calls.log"; }
    std::string started_log() const { return dir + "/standin-started.log"; }
    std::string svc_log() const { return dir + "/VBoxSVC.log"; }
    // The language "setproperty language" stored.
    std::string language() const { return dir + "/standin-language"; }
};

}  // namespace standin

#endif
