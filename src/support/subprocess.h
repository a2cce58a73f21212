// Runs other programs without a shell: an argument vector is spawned with
// posix_spawnp (argv[0] searched on PATH), optionally with its standard output
// and standard error merged into one captured pipe, extra environment
// variables, a working directory and a time limit. Children are always reaped.
//
//   hc::SubprocessOptions opt;
//   opt.unset = {"LC_*"};
//   opt.env = {"LANG=C"};
//   opt.timeout = 45;
//   hc::SubprocessResult r = hc::run_subprocess({"VBoxManage", "-q", "list", "vms"}, opt);
//   if (r.ok()) parse(r.output);
#ifndef HC_SUPPORT_SUBPROCESS_H
#define HC_SUPPORT_SUBPROCESS_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace hc {

struct SubprocessOptions {
    // Names of inherited variables the child does not get; a name that ends
    // in "*" drops every variable that begins with what precedes it.
    std::vector<std::string> unset;
    // "NAME=value" entries that replace (or add to) the inherited environment.
    std::vector<std::string> env;
    // Directory the child starts in; empty = the caller's.
    std::string cwd;
    // Seconds after which the child is killed with SIGKILL; 0 = no limit.
    // Measured on the real monotonic clock: it bounds a real process.
    double timeout = 0;
    // Bytes of output kept; the rest is read and dropped. 0 = no limit.
    size_t max_output = 0;
    // The child leads a process group of its own, so that signals sent to
    // the caller's group (a Ctrl-C at the terminal) do not reach it.
    bool new_process_group = false;
};

struct SubprocessResult {
    enum Status {
        kExited,       // exit_code holds the exit status
        kSignalled,    // term_signal holds the signal
        kTimedOut,     // killed after the time limit; output holds what came before
        kSpawnFailed,  // spawn_error holds the errno value; nothing ran
    };
    Status status = kSpawnFailed;
    int exit_code = -1;
    int term_signal = 0;
    int spawn_error = 0;
    pid_t pid = 0;
    // Standard output and standard error as they were interleaved.
    std::string output;
    // Bytes read past `max_output` and dropped.
    size_t output_dropped = 0;

    bool ok() const { return status == kExited && exit_code == 0; }
};

// Runs `argv` to its end (or its time limit) capturing merged output; the
// child's standard input is /dev/null. An empty argv is a spawn failure
// (EINVAL).
SubprocessResult run_subprocess(const std::vector<std::string>& argv,
                                const SubprocessOptions& options = SubprocessOptions());

// Starts `argv` with the caller's standard input, output and error and does
// not wait; `options.timeout` and `max_output` are ignored. Returns 0 with the
// child's pid, or the errno value of the failed spawn. The caller must reap
// the child (wait_subprocess).
int spawn_subprocess(const std::vector<std::string>& argv, const SubprocessOptions& options,
                     pid_t* pid);

// Waits for child `pid` to end, for at most `timeout` seconds (< 0 = no
// limit, 0 = just look). Returns 1 with its raw wait status, 0 when it is
// still running, -1 when `pid` is not a child of this process (errno set).
int wait_subprocess(pid_t pid, double timeout, int* status);

// Describes a result for a log line, e.g. "exit status 2" or "timed out".
std::string describe(const SubprocessResult& result);

}  // namespace hc

#endif
