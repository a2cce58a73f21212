/*
 * Turns events into single text lines stamped with the time since open() and writes each to the
 * log file and, if set, to an echo stream.
 */
#include "event_log.h"

#include "support/clock.h"
#include "support/file_util.h"

namespace client_sim {

std::string one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r') continue;
        // Without the cast, bytes of 0x80 and up would be negative where char is signed, and UTF-8
        // text would turn into blanks.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out;
}

std::string format_event(double seconds, const std::string& kind, const std::string& details) {
    char when[64];
    snprintf(when, sizeof when, "%.3f", seconds > 0 ? seconds : 0.0);
    std::string line = std::string(when) + " " + kind;
    if (!details.empty()) line += " " + one_line(details);
    return line;
}

EventLog::~EventLog() {
    if (file_) fclose(file_);
}

bool EventLog::open(const std::string& path, double start_time) {
    if (file_) fclose(file_);
    file_ = kavri_fopen(path.c_str(), "w");
    path_ = path;
    start_ = start_time;
    return file_ != nullptr;
}

double EventLog::elapsed() const {
    return hc::clock().now() - start_;
}

void EventLog::add(const std::string& kind, const std::string& details) {
    std::string line = format_event(elapsed(), kind, details);
    for (FILE* f : {file_, echo_}) {
        // Either stream may be null: with no open file, lines still reach the echo.
        if (!f) continue;
        fprintf(f, "%s\n", line.c_str());
        fflush(f);
    }
}

}  // namespace client_sim
