// The init data settings the simulator takes on its command line
// ("--cpu-usage-limit 50") and in reread actions ("cpu_usage_limit=50"):
// a table of names, each with the member of APP_INIT_DATA it sets, and the
// values the simulator starts from.
#ifndef HC_TOOLS_CLIENT_SIM_INIT_SETTINGS_H
#define HC_TOOLS_CLIENT_SIM_INIT_SETTINGS_H

#include <string>
#include <vector>

#include "initdata/app_init_data.h"

namespace client_sim {

struct InitSetting {
    const char* name;  // option name without "--", words joined by "-"
    const char* arg;   // what the value is, for --help; null for a switch
    const char* help;
    // Stores the value: false with `error` set when it does not fit the member.
    bool (*apply)(APP_INIT_DATA& aid, const std::string& value, std::string& error);
};

const std::vector<InitSetting>& init_settings();

// The setting named `name` ("_" may stand for "-"), or null.
const InitSetting* find_init_setting(const std::string& name);

// Applies one setting: false with `error` for an unknown name or a bad value.
bool apply_init_setting(APP_INIT_DATA& aid, const std::string& name, const std::string& value,
                        std::string& error);

// What the simulator writes unless told otherwise: a recent client version,
// the job's names, the preferences' defaults with the checkpoint period
// they imply, and a host described from this machine (with hardware
// virtualisation among its CPU features, as on any host that can run VMs).
void default_init_data(APP_INIT_DATA& aid);

// `path` made absolute against the current directory (kept when it already is).
std::string absolute_path(const std::string& path);

}  // namespace client_sim

#endif
