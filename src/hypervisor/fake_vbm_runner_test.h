// A fake VBoxManage for the controller's tests, handed to the controller in
// place of the real process runner: it runs nothing, answers each command
// with the text given for its words and records what was run.
//
//   hc_test::FakeVbmRunner vbm;
//   vm.use_vbm_runner(vbm);
//   vbm.respond("showvminfo", "VMState=\"running\"\n");
#ifndef HC_HYPERVISOR_FAKE_VBM_RUNNER_TEST_H
#define HC_HYPERVISOR_FAKE_VBM_RUNNER_TEST_H

#include <map>
#include <string>
#include <vector>

#include "hypervisor/vbm_process_runner.h"

namespace hc_test {

class FakeVbmRunner : public hc::VbmProcessRunner {
  public:
    // For a call "VBoxManage -q A B ..." the answer is the text given for
    // "A B", else the one for "A", else nothing; it ends normally.
    void respond(const std::string& key, const std::string& output) { answers_[key] = output; }

    // The calls so far, each as its arguments (after the program name)
    // joined by single blanks.
    std::vector<std::string> call_lines() const { return calls_; }

    hc::VbmProcessResult run(const std::vector<std::string>& argv, unsigned int,
                             size_t max_output) override {
        std::string line;
        for (size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? " " : "") + argv[i];
        calls_.push_back(line);
        hc::VbmProcessResult result;
        result.status = hc::VbmProcessResult::kEnded;
        result.output = answer(argv);
        if (result.output.size() > max_output) {
            result.output_dropped = result.output.size() - max_output;
            result.output.resize(max_output);
        }
        return result;
    }

  private:
    std::string answer(const std::vector<std::string>& argv) const {
        if (argv.size() > 3) {
            auto two = answers_.find(argv[2] + " " + argv[3]);
            if (two != answers_.end()) return two->second;
        }
        if (argv.size() > 2) {
            auto one = answers_.find(argv[2]);
            if (one != answers_.end()) return one->second;
        }
        return "";
    }

    std::map<std::string, std::string> answers_;
    std::vector<std::string> calls_;
};

}  // namespace hc_test

#endif
