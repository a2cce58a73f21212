// How a run of the task ended and what the client does next: the finish
// and temporary-exit files read back, the run classified from them and its
// wait status, and the delay before the next start.
#ifndef HC_TOOLS_CLIENT_SIM_RESTART_POLICY_H
#define HC_TOOLS_CLIENT_SIM_RESTART_POLICY_H

#include <string>

namespace client_sim {

// "kavri_finish_called" (status, message, "notice") or
// "kavri_temporary_exit" (delay, reason, "notice"): a number on the first
// line, then an optional text and an optional notice marker.
struct ExitFile {
    bool present = false;
    bool valid = false;  // the first line holds a whole number
    int value = 0;       // finish status, or delay in seconds
    bool has_text = false;
    std::string text;
    bool notice = false;
};

// Reads one exit file; a missing file is not present.
ExitFile read_exit_file(const std::string& path);

// For the event log: `0 "message" notice` ("?" for an unreadable number).
std::string describe_exit_file(const ExitFile& f);

enum class RunEnd {
    kFinished,       // the finish file is there: the job is done
    kTemporaryExit,  // start the task again after a delay
    kCrashed,        // ended without either file, or killed by a signal
};

struct RunOutcome {
    RunEnd end = RunEnd::kCrashed;
    // Finished: the finish file's status (or the exit status when the file
    // is unreadable). Temporary exit: the delay asked for. Crashed: the exit
    // status, or -1 after a signal.
    int value = 0;
    std::string description;  // for the event log: "status=0 finish"
};

// From the raw wait status and the two files; the finish file wins.
RunOutcome classify_run(int wait_status, const ExitFile& finish, const ExitFile& temporary);

// The delay to wait before the next start: the one asked for (never below
// 0), at most `cap` seconds when `cap` is 0 or more.
double restart_delay(int requested, double cap);

// The simulator's exit codes.
enum ExitCode {
    kExitSuccess = 0,          // the job finished with status 0
    kExitJobFailed = 1,        // the job finished with another status
    kExitSimulatorFailed = 2,  // bad usage, timeout, a crashed task, ...
};

// The exit code for a job that finished with `status`.
int exit_code_for_finish(int status);

}  // namespace client_sim

#endif
