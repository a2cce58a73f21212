/*
 * Walks VBoxManage output one line at a time and stops at the first error line that reads as a
 * saved-state load failure, handing its text back without the prefix.
 */
#include "hypervisor/saved_state_error.h"

#include <string_view>

namespace hc {

namespace {

const std::string_view kErrorPrefix = "VBoxManage: error: ";

bool says_state_unloadable(std::string_view text) {
    if (text.find("VERR_SSM_") != std::string_view::npos) return true;
    if (text.find("Failed to load unit '") != std::string_view::npos) return true;
    // Both halves must appear in this order, since the path between the quotes varies.
    size_t file = text.find("The saved state file '");
    return file != std::string_view::npos &&
           text.find("' is invalid", file) != std::string_view::npos;
}

}  // namespace

bool unloadable_saved_state(const std::string& output, std::string& words) {
    std::string_view rest(output);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is still examined; the empty rest then ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only VBoxManage's own error lines: the command's other output may
        // quote anything.
        if (line.compare(0, kErrorPrefix.size(), kErrorPrefix) != 0) continue;
        line.remove_prefix(kErrorPrefix.size());
        if (!says_state_unloadable(line)) continue;
        words = std::string(line);
        return true;
    }
    // `words` is left as the caller passed it.
    return false;
}

}  // namespace hc
