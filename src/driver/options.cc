#include "driver/options.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tasklog/vboxlogging.h"
#include "support/numbers.h"
#include "support/similar_name.h"

namespace {

enum ValueKind { kNone, kDouble, kInt };

struct Option {
    const char* name;
    ValueKind kind;
    double COMMAND_LINE_SETTINGS::*dvalue;
    int COMMAND_LINE_SETTINGS::*ivalue;
};

// The order matters: it is the order in which each argument is tested.
const Option kOptions[] = {
    {"--trickle", kDouble, &COMMAND_LINE_SETTINGS::trickle, nullptr},
    {"--nthreads", kDouble, &COMMAND_LINE_SETTINGS::nthreads, nullptr},
    {"--memory_size_mb", kDouble, &COMMAND_LINE_SETTINGS::memory_size_mb, nullptr},
    {"--vmimage", kInt, nullptr, &COMMAND_LINE_SETTINGS::vmimage},
    {"--register_only", kNone, nullptr, nullptr},
};

// An argument no option took is named once, with the option it resembles:
// a misspelt option would otherwise be lost without a word.
void log_ignored(const char* arg, std::vector<std::string>& named) {
    if (std::find(named.begin(), named.end(), arg) != named.end()) return;
    named.push_back(arg);
    std::vector<std::string> names;
    for (const Option& opt : kOptions) names.push_back(opt.name);
    std::string near = hc::similar_name(arg, names);
    if (near.empty()) {
        vboxlog_msg("NOTE: Ignoring the command-line argument '%s'.", arg);
    } else {
        vboxlog_msg("NOTE: Ignoring the command-line argument '%s'; did you mean '%s'?", arg,
                    near.c_str());
    }
}

}  // namespace

void parse_options(int argc, char** argv, COMMAND_LINE_SETTINGS& settings) {
    std::vector<std::string> named;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        bool taken = false;
        for (const Option& opt : kOptions) {
            if (!argv[i] || strcmp(argv[i], opt.name) != 0) continue;
            taken = true;
            if (opt.kind == kNone) {
                settings.register_only = true;
                continue;
            }
            if (i + 1 >= argc || !argv[i + 1]) {
                vboxlog_msg("WARNING: Option '%s' has no value; ignored.", opt.name);
                continue;
            }
            // The value becomes the argument the remaining tests look at.
            ++i;
            if (opt.kind == kDouble) {
                settings.*opt.dvalue = atof(argv[i]);
            } else {
                settings.*opt.ivalue = text_to_int(argv[i]);
            }
        }
        if (!taken && arg) log_ignored(arg, named);
    }
    // A period that is not a positive number would send a trickle-up on
    // every pass (NaN compares false with everything): such a period is off.
    if (!(settings.trickle > 0) || !isfinite(settings.trickle)) settings.trickle = 0;
    if (settings.trickle > 0) {
        vboxlog_msg("Feature: Enabling trickle-ups (Interval: %f)", settings.trickle);
    }
}
