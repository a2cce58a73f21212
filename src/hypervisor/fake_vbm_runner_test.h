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
#include <utility>
#include <vector>

#include "hypervisor/vbm_process_runner.h"

namespace hc_test {

class FakeVbmRunner : public hc::VbmProcessRunner {
  public:
    // For a call "VBoxManage -q A B C ..." the answer is the text given for
    // "A B C", else for "A B", else for "A", else nothing; it ends normally.
    void respond(const std::string& key, const std::string& output) { answers_[key] = output; }
    // The calls of `key` (as for respond) end with that exit status, or,
    // with a signal, killed by it.
    void end(const std::string& key, int exit_status, int signal = 0) {
        endings_[key] = {exit_status, signal};
    }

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
        result.output = lookup(answers_, argv, std::string());
        std::pair<int, int> ending = lookup(endings_, argv, std::pair<int, int>(0, 0));
        result.exit_status = ending.first;
        if (ending.second) {
            result.status = hc::VbmProcessResult::kKilled;
            result.term_signal = ending.second;
        }
        if (result.output.size() > max_output) {
            result.output_dropped = result.output.size() - max_output;
            result.output.resize(max_output);
        }
        return result;
    }

  private:
    template <typename T>
    static T lookup(const std::map<std::string, T>& table, const std::vector<std::string>& argv,
                    const T& fallback) {
        if (argv.size() > 4) {
            auto three = table.find(argv[2] + " " + argv[3] + " " + argv[4]);
            if (three != table.end()) return three->second;
        }
        if (argv.size() > 3) {
            auto two = table.find(argv[2] + " " + argv[3]);
            if (two != table.end()) return two->second;
        }
        if (argv.size() > 2) {
            auto one = table.find(argv[2]);
            if (one != table.end()) return one->second;
        }
        return fallback;
    }

    std::map<std::string, std::string> answers_;
    std::map<std::string, std::pair<int, int>> endings_;
    std::vector<std::string> calls_;
};

}  // namespace hc_test

#endif
