// What every fuzz target shares: a private working directory made once per
// process, a clock whose sleeps cost nothing, file helpers, and the fake
// VBoxManage runner with the answers it hands out.
#ifndef HC_FUZZ_FUZZ_SUPPORT_H
#define HC_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "hypervisor/vbm_process_runner.h"

namespace hc_fuzz {

// On first use: creates a fresh directory under TMPDIR (or /tmp), makes it
// the working directory, installs the fuzz clock, and removes the directory
// when the process exits. Returns its path.
const std::string& sandbox();

// Starts one input: the sandbox exists, the clock is back at its start.
void begin_input();

// Writes `text` to `path` (relative to the sandbox), replacing it.
void write_file(const std::string& path, const std::string& text);
// Removes `path` and, for a directory, everything below it.
void remove_path(const std::string& path);

// Ends the run as a crash, naming the broken rule in the report (which
// libFuzzer shows even when it silences the targets' own output).
void check(bool ok, const char* what);

// The input as text, NUL bytes included.
inline std::string as_text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// `text` cut at every `separator`; an empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator);

// Separates the VBoxManage answers within one input.
constexpr char kOutputSeparator = '\x1e';
// Begins an answer that says how its VBoxManage ended (see VbmRun).
constexpr char kEndingMark = '\x1f';

// The runner every controller of a target is handed (use_vbm_runner): it
// runs nothing and answers from set_vbm_outputs.
hc::VbmProcessRunner& vbm_runner();
// Answers for the next VBoxManage runs, in order; once they are used up,
// every run prints nothing and succeeds.
void set_vbm_outputs(const std::vector<std::string>& outputs);
// One run of the fake runner: what ran and what it printed.
struct VbmRun {
    std::vector<std::string> argv;
    std::string output;
    // It exited with status 0 (an answer may begin with kEndingMark and
    // 'k' for a VBoxManage killed by a signal, 's' for exit status 1).
    bool exited_0 = true;
};
// The runs since set_vbm_outputs, in order.
const std::vector<VbmRun>& vbm_runs();

}  // namespace hc_fuzz

#endif
