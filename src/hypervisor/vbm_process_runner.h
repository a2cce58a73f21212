// The one seam between the controller and the VBoxManage processes it runs.
// The controller hands each command line to a VbmProcessRunner: the real one
// spawns VBoxManage through the subprocess layer; tests and the fuzzer hand
// the controller a fake that answers from a script and runs nothing.
#ifndef HC_HYPERVISOR_VBM_PROCESS_RUNNER_H
#define HC_HYPERVISOR_VBM_PROCESS_RUNNER_H

#include <stddef.h>

#include <string>
#include <vector>

namespace hc {

// What one run of VBoxManage gave.
struct VbmProcessResult {
    enum Status {
        kEnded,       // it ran to its end; exit_status holds its exit status
        kKilled,      // a signal ended it (term_signal) wherever its output was
        kTimedOut,    // killed at the time limit; output holds what came before
        kNotStarted,  // nothing ran; spawn_error holds the errno value
    };
    Status status = kNotStarted;
    int spawn_error = 0;
    int exit_status = 0;
    int term_signal = 0;
    // Standard output and standard error as they were interleaved, cut at
    // the caller's cap.
    std::string output;
    // Bytes read past the cap and dropped.
    size_t output_dropped = 0;
};

// What the runner tells a caller of one call besides its result code.
struct VbmCallInfo {
    // Bytes past the output cap, read and dropped.
    size_t output_dropped = 0;
    // How VBoxManage ended when that was not exit status 0 ("exit status 1",
    // "killed by signal 9", "timed out", "not started"); empty otherwise.
    std::string ending;
    // Only a VBoxManage that exited with status 0 printed its output to the
    // end, and only what lies within the cap was read.
    bool whole() const { return ending.empty() && output_dropped == 0; }
};

// The `ending` text of a result.
std::string describe_ending(const VbmProcessResult& result);

class VbmProcessRunner {
  public:
    virtual ~VbmProcessRunner() = default;
    // Runs `argv` (argv[0] is "VBoxManage") to its end, killing it after
    // `timeout` seconds (0: no limit), and keeps the first `max_output`
    // bytes of what it prints; the rest is read, so that it never blocks.
    virtual VbmProcessResult run(const std::vector<std::string>& argv, unsigned int timeout,
                                 size_t max_output) = 0;
};

// The real runner, the controller's default: VBoxManage spawned through the
// subprocess layer under the locale VirtualBox needs (UTF-8 arguments,
// untranslated messages). It holds no state, so one serves every controller.
VbmProcessRunner& subprocess_vbm_runner();

}  // namespace hc

#endif
