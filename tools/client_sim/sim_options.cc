/*
 * Turns the command line into a SimOptions and holds the help text. parse_sim_options splits each
 * argument into name and value, asks takes_value whether the next argument belongs to it, and
 * passes both to apply_option, which checks the value and stores it or adds an action to the
 * script. Init data settings come from the table behind init_settings, so one added there is
 * parsed and listed in the help without a change here. Options act in the order given, and the
 * first error ends the parsing with the options before it already stored.
 */
#include "sim_options.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "init_settings.h"

namespace client_sim {

namespace {

// The whole text must be one decimal number from `lo` to `hi`; otherwise `out` keeps its value.
// strtol stops at the "x" of "5x", which `*end` shows, and reports a number too big for long in
// errno. Empty text needs its own test, as it leaves `*end` at zero too. The limits must
// themselves fit an int for the cast to hold.
bool parse_count(const std::string& v, int& out, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || n < lo || n > hi) return false;
    out = static_cast<int>(n);
    return true;
}

// Options of the simulator itself that take a value.
const char* const kValueOptions[] = {
    "slot",
    "event-log",
    "timeline",
    "at",
    "on",
    "note",
    "event-deadline",
    "stop-heartbeats-at",
    "die-at",
    "suspend-network-at",
    "resume-network-at",
    "max-restart-delay",
    "max-runs",
    "timeout",
    "quit-grace",
    "soft-link",
    "copy",
    "upload-status",
    "upload-dir",
    "shm-key",
};

// Decides whether "--name value" uses up two arguments. An option of the simulator that takes a
// value must therefore stand in kValueOptions as well as in apply_option. A switch or an unknown
// name gives false and leaves the next argument alone.
bool takes_value(const std::string& name) {
    for (const char* o : kValueOptions) {
        if (name == o) return true;
    }
    const InitSetting* s = find_init_setting(name);
    return s && s->arg;
}

// For the options whose whole value is a time: "--die-at 5" adds a kDie action with `at` 5 to the
// script. Nothing is added when the time can't be read.
bool timed_action(const std::string& value, ScriptAction::Kind kind, SimOptions& o,
                  std::string& error) {
    ScriptAction a;
    a.kind = kind;
    if (!parse_seconds(value, a.at)) {
        error = "'" + value + "' is not a time in seconds";
        return false;
    }
    o.script.add(a);
    return true;
}

// Stores one option. The simulator's own names are tested before the settings table, so a setting
// of the same name would never be reached from the command line.
bool apply_option(const std::string& name, const std::string& value, SimOptions& o,
                  std::string& error) {
    if (name == "help") {
        o.help = true;
    } else if (name == "verbose") {
        o.verbose = true;
    } else if (name == "no-progress") {
        o.progress = false;
    } else if (name == "client-pid") {
        o.own_pid_as_client_pid = true;
    } else if (name == "slot") {
        // The comma operator sets the message and then yields false, which is what gets returned;
        // the same form is used for the other short checks below.
        if (value.empty()) return error = "--slot needs a directory", false;
        o.slot = value;
    } else if (name == "event-log") {
        if (value.empty()) return error = "--event-log needs a file", false;
        o.event_log = value;
    } else if (name == "timeline") {
        if (value.empty()) return error = "--timeline needs a file", false;
        o.timeline = value;
    } else if (name == "at") {
        ScriptAction a;
        if (!parse_at_option(value, a, error)) return false;
        // A bad setting must fail now, not when the reread comes due.
        for (const auto& s : a.settings) {
            // Tried on a copy, so that o.init_data keeps its values until the action itself
            // applies them. Each setting gets a fresh copy and is judged by itself.
            APP_INIT_DATA scratch(o.init_data);
            if (!apply_init_setting(scratch, s.first, s.second, error)) return false;
        }
        o.script.add(a);
    } else if (name == "on") {
        ScriptAction a;
        if (!parse_on_option(value, a, error)) return false;
        // The same early check on a copy as for --at: a setting that doesn't fit would otherwise
        // show only once the event had happened.
        for (const auto& s : a.settings) {
            APP_INIT_DATA scratch(o.init_data);
            if (!apply_init_setting(scratch, s.first, s.second, error)) return false;
        }
        o.script.add(a);
    } else if (name == "note") {
        ScriptAction a;
        // The value is a bare trigger without the "REQUEST@" of --on, so kind and on_event are set
        // here by hand.
        a.kind = ScriptAction::kNote;
        a.on_event = true;
        if (!parse_trigger(value, a.trigger, error)) return false;
        o.script.add(a);
    } else if (name == "stop-heartbeats-at") {
        return timed_action(value, ScriptAction::kStopHeartbeats, o, error);
    } else if (name == "die-at") {
        return timed_action(value, ScriptAction::kDie, o, error);
    } else if (name == "suspend-network-at") {
        return timed_action(value, ScriptAction::kSuspendNetwork, o, error);
    } else if (name == "resume-network-at") {
        return timed_action(value, ScriptAction::kResumeNetwork, o, error);
    } else if (name == "max-restart-delay" || name == "timeout" || name == "quit-grace" ||
               name == "event-deadline") {
        double d = 0;
        // Read into a local first, so a bad value leaves the field at its default.
        if (!parse_seconds(value, d))
            return error = "'" + value + "' is not a time in seconds", false;
        // Picks the field by name, with max_restart_delay as what remains. A name added to the
        // condition above needs its own line here, or it would set that delay.
        double& field = name == "timeout"          ? o.timeout
                        : name == "quit-grace"     ? o.quit_grace
                        : name == "event-deadline" ? o.event_deadline
                                                   : o.max_restart_delay;
        field = d;
    } else if (name == "max-runs") {
        // 0 is allowed and means no limit to the run loop in main.
        if (!parse_count(value, o.max_runs, 0, INT_MAX))
            return error = "'" + value + "' is not a number of runs", false;
    } else if (name == "upload-status") {
        if (!parse_count(value, o.uploads.status, INT_MIN, INT_MAX))
            return error = "'" + value + "' is not a status number", false;
        // Any int, 0 and negative numbers included, may be a status, so no value is free to mean
        // "not given"; this flag tells it instead.
        o.uploads.force_status = true;
    } else if (name == "upload-dir") {
        if (value.empty()) return error = "--upload-dir needs a directory", false;
        o.uploads.upload_dir = value;
    } else if (name == "shm-key") {
        // Key 0 would make a private segment the task cannot find.
        if (!parse_count(value, o.shm_key, -1, INT_MAX) || o.shm_key == 0)
            return error = "'" + value + "' is not -1 or a positive key", false;
    } else if (name == "soft-link") {
        // Only the first "=" divides the two, so "in=../project/a=b" links "in" to
        // "../project/a=b". Neither side may be empty.
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
            return error = "'" + value + "' is not LOGICAL=PHYSICAL", false;
        o.soft_links.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (name == "copy") {
        if (value.empty()) return error = "--copy needs a file", false;
        // Kept as given; whether the file can be copied shows only when the slot is prepared.
        o.copies.push_back(value);
    } else if (find_init_setting(name)) {
        return apply_init_setting(o.init_data, name, value, error);
    } else {
        error = "unknown option --" + name;
        return false;
    }
    return true;
}

}  // namespace

// Fills in a complete set of init data before any option is read, so each setting on the command
// line replaces just its own default.
SimOptions::SimOptions() {
    default_init_data(init_data);
}

// Options end at "--" or at the first argument that doesn't begin with "--", except "-h".
// "--max-runs=2 -- app --verbose" leaves "app --verbose" as the command, and that --verbose
// belongs to the task.
bool parse_sim_options(const std::vector<std::string>& args, SimOptions& o, std::string& error) {
    size_t i = 0;
    for (; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--") {
            i++;
            break;
        }
        if (arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) break;  // the task's command begins
        std::string name = arg.substr(2), value;
        bool has_value = false;
        // Cut at the first "=", since values may hold more of them:
        // "--at=5:reread_app_info:cpu_usage_limit=50" has the name "at" and everything after that
        // sign as its value.
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        if (takes_value(name) && !has_value) {
            if (i + 1 >= args.size()) {
                error = "--" + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even with leading dashes. Moving
            // `i` along keeps the loop from reading the value as an option.
            value = args[++i];
        } else if (has_value && !takes_value(name) && !find_init_setting(name)) {
            // Init settings don't come here: a switch among them may carry a value after "=", and
            // apply_init_setting judges it.
            error = "--" + name + " takes no value";
            return false;
        }
        if (!apply_option(name, value, o, error)) return false;
    }
    // `i` is at the first word of the command, or at args.size() when the options used up
    // everything, which gives an empty command. Only a request for help may do without one.
    o.command.assign(args.begin() + static_cast<long>(i), args.end());
    if (o.command.empty() && !o.help) {
        error = "no task to run: give its command after \"--\"";
        return false;
    }
    return true;
}

std::string sim_usage(const char* program) {
    std::string u = std::string("Usage: ") + program + " [OPTION]... -- PROGRAM [ARGUMENT]...\n";
    u += R"(Runs PROGRAM as a task in a slot directory the way the client does: writes
init_data.xml and the shared message block, starts the task there, sends
heartbeats and scripted control requests, takes its status, graphics and
trickle-up messages, answers its upload requests, and restarts it after a
temporary exit. Every event goes to the event log, one line each:
"<seconds since start> <kind> <details>".

Slot and files:
  --slot DIR                 slot directory, created when missing (slots/0)
  --event-log FILE           event log (events.log beside the slot)
  --timeline FILE.html       at the end, draw the rehearsal as a timeline in
                             one self-contained HTML file
  --soft-link LOGICAL=PATH   write a soft-link file LOGICAL naming PATH
  --copy FILE                copy FILE into the slot
  --shm-key KEY              use a System V segment with this key instead of
                             the memory-mapped file kavri_mmap_file
  --client-pid               put this simulator's process id in init_data.xml
  --upload-dir DIR           copy the files the task uploads into DIR
  --upload-status N          answer every upload with status N (0: uploaded)

Control script (times in seconds since the simulator started):
  --at T:REQUEST             send REQUEST at T: suspend, resume, quit, abort,
                             reread_app_info, network_available;
                             T:reread_app_info:NAME=VALUE,... rewrites those
                             init data settings first
  --on REQUEST@EVENT         send REQUEST (as above, or suspend_network,
                             resume_network) when EVENT happens:
                             log:TEXT (a task log line holds TEXT),
                             call-start:WORDS, call-end:WORDS (a VBoxManage
                             call of the stand-in with those words begins or
                             ends), file:PATH (the slot holds PATH),
                             event:KIND [TEXT] (the event log gets it);
                             KIND#N:... the Nth time, KIND+S:... S seconds
                             after
  --note EVENT               only log "event-seen EVENT" when it happens
  --event-deadline S         fail the run when a request's event has not
                             happened S seconds after the start (120)
  --stop-heartbeats-at T     send no heartbeats from T on
  --suspend-network-at T     heartbeats carry suspend_network from T
  --resume-network-at T      ... until T
  --die-at T                 the simulator kills itself at T, leaving the task

Limits:
  --max-restart-delay S      wait at most S seconds before a restart
  --max-runs N               start the task at most N times
  --timeout S                stop the task and fail after S seconds
  --quit-grace S             a task being stopped (timeout, interruption) is
                             sent <quit/> and killed if still running S
                             seconds later (30; 0: killed at once)

Output:
  --no-progress              no live progress line on a terminal
  --verbose                  also print every event on standard output
  -h, --help                 this text

Init data settings (also NAME=VALUE in reread actions, "_" for "-"):
)";
    // Built from the table the parser searches, so the help lists the settings that are really
    // accepted.
    for (const InitSetting& s : init_settings()) {
        std::string left = std::string("  --") + s.name + (s.arg ? std::string(" ") + s.arg : "");
        // Help texts begin at column 29, as in the fixed text above: "  --slot DIR" has 12
        // characters and gets 17 spaces. A left part of 29 or more is followed by one space, so
        // the two never run together.
        if (left.size() < 29)
            left.resize(29, ' ');
        else
            left += " ";
        u += left + s.help + "\n";
    }
    // These codes repeat the ExitCode values of restart_policy.h in words; a change to one needs
    // the other.
    u += R"(
Exit status:
  0  the job finished with status 0
  1  the job finished with another status (printed in the summary)
  2  simulator failure: bad usage, timeout, an awaited event missed, run
     limit reached, or the task ended without a finish or temporary-exit file
)";
    return u;
}

}  // namespace client_sim
