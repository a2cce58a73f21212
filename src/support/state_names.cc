/*
 * Turns integer codes into fixed texts. Most functions keep a static table and pass it to lookup()
 * with the first valid code and a fallback, so a name's position in its table is its code, and
 * inserting or reordering entries changes what later codes print. The suspend reasons are too
 * sparse for a table and use a switch. The results are string literals: they stay valid for the
 * whole run and must not be freed.
 */
#include "support/state_names.h"

#include <cstddef>

namespace {

// names[i - first], or `fallback` outside [first, first + N).
template <size_t N>
const char* lookup(const char* const (&names)[N], int first, int i, const char* fallback) {
    // The lower bound is tested first so that the subtraction cannot overflow for a very negative
    // `i`. With first 1 and four names, 4 reads names[3] while 5 gives 4 >= 4 and the fallback.
    if (i < first || i - first >= static_cast<int>(N)) return fallback;
    return names[i - first];
}

}  // namespace

const char* network_status_string(int i) {
    static const char* const kNames[] = {"online", "need connection", "don't need connection",
                                         "reference site lookup pending"};
    return lookup(kNames, 0, i, "unknown");
}

// Codes start at 1, so 1 reads the first entry and 0 gets the fallback.
const char* rpc_reason_string(int i) {
    static const char* const kNames[] = {
        "Requested by user",          "To report completed tasks",    "To fetch work",
        "To send trickle-up message", "Requested by account manager", "Project initialization",
        "Requested by project"};
    return lookup(kNames, 1, i, "Unknown reason");
}

const char* run_mode_string(int i) {
    static const char* const kNames[] = {"always", "according to prefs", "never"};
    return lookup(kNames, 1, i, "unknown");
}

const char* battery_state_string(int i) {
    static const char* const kNames[] = {"discharging", "charging", "full", "overheated"};
    return lookup(kNames, 1, i, "unknown");
}

// Codes start at 0 here: 3 is "compute error" and 7, the last, "upload failed".
const char* result_client_state_string(int i) {
    static const char* const kNames[] = {"new",       "downloading", "downloaded", "compute error",
                                         "uploading", "uploaded",    "aborted",    "upload failed"};
    return lookup(kNames, 0, i, "unknown");
}

const char* result_scheduler_state_string(int i) {
    static const char* const kNames[] = {"uninitialized", "preempted", "scheduled"};
    return lookup(kNames, 0, i, "unknown");
}

// The fallback is capitalised, unlike the lower-case "unknown" of the other state functions, which
// matters to code that compares the text.
const char* active_task_state_string(int i) {
    static const char* const kNames[] = {"UNINITIALIZED", "EXECUTING",     "EXITED",
                                         "WAS_SIGNALED",  "EXIT_UNKNOWN",  "ABORT_PENDING",
                                         "ABORTED",       "COULDNT_START", "QUIT_PENDING",
                                         "SUSPENDED",     "COPY_PENDING"};
    return lookup(kNames, 0, i, "Unknown");
}

const char* batch_state_string(int i) {
    static const char* const kNames[] = {"uninitialized", "in progress", "completed", "aborted",
                                         "retired"};
    return lookup(kNames, 0, i, "unknown");
}

// Values up to 4096 are powers of two, but 4097 to 4100 simply count on: 4097 is a reason of its
// own, not 4096 combined with 1. A combination such as 3 (1 and 2) matches no case, and neither
// does 64.
const char* suspend_reason_string(int reason) {
    switch (reason) {
        case 1:
            return "on batteries";
        case 2:
            return "computer is in use";
        case 4:
            return "user request";
        case 8:
            return "time of day";
        case 16:
            return "CPU benchmarks in progress";
        case 32:
            return "need disk space - check preferences";
        case 128:
            return "no recent user activity";
        case 256:
            return "initial delay";
        case 512:
            return "an exclusive app is running";
        case 1024:
            return "CPU is busy";
        case 2048:
            return "network transfer limit exceeded";
        case 4096:
            return "requested by operating system";
        case 4097:
            return "not connected to WiFi network";
        case 4098:
            return "battery low";
        case 4099:
            return "battery thermal protection";
        case 4100:
            return "GUI not active";
        default:
            return "unknown reason";
    }
}
