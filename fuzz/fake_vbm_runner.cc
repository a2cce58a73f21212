// The VBoxManage runner every fuzz target hands its controllers: nothing is
// ever spawned; each run "prints" the next answer that the target queued and
// ends normally, the way VBoxManage reports most failures, unless the answer
// says otherwise (kEndingMark).
#include "fuzz_support.h"

namespace {

// Vectors, which hold no memory when empty: an input that leaves memory
// allocated makes libFuzzer look for leaks, which is slow.
std::vector<std::string> queued;
size_t next = 0;
std::vector<hc_fuzz::VbmRun> runs;

class QueuedVbmRunner : public hc::VbmProcessRunner {
  public:
    hc::VbmProcessResult run(const std::vector<std::string>& argv, unsigned int,
                             size_t max_output) override {
        hc::VbmProcessResult r;
        r.status = hc::VbmProcessResult::kEnded;
        if (next < queued.size()) r.output = queued[next++];
        if (r.output.size() >= 2 && r.output[0] == hc_fuzz::kEndingMark) {
            if (r.output[1] == 'k') {
                r.status = hc::VbmProcessResult::kKilled;
                r.term_signal = 9;
            } else if (r.output[1] == 's') {
                r.exit_status = 1;
            }
            r.output.erase(0, 2);
        }
        if (r.output.size() > max_output) {
            r.output_dropped = r.output.size() - max_output;
            r.output.resize(max_output);
        }
        runs.push_back({argv, r.output,
                        r.status == hc::VbmProcessResult::kEnded && r.exit_status == 0 &&
                            r.output_dropped == 0});
        return r;
    }
};

QueuedVbmRunner runner;

}  // namespace

namespace hc_fuzz {

hc::VbmProcessRunner& vbm_runner() {
    return runner;
}

void set_vbm_outputs(const std::vector<std::string>& outputs) {
    std::vector<std::string>(outputs).swap(queued);
    next = 0;
    std::vector<VbmRun>().swap(runs);
}

const std::vector<VbmRun>& vbm_runs() {
    return runs;
}

}  // namespace hc_fuzz
