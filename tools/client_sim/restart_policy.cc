/*
 * Decides how a run ended from its wait status and the exit files it left, and turns that into a
 * delay or an exit code. read_exit_file splits a file into at most three lines, and classify_run
 * takes the two resulting ExitFile values. For a temporary exit, RunOutcome::value is a delay of
 * the kind restart_delay limits; for a finished job it is the status exit_code_for_finish maps.
 */
#include "restart_policy.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "support/filesys.h"

namespace client_sim {

namespace {

bool parse_whole_number(const std::string& line, int& value) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(line.c_str(), &end, 10);
    // Where long is wider than int, a number can fit strtol without setting errno and still not
    // fit an int, hence both checks.
    if (end == line.c_str() || errno || n < INT_MIN || n > INT_MAX) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') end++;
    // Blanks and a carriage return were skipped, so "600\r" reads as 600 while "6x" is refused.
    if (*end) return false;
    value = static_cast<int>(n);
    return true;
}

}  // namespace

std::string describe_exit_file(const ExitFile& f) {
    std::string out = f.valid ? std::to_string(f.value) : "?";
    if (f.has_text) out += " \"" + f.text + "\"";
    if (f.notice) out += " notice";
    return out;
}

ExitFile read_exit_file(const std::string& path) {
    ExitFile f;
    std::string content;
    // Exit files are a few lines; a huge one is read only in part.
    if (read_file_string(path.c_str(), content, 65536) != 0) return f;
    f.present = true;
    std::string lines[3];
    size_t pos = 0;
    int n = 0;
    while (n < 3 && pos < content.size()) {
        size_t nl = content.find('\n', pos);
        // A last line without a newline still counts; pos then moves past the end and stops the
        // loop.
        if (nl == std::string::npos) nl = content.size();
        lines[n++] = content.substr(pos, nl - pos);
        pos = nl + 1;
    }
    // On a failed parse f.value keeps its 0, so callers must look at valid first.
    f.valid = n > 0 && parse_whole_number(lines[0], f.value);
    if (n > 1) {
        f.has_text = true;
        f.text = lines[1];
    }
    f.notice = n > 2 && lines[2] == "notice";
    return f;
}

RunOutcome classify_run(int wait_status, const ExitFile& finish, const ExitFile& temporary) {
    RunOutcome r;
    std::string how;
    // Stays -1 unless the task exited by itself, so a signal cannot be mistaken for an exit
    // status.
    int exit_status = -1;
    if (WIFEXITED(wait_status)) {
        exit_status = WEXITSTATUS(wait_status);
        how = "status=" + std::to_string(exit_status);
    } else if (WIFSIGNALED(wait_status)) {
        how = "signal=" + std::to_string(WTERMSIG(wait_status));
    } else {
        how = "status=?";
    }
    if (finish.present) {
        r.end = RunEnd::kFinished;
        // The file keeps the whole status; the exit status only its low byte.
        r.value = finish.valid ? finish.value : exit_status;
        r.description = how + " finish";
        if (!finish.valid) r.description += " (finish file unreadable)";
    } else if (temporary.present) {
        r.end = RunEnd::kTemporaryExit;
        // An unreadable delay becomes 0, not the exit status, so it asks for no wait.
        r.value = temporary.valid ? temporary.value : 0;
        r.description = how + " temporary-exit";
        if (!temporary.valid) r.description += " (exit file unreadable)";
    } else {
        r.end = RunEnd::kCrashed;
        r.value = exit_status;
        r.description = how + " no-exit-file";
    }
    return r;
}

double restart_delay(int requested, double cap) {
    double d = requested > 0 ? requested : 0;
    // A negative cap means no limit, while a cap of 0 removes the wait altogether.
    if (cap >= 0 && d > cap) d = cap;
    return d;
}

int exit_code_for_finish(int status) {
    return status == 0 ? kExitSuccess : kExitJobFailed;
}

}  // namespace client_sim
