// What the simulator does to the task at given times: control requests
// ("--at 10:suspend"), stopping its heartbeats, suspending the network in
// them, and dying on purpose. Times are seconds since the simulator started
// (the first run of the task starts at once). A control request can wait for
// an event instead ("--on quit@log:VM is online").
#ifndef HC_TOOLS_CLIENT_SIM_CONTROL_SCRIPT_H
#define HC_TOOLS_CLIENT_SIM_CONTROL_SCRIPT_H

#include <string>
#include <utility>
#include <vector>

#include "event_trigger.h"

namespace client_sim {

struct ScriptAction {
    enum Kind {
        kControl,         // send `message` on the control channel
        kStopHeartbeats,  // send no more heartbeats
        kSuspendNetwork,  // heartbeats carry <suspend_network>1</suspend_network>
        kResumeNetwork,   // ... and no longer
        kDie,             // the simulator ends at once, leaving the task running
        kNote,            // nothing but the event's line in the event log
    };
    double at = 0;
    // Done when `trigger` happens rather than at `at`.
    bool on_event = false;
    Trigger trigger;
    Kind kind = kControl;
    std::string message;
    // Init data settings rewritten before a reread request, in order.
    std::vector<std::pair<std::string, std::string>> settings;
};

// The control message for a request word: suspend, resume, quit, abort,
// reread_app_info (or reread), network_available (or network). Empty for
// any other word.
std::string control_message(const std::string& word);

// A time in seconds: a finite number of 0 or more.
bool parse_seconds(const std::string& text, double& seconds);

// "T:WORD" or, for a reread, "T:reread_app_info:NAME=VALUE,NAME=VALUE".
// The setting names are not checked here. False with `error` set.
bool parse_at_option(const std::string& text, ScriptAction& action, std::string& error);

// "REQUEST@EVENT": a request as after "T:" above, or suspend_network or
// resume_network (the heartbeats' flag), done when EVENT happens
// (event_trigger.h). False with `error` set.
bool parse_on_option(const std::string& text, ScriptAction& action, std::string& error);

class ControlScript {
  public:
    // Kept in time order; actions due at the same time keep their order.
    // Actions on events are kept apart, in the order given.
    void add(const ScriptAction& action);
    // Removes and returns the actions due at `seconds`, earliest first.
    std::vector<ScriptAction> take_due(double seconds);
    bool empty() const { return actions_.empty(); }
    // Removes and returns the actions on events.
    std::vector<ScriptAction> take_event_actions();

  private:
    std::vector<ScriptAction> actions_;
    std::vector<ScriptAction> event_actions_;
};

}  // namespace client_sim

#endif
