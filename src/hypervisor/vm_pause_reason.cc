/*
 * Matches one log line's text against two known forms: a fixed host-suspend phrase, or a runtime
 * error whose blank-separated fields are then picked out by key. The caller's reason is reset and
 * filled only after a line has passed every check, so a false return leaves it untouched.
 * disk_full() judges the stored cause and id alone.
 */
#include "hypervisor/vm_pause_reason.h"

namespace hc {

namespace {

// VirtualBox 7 names the reasons in one word, 6.1 in two.
const std::string_view kHostSuspendLines[] = {"Pausing VM execution, reason 'HostSuspend'",
                                              "Pausing VM execution, reason 'host suspend'"};
const std::string_view kRuntimeError = "Console: VM runtime error: ";
// A message as long as VirtualBox's own ones; a line longer is cut.
const size_t kMaxWords = 300;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The value of "key=" in `fields`, up to the next blank.
std::string_view field(std::string_view fields, std::string_view key) {
    size_t at = 0;
    while ((at = fields.find(key, at)) != std::string_view::npos) {
        // A key counts only at the start or after a blank, not inside a longer word. The first
        // such match wins, so a message further on can't override the error's own fields.
        if (at == 0 || fields[at - 1] == ' ') break;
        at += key.size();
    }
    if (at == std::string_view::npos) return {};
    std::string_view value = fields.substr(at + key.size());
    return value.substr(0, value.find(' '));
}

}  // namespace

bool VmPauseReason::disk_full() const {
    return cause == PauseCause::kRuntimeError &&
           (error_id == "DrvVD_DISKFULL" || error_id == "DevATA_DISKFULL" ||
            error_id == "DrvVD_FILETOOBIG");
}

bool vbox_pause_reason(std::string_view text, VmPauseReason& reason) {
    for (std::string_view line : kHostSuspendLines) {
        if (starts_with(text, line)) {
            reason = VmPauseReason();
            reason.cause = PauseCause::kHostSuspend;
            reason.words = std::string(line);
            return true;
        }
    }
    if (!starts_with(text, kRuntimeError)) return false;
    std::string_view fields = text.substr(kRuntimeError.size());
    std::string_view fatal = field(fields, "fatal=");
    // A value runs to the next blank, so "fatal=false, errorID=..." gives "false," and the comma
    // has to go before the comparison below.
    if (!fatal.empty() && fatal.back() == ',') fatal.remove_suffix(1);
    std::string_view id = field(fields, "errorID=");
    if (id.empty() || (fatal != "true" && fatal != "false")) return false;
    reason = VmPauseReason();
    reason.cause = PauseCause::kRuntimeError;
    reason.error_id = std::string(id);
    reason.fatal = fatal == "true";
    reason.words = std::string(text.substr(0, kMaxWords));
    return true;
}

}  // namespace hc
