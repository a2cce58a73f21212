/*
 * Turns the simulator's option texts into ScriptAction values and holds them until they are taken.
 * Timed requests go through parse_at_option; parse_on_option hands its request part to that same
 * parser and its event part to parse_trigger. ControlScript keeps the two sorts in separate lists,
 * the timed one sorted so that take_due can cut off its front. Each option parser fills a local
 * action and copies it out last, so a refused text leaves the caller's action unchanged.
 */
#include "control_script.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "support/str_util.h"

namespace client_sim {

std::string control_message(const std::string& word) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"suspend", "<suspend/>"},
        {"resume", "<resume/>"},
        {"quit", "<quit/>"},
        {"abort", "<abort/>"},
        {"reread_app_info", "<reread_app_info/>"},
        {"reread", "<reread_app_info/>"},
        {"network_available", "<network_available/>"},
        {"network", "<network_available/>"},
    };
    for (const auto& w : kWords) {
        if (word == w.first) return w.second;
    }
    // Doubles as the mark of an unknown word, which parse_at_option tests for.
    return "";
}

bool parse_seconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    double d = strtod(text.c_str(), &end);
    // Empty text needs its own test, since strtod would return 0 for it with `*end` at the
    // terminator. "5s" fails on `*end`, "1e999" on errno, and "nan" on isfinite.
    if (text.empty() || *end || errno || !isfinite(d) || d < 0) return false;
    seconds = d;
    return true;
}

bool parse_at_option(const std::string& text, ScriptAction& action, std::string& error) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "'" + text + "' is not TIME:REQUEST";
        return false;
    }
    ScriptAction a;
    if (!parse_seconds(text.substr(0, colon), a.at)) {
        error = "'" + text.substr(0, colon) + "' is not a time in seconds";
        return false;
    }
    std::string rest = text.substr(colon + 1);
    size_t second = rest.find(':');
    std::string word = rest.substr(0, second);
    a.message = control_message(word);
    if (a.message.empty()) {
        error = "unknown request '" + word +
                "' (suspend, resume, quit, abort, reread_app_info, network_available)";
        return false;
    }
    if (second != std::string::npos) {
        // Compares the message, not the word, so both "reread" and "reread_app_info" may carry
        // settings.
        if (a.message != "<reread_app_info/>") {
            error = "only reread_app_info takes init data settings";
            return false;
        }
        for (const std::string& item : split(rest.substr(second + 1), ',')) {
            // The first '=' splits, so "a=b=c" sets a to "b=c" and "a=" gives an empty value.
            size_t eq = item.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "'" + item + "' is not NAME=VALUE";
                return false;
            }
            a.settings.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        if (a.settings.empty()) {
            error = "no init data settings after '" + word + ":'";
            return false;
        }
    }
    action = a;
    return true;
}

bool parse_on_option(const std::string& text, ScriptAction& action, std::string& error) {
    // The first '@' splits, so the event's text may hold more of them but a setting's value may
    // not.
    size_t at = text.find('@');
    if (at == std::string::npos) {
        error = "'" + text + "' is not REQUEST@EVENT";
        return false;
    }
    ScriptAction a;
    std::string request = text.substr(0, at);
    if (request == "suspend_network" || request == "resume_network") {
        a.kind = request == "suspend_network" ? ScriptAction::kSuspendNetwork
                                              : ScriptAction::kResumeNetwork;
    } else if (!parse_at_option("0:" + request, a, error)) {
        return false;
    }
    // The trigger and on_event are set after parse_at_option, which replaces the whole of `a`.
    if (!parse_trigger(text.substr(at + 1), a.trigger, error)) return false;
    a.on_event = true;
    action = a;
    return true;
}

void ControlScript::add(const ScriptAction& action) {
    if (action.on_event) {
        event_actions_.push_back(action);
        return;
    }
    // upper_bound finds the place after actions with an equal time, which keeps their order of
    // adding.
    auto pos =
        std::upper_bound(actions_.begin(), actions_.end(), action,
                         [](const ScriptAction& x, const ScriptAction& y) { return x.at < y.at; });
    actions_.insert(pos, action);
}

std::vector<ScriptAction> ControlScript::take_event_actions() {
    std::vector<ScriptAction> out;
    out.swap(event_actions_);
    return out;
}

std::vector<ScriptAction> ControlScript::take_due(double seconds) {
    // Relies on the order add keeps: the first later action ends the due range. One at exactly
    // `seconds` is due.
    auto end = std::find_if(actions_.begin(), actions_.end(),
                            [seconds](const ScriptAction& a) { return a.at > seconds; });
    std::vector<ScriptAction> due(actions_.begin(), end);
    actions_.erase(actions_.begin(), end);
    return due;
}

}  // namespace client_sim
