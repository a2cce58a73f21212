// The VBoxManage command runner: every call to VirtualBox goes through here.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tasklog/vboxlogging.h"
#include "hypervisor/vbm_process_runner.h"
#include "hypervisor/vbm_status.h"
#include "hypervisor/vbox_base.h"
#include "support/clock.h"
#include "support/error_numbers.h"
#include "support/str_util.h"
#include "support/time_util.h"

namespace {

const char kTraceFile[] = "vbox_trace.txt";
const char kReplayFile[] = "vbox_replay.txt";

// The only attempts worth repeating after the last retry delay.
const int kMaxRetries = 5;
// Output kept of one call, far more than any command the program sends
// prints; the rest is read, so that VBoxManage never blocks, and dropped.
const size_t kMaxOutput = 1 << 20;

using hc::contains;

// Appends `text` to `path` with one write on a close-on-exec descriptor.
// Failures are skipped: the trace is a diagnosis aid, never a reason to fail.
void append_to_file(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

int VBOX_BASE::vbm_popen(hc::VbmCommand& command, std::string& output, const char* item,
                         const hc::VbmCall& how, hc::VbmCallInfo* info) {
    command.add_program();
    int retries = 0;
    double delay = 1.0;
    std::string notes;
    int rc = 0;
    for (;;) {
        hc::VbmCallInfo attempt;
        rc = vbm_popen_raw(command, output, how.timeout, &attempt);
        if (how.log_trace) vbm_trace(command, output, rc, attempt);
        if (info) *info = attempt;

        if (rc == VBM_SESSION_LOCKED) {
            if (is_multiattach_refusal(output)) break;
            if (!contains(notes, "Another VirtualBox management")) {
                notes +=
                    "Another VirtualBox management application has locked the session for\n"
                    "this VM. KAVRI cannot properly monitor this VM\n"
                    "and so this job will be aborted.\n\n";
            }
            if (retries != 0) delay *= 2;
        } else if (rc == 0) {
            return 0;
        }
        bool service_unreachable =
            rc == VBM_SERVICE_START_FAILED || is_vbox_service_unreachable(output);
        if (service_unreachable) {
            if (!contains(notes, "Unable to communicate with VirtualBox")) {
                notes +=
                    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
                    "be reinstalled.\n\n";
            }
            if (retries != 0) delay *= 2;
        }
        if (retries >= kMaxRetries) {
            // A service gone for this long took the VM process with it.
            if (service_unreachable) run_state.vbox_service_lost = true;
            break;
        }
        bool transient = rc == VBM_SESSION_LOCKED || service_unreachable;
        if (!transient && !how.retry_failures) break;
        kavri_sleep(delay);
        retries++;
    }

    std::string fatal = vbm_fatal_error(output);
    if (contains(fatal, "VERR_NO_TRANSLATION")) {
        notes +=
            "VirtualBox could not convert a name or path to the character set of\n"
            "its locale: folder names with letters beyond ASCII need a UTF-8 locale.\n\n";
    }
    if (how.log_error) {
        if (!notes.empty()) output += "\nNotes:\n\n" + notes;
        log_vbm_failure(item, rc, command, output);
    } else if (!fatal.empty()) {
        // Even where the caller expects failures, a VBoxManage that could not
        // run at all is worth a line.
        vboxlog_msg("Error in %s for VM: %s", item, fatal.c_str());
    }
    return rc;
}

void VBOX_BASE::log_vbm_failure(const char* item, int result, const hc::VbmCommand& command,
                                const std::string& output) {
    vboxlog_msg("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", item, result,
                command.text().c_str(), output.c_str());
}

int VBOX_BASE::vbm_popen_raw(hc::VbmCommand& command, std::string& output, unsigned int timeout,
                             hc::VbmCallInfo* info) {
    output.clear();
    // Whatever the caller built, the program run is VBoxManage.
    command.add_program();
    hc::VbmProcessResult result = vbm_process_runner_->run(command.argv(), timeout, kMaxOutput);
    output.swap(result.output);
    if (info) {
        info->output_dropped = result.output_dropped;
        info->ending = hc::describe_ending(result);
    }
    switch (result.status) {
        case hc::VbmProcessResult::kNotStarted:
            vboxlog_msg("vbm_popen popen failed! (%d).", result.spawn_error);
            return ERR_FOPEN;
        case hc::VbmProcessResult::kTimedOut:
            return ERR_TIMEOUT;
        case hc::VbmProcessResult::kKilled:
            // Its output stops wherever the signal found it: whatever it
            // says, nothing of it is whole.
            return ERR_SIGNAL_CAUGHT;
        case hc::VbmProcessResult::kEnded:
            break;
    }
    int rc = vbm_status_code(output);
    // VBoxManage that could not start, or found no service to talk to, may
    // name no status code; nor does one that refused its arguments.
    if (rc == 0 && (result.exit_status != 0 || !vbm_fatal_error(output).empty() ||
                    is_vbox_service_unreachable(output))) {
        rc = ERR_EXEC;
    }
    return rc;
}

void VBOX_BASE::vbm_trace(const hc::VbmCommand& command, const std::string& output, int result,
                          const hc::VbmCallInfo& info) {
    vbm_replay(command);

    time_t now = static_cast<time_t>(hc::clock().now());
    struct tm local;
    char stamp[256] = "";
    if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string record = stamp;
    record += " (" + std::to_string(getpid()) + "): ";
    record += "\nCommand: " + command.text();
    record += "\nExit Code: " + std::to_string(result);
    if (!info.ending.empty()) record += "\nEnded: " + info.ending;
    record += "\nOutput:\n";
    record += output;
    record += "\n";
    if (info.output_dropped) {
        record +=
            "Output cut: " + std::to_string(info.output_dropped) + " more bytes were dropped.\n";
    }
    append_to_file(kTraceFile, record);
}

void VBOX_BASE::vbm_replay(const hc::VbmCommand& command) {
    append_to_file(kReplayFile, command.replay_text() + "\n");
}
