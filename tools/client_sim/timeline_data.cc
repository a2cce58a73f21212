/*
 * Turns the two logs of a rehearsal into one Timeline. read_timeline walks the event log once,
 * line by line, opening and closing spans as events come and collecting points and marks. Only
 * then does it read the task log, whose local time stamps are converted to seconds since the
 * simulator's start, the scale the events already use. Checkpoint marks are chosen last, because
 * they depend on what the task log held, and the marks are then sorted by time.
 */
#include "timeline_data.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

namespace client_sim {

namespace {

// Task log lines worth seeing beside the timeline: the program's own lines
// about starts, stops, checkpoints, messages and troubles (not what the
// guest wrote, nor the VM's set-up one step at a time). Lower case.
const char* const kKeyWords[] = {
    "detected: hypercorral", "starting vm", "successfully", "powering off", "checkpoint",
    "snapshot", "restore", "suspend", "resum", "pause", "exit", "completion", "finish",
    "trickle", "upload", "error", "warning", "notice", "state change", "status report",
    "quit", "abort", "heartbeat", "stopping", "vm failure", "could not", "intermediate",
    "missing", "not found", "did you mean",
};

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 can be where char is signed.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Words match anywhere in the line, so a stem such as "resum" finds both "resume" and "resuming".
// The guest prefix is tested first and only at the start of the text, so a guest's line is dropped
// even when it holds a key word.
bool is_key_line(const std::string& text) {
    if (text.compare(0, 10, "Guest Log:") == 0) return false;
    std::string l = lower(text);
    for (const char* word : kKeyWords) {
        if (l.find(word) != std::string::npos) return true;
    }
    return false;
}

// "HH:MM:SS" at `p`: the seconds since midnight, or -1.
int time_of_day(const char* p) {
    // The caller must make sure that eight characters are there, since the positions are read
    // without looking for the end of the string.
    for (int i : {0, 1, 3, 4, 6, 7}) {
        if (!isdigit(static_cast<unsigned char>(p[i]))) return -1;
    }
    if (p[2] != ':' || p[5] != ':') return -1;
    auto two = [p](int i) { return (p[i] - '0') * 10 + (p[i + 1] - '0'); };
    // For example "01:02:03" gives 3600 + 120 + 3 = 3723.
    return two(0) * 3600 + two(3) * 60 + two(6);
}

// A task log line "[YYYY-MM-DD ]HH:MM:SS (PID): text": its time of day
// (or -1) and its text.
int split_log_line(const std::string& line, std::string& text) {
    const char* p = line.c_str();
    // The size check comes first so that the indexing stays inside the line; 11 is the length of
    // the date and its blank.
    if (line.size() > 11 && line[4] == '-' && line[7] == '-' && line[10] == ' ') p += 11;
    int tod = strlen(p) >= 8 ? time_of_day(p) : -1;
    // The whole line is the fallback text, kept when there is no stamp or no "): " after it.
    text = line;
    if (tod < 0) return -1;
    const char* rest = strstr(p + 8, "): ");
    if (rest) text = rest + 3;
    return tod;
}

// Printable text only, cut to a length a line beside the timeline can show.
std::string tidy(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Counts bytes, so the result is at most 300 of them plus the three dots.
        if (out.size() >= 300) {
            out += "...";
            break;
        }
        // Tabs and carriage returns become blanks too; bytes above 127 pass unchanged.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out;
}

void read_task_log(const std::string& task_log, double start_time,
                   const std::vector<double>& line_times, Timeline& tl) {
    time_t start = static_cast<time_t>(start_time);
    struct tm tm;
    if (!localtime_r(&start, &tm)) return;
    // The cast above dropped the fraction of the start time; it is added back here, so a start at
    // 10:00:00.4 gives 36000.4.
    double start_tod = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + (start_time - start);
    size_t pos = 0;
    size_t index = 0;
    while (pos < task_log.size()) {
        size_t nl = task_log.find('\n', pos);
        if (nl == std::string::npos) nl = task_log.size();
        std::string line = task_log.substr(pos, nl - pos);
        pos = nl + 1;
        double seen = index < line_times.size() ? line_times[index] : -1;
        // Counted before any line is skipped, because line_times has an entry for each log line,
        // not just for the key ones.
        ++index;
        std::string text;
        int tod = split_log_line(line, text);
        if (!is_key_line(text)) continue;
        if (tl.log_lines.size() >= kMaxLogLines) {
            tl.log_lines_left_out++;
            continue;
        }
        TaskLogLine l;
        l.text = tidy(text);
        if (tod >= 0) {
            // The stamp cuts the time to its second: the line was written
            // within the second that follows. Across midnight the time of
            // day starts again.
            double t = tod - start_tod;
            // Started at 23:59:50 and stamped 00:00:05, a line first gets 5 - 86390 = -86385, and
            // the added day makes it 15.
            if (t < -43200) t += 86400;
            if (t > 43200) t -= 86400;
            // Seen within its second (plus the simulator's 0.1 s look):
            // that is its time; else the middle of the second.
            t = seen >= t && seen <= t + 1.2 ? seen : t + 0.5;
            // With a start at 10:00:00.4, the stamp 10:00:07 gives 6.6; a line seen at 7.3 is
            // placed there, one without a sighting at 7.1. The clamp keeps lines stamped before
            // the start from going negative, which would read as having no time.
            l.t = std::max(0.0, t);
        }
        tl.log_lines.push_back(l);
    }
}

// Does nothing when no span is open, so callers need not check. While `open` is true the list's
// last element must be the open span.
void close_span(std::vector<TimelineSpan>& spans, bool& open, double t) {
    if (!open) return;
    spans.back().to = t;
    open = false;
}

}  // namespace

double message_number(const std::string& message, const char* tag, double missing) {
    std::string open = std::string("<") + tag + ">";
    size_t at = message.find(open);
    if (at == std::string::npos) return missing;
    const char* p = message.c_str() + at + open.size();
    char* end = nullptr;
    double v = strtod(p, &end);
    // The number must run right up to a closing tag: "0.5</" is taken, while an empty element or
    // "0.5 s</" counts as missing. The closing tag's name is not compared.
    if (end == p || strncmp(end, "</", 2) != 0) return missing;
    return v;
}

Timeline read_timeline(const std::string& event_log, const std::string& task_log,
                       double start_time, const std::vector<double>& line_times) {
    Timeline tl;
    // Each flag tells whether the last element of its span list is still open; back() is only used
    // under them.
    bool in_run = false, suspended = false, waiting = false;
    int run = 0;
    double last_checkpoint_cpu = 0;
    std::vector<TimelineMark> status_checkpoints;
    std::string finish, stop;
    size_t pos = 0;
    while (pos < event_log.size()) {
        size_t nl = event_log.find('\n', pos);
        if (nl == std::string::npos) nl = event_log.size();
        std::string line = event_log.substr(pos, nl - pos);
        pos = nl + 1;
        char* end = nullptr;
        double t = strtod(line.c_str(), &end);
        // Skips lines that do not begin with a time and a blank. The negated comparison also
        // rejects NaN, which "t < 0" would let through.
        if (end == line.c_str() || *end != ' ' || !(t >= 0)) continue;
        std::string rest = end + 1;
        size_t blank = rest.find(' ');
        std::string kind = rest.substr(0, blank);
        std::string details = blank == std::string::npos ? "" : rest.substr(blank + 1);
        tl.end = std::max(tl.end, t);

        if (kind == "task-start") {
            // A start ends the wait before it, and also a run whose exit was never logged.
            close_span(tl.waits, waiting, t);
            close_span(tl.runs, in_run, t);
            run++;
            tl.runs.push_back({t, t, "run " + std::to_string(run)});
            in_run = true;
        } else if (kind == "task-exit" || kind == "task-killed") {
            close_span(tl.suspensions, suspended, t);
            // The label has to be extended before close_span, which clears in_run.
            if (in_run) tl.runs.back().label += ": " + kind + " " + details;
            close_span(tl.runs, in_run, t);
        } else if (kind == "status") {
            TimelinePoint p;
            p.t = t;
            p.fraction = std::min(1.0, std::max(0.0, message_number(details, "fraction_done", 0)));
            p.cpu = std::max(0.0, message_number(details, "current_cpu_time", 0));
            p.run = run;
            tl.points.push_back(p);
            // A status without the tag repeats the last value and so makes no mark.
            double cp = message_number(details, "checkpoint_cpu_time", last_checkpoint_cpu);
            if (cp > last_checkpoint_cpu) {
                char text[64];
                snprintf(text, sizeof text, "checkpoint at CPU time %.1f s", cp);
                status_checkpoints.push_back({TimelineMark::kCheckpoint, t, text});
            }
            // Stored even when it fell: after 100, a restarted task reporting 40 and then 60 gets
            // a mark for 60.
            last_checkpoint_cpu = cp;
        } else if (kind == "control-sent") {
            if (details == "<suspend/>") {
                // A repeated suspend request keeps the span already open.
                if (!suspended) tl.suspensions.push_back({t, t, "suspended"});
                suspended = true;
            } else if (details == "<resume/>") {
                close_span(tl.suspensions, suspended, t);
            } else {
                tl.marks.push_back({TimelineMark::kRequest, t, "request " + tidy(details)});
            }
        } else if (kind == "trickle-up") {
            tl.marks.push_back({TimelineMark::kTrickle, t, "trickle-up " + tidy(details)});
        } else if (kind == "upload") {
            TimelineMark m{TimelineMark::kUpload, t, "upload " + tidy(details)};
            // The last " status=" counts, in case the text before it holds another; 8 is its
            // length. An upload without a status is not marked as failed.
            size_t at = details.rfind(" status=");
            m.failed = at != std::string::npos && atoi(details.c_str() + at + 8) != 0;
            if (m.failed) m.text = "upload FAILED: " + tidy(details);
            tl.marks.push_back(m);
        } else if (kind == "restart-wait") {
            close_span(tl.waits, waiting, t);
            tl.waits.push_back({t, t, "waiting " + tidy(details) + " s to restart"});
            waiting = true;
        } else if (kind == "finish-file") {
            finish = tidy(details);
            tl.ending = t;
        } else if (kind == "timeout" || kind == "interrupted" || kind == "run-limit" ||
                   kind == "die" || kind == "task-start-failed") {
            stop = kind + (details.empty() ? "" : " " + tidy(details));
            tl.ending = t;
        } else if (kind == "sim-exit") {
            // The exit supplies the ending time only if no finish or stop did. For the outcome, a
            // finish takes precedence over a stop, whichever came later.
            if (tl.ending < 0) tl.ending = t;
            if (!finish.empty()) {
                // "N "message" notice": the status, then what came with it.
                size_t blank = finish.find(' ');
                tl.outcome = "Finished with status " + finish.substr(0, blank);
                if (blank != std::string::npos) tl.outcome += ": " + finish.substr(blank + 1);
                tl.succeeded = details == "code=0";
            } else if (!stop.empty()) {
                tl.outcome = "Stopped: " + stop;
            } else {
                tl.outcome = "Ended without a finish";
            }
            size_t eq = details.find('=');
            tl.outcome += " (simulator exit code " +
                          tidy(eq == std::string::npos ? details : details.substr(eq + 1)) + ")";
        }
    }
    // Spans still open when the log breaks off are drawn up to the last event.
    if (in_run) tl.runs.back().to = tl.end;
    if (suspended) tl.suspensions.back().to = tl.end;
    if (waiting) tl.waits.back().to = tl.end;
    if (tl.outcome.empty()) tl.outcome = "No ending recorded (the simulator did not finish)";

    read_task_log(task_log, start_time, line_times, tl);
    // The task log says when a checkpoint was made; without such lines
    // (another task) a rise of the checkpoint CPU time shows it.
    bool logged = false;
    for (const TaskLogLine& l : tl.log_lines) {
        // Lines without a stamp have t = -1 and cannot be placed. 20 is the length of the compared
        // text.
        if (l.t >= 0 && l.text.compare(0, 20, "Checkpoint completed") == 0) {
            tl.marks.push_back({TimelineMark::kCheckpoint, l.t, l.text});
            logged = true;
        }
    }
    // Only one of the two sources is used, otherwise a checkpoint could show twice.
    if (!logged) tl.marks.insert(tl.marks.end(), status_checkpoints.begin(), status_checkpoints.end());
    // Checkpoints were appended after the other marks, so the list is out of order here; the
    // stable sort keeps the order of insertion for equal times.
    std::stable_sort(tl.marks.begin(), tl.marks.end(),
                     [](const TimelineMark& a, const TimelineMark& b) { return a.t < b.t; });
    return tl;
}

}  // namespace client_sim
