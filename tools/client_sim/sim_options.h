// The simulator's command line: where the slot is, what goes into it, the
// control script, limits, and the task's own command after "--".
#ifndef HC_TOOLS_CLIENT_SIM_SIM_OPTIONS_H
#define HC_TOOLS_CLIENT_SIM_SIM_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "control_script.h"
#include "initdata/app_init_data.h"
#include "uploads.h"

namespace client_sim {

struct SimOptions {
    SimOptions();  // init data from default_init_data

    std::string slot = "slots/0";
    std::string event_log;  // empty: events.log beside the slot
    std::string timeline;   // empty: no timeline page
    APP_INIT_DATA init_data;
    bool own_pid_as_client_pid = false;
    int shm_key = -1;  // -1: the memory-mapped file
    ControlScript script;
    double max_restart_delay = -1;  // -1: as the task asks
    int max_runs = 0;               // 0: no limit
    double timeout = 0;             // 0: no limit
    double quit_grace = 30;         // seconds a stopping task has to quit
    double event_deadline = 120;    // requests on events fail the run after it
    std::vector<std::pair<std::string, std::string>> soft_links;  // logical, physical
    std::vector<std::string> copies;
    UploadSettings uploads;
    bool progress = true;
    bool verbose = false;
    bool help = false;
    std::vector<std::string> command;  // the task and its arguments
};

// Parses the arguments after the program name into `options` (which starts
// from the simulator's defaults). False with `error` set on bad usage.
bool parse_sim_options(const std::vector<std::string>& args, SimOptions& options,
                       std::string& error);

// The --help text, exit codes included.
std::string sim_usage(const char* program);

}  // namespace client_sim

#endif
