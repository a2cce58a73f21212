// The real VBoxManage process runner: the subprocess layer, under the locale
// VirtualBox needs.
#include "hypervisor/vbm_process_runner.h"

#include "support/child_locale.h"
#include "support/subprocess.h"

namespace hc {
namespace {

class SubprocessVbmRunner : public VbmProcessRunner {
  public:
    // Only the field that belongs to the status is filled in the switch; the others keep the zeros
    // of a new VbmProcessResult, so a caller must look at `status` before it reads exit_status or
    // term_signal.
    VbmProcessResult run(const std::vector<std::string>& argv, unsigned int timeout,
                         size_t max_output) override {
        SubprocessOptions options;
        // VirtualBox converts its arguments from the locale's character set,
        // and its outputs are matched against English texts.
        use_utf8_untranslated_locale(options);
        options.timeout = timeout;
        options.max_output = max_output;
        SubprocessResult ran = run_subprocess(argv, options);
        VbmProcessResult result;
        switch (ran.status) {
            case SubprocessResult::kSpawnFailed:
                result.status = VbmProcessResult::kNotStarted;
                break;
            case SubprocessResult::kTimedOut:
                result.status = VbmProcessResult::kTimedOut;
                break;
            case SubprocessResult::kSignalled:
                result.status = VbmProcessResult::kKilled;
                result.term_signal = ran.term_signal;
                break;
            case SubprocessResult::kExited:
                result.status = VbmProcessResult::kEnded;
                result.exit_status = ran.exit_code;
                break;
        }
        result.spawn_error = ran.spawn_error;
        // Takes the text over without copying it; `ran` is not used for its output afterwards.
        result.output.swap(ran.output);
        result.output_dropped = ran.output_dropped;
        return result;
    }
};

// One object with static storage, so the reference that subprocess_vbm_runner() hands out needs no
// owner.
SubprocessVbmRunner the_subprocess_runner;

}  // namespace

// The text is empty for exit status 0 and for nothing else, which VbmCallInfo::whole() relies on.
// kNotStarted leaves the switch and shares the last return, which also covers a value outside the
// enumeration.
std::string describe_ending(const VbmProcessResult& result) {
    switch (result.status) {
        case VbmProcessResult::kEnded:
            return result.exit_status == 0 ? ""
                                           : "exit status " + std::to_string(result.exit_status);
        case VbmProcessResult::kKilled:
            return "killed by signal " + std::to_string(result.term_signal);
        case VbmProcessResult::kTimedOut:
            return "timed out";
        case VbmProcessResult::kNotStarted:
            break;
    }
    return "not started";
}

VbmProcessRunner& subprocess_vbm_runner() {
    return the_subprocess_runner;
}

}  // namespace hc
