/*
 * Reads the task's tagged status text into numbers, formats them as one line and redraws that line
 * in place. parse_status_message fills a TaskStatus whose valid flag later decides whether
 * progress_text prints figures or dashes. ProgressLine remembers what is on the screen, so show
 * skips a repeat and clear has nothing to do while no line is up.
 */
#include "progress_line.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include "support/str_util.h"
#include "support/xml_fragment.h"

namespace client_sim {

namespace {

bool read_number(const char* msg, const char* tag, double& value) {
    char text[256];
    if (!parse_str(msg, tag, text, sizeof text)) return false;
    char* end = nullptr;
    errno = 0;
    double d = strtod(text, &end);
    // "12x" stops at the x, an empty text never starts and "1e999" sets errno, so none of them
    // counts as a number.
    if (end == text || *end || errno || !isfinite(d)) return false;
    value = d;
    return true;
}

}  // namespace

bool parse_status_message(const char* msg, TaskStatus& status) {
    TaskStatus s;
    if (!read_number(msg, "<current_cpu_time>", s.current_cpu_time) ||
        !read_number(msg, "<checkpoint_cpu_time>", s.checkpoint_cpu_time) ||
        !read_number(msg, "<fraction_done>", s.fraction_done)) {
        return false;
    }
    double pid = 0;
    // The range is checked before the cast, because converting a double outside int's range is
    // undefined.
    if (read_number(msg, "<other_pid>", pid) && pid >= 0 && pid <= INT_MAX) {
        s.other_pid = static_cast<int>(pid);
    }
    // read_number leaves its output alone on failure, so an absent count stays 0.
    read_number(msg, "<bytes_sent>", s.bytes_sent);
    read_number(msg, "<bytes_received>", s.bytes_received);
    s.valid = true;
    status = s;
    return true;
}

std::string progress_text(const TaskStatus& status, double elapsed, int run,
                          const std::string& state) {
    char fraction[32] = "    -";
    if (status.valid) snprintf(fraction, sizeof fraction, "%5.1f%%", status.fraction_done * 100);
    std::string cpu = status.valid ? timediff_format(status.current_cpu_time) : "-";
    char line[256];
    snprintf(line, sizeof line, "%s done, elapsed %s, CPU %s, run %d, %s", fraction,
             timediff_format(elapsed).c_str(), cpu.c_str(), run, state.c_str());
    return line;
}

void ProgressLine::show(const std::string& text) {
    if (!enabled_ || (shown_ && text == last_)) return;
    last_ = text;
    // Return to the line's start and erase it.
    fprintf(out_, "\r\033[K%s", text.c_str());
    fflush(out_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!enabled_ || !shown_) return;
    fprintf(out_, "\r\033[K");
    fflush(out_);
    // last_ keeps its text, but with shown_ false the next show draws even the same line again.
    shown_ = false;
}

}  // namespace client_sim
