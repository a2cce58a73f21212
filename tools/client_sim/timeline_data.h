// What a rehearsal looked like over time, gathered after it from the
// simulator's event log and the task log: progress and CPU time from the
// status messages, the task's runs, suspensions and restart waits, the
// checkpoints, trickles, uploads and requests, the ending, and the task
// log's key lines with the time each was written. timeline_page.h draws it.
#ifndef HC_TOOLS_CLIENT_SIM_TIMELINE_DATA_H
#define HC_TOOLS_CLIENT_SIM_TIMELINE_DATA_H

#include <stddef.h>

#include <string>
#include <vector>

namespace client_sim {

// One status message: seconds since the simulator started, the fraction
// done (0..1) and the CPU time the task reported.
struct TimelinePoint {
    double t = 0;
    double fraction = 0;
    double cpu = 0;
    int run = 0;
};

// A stretch of time: a run of the task, a suspension, a wait to restart.
struct TimelineSpan {
    double from = 0;
    double to = 0;
    std::string label;
};

struct TimelineMark {
    enum Kind { kCheckpoint, kTrickle, kUpload, kRequest };
    Kind kind = kRequest;
    double t = 0;
    std::string text;
    bool failed = false;  // an upload the client could not make
};

// A key line of the task log, `t` seconds after the simulator started (the
// log's stamps have whole seconds: the middle of its second; -1 when the
// line had no stamp).
struct TaskLogLine {
    double t = -1;
    std::string text;
};

struct Timeline {
    double end = 0;  // the last event's time
    std::vector<TimelinePoint> points;
    std::vector<TimelineSpan> runs, suspensions, waits;
    std::vector<TimelineMark> marks;
    std::vector<TaskLogLine> log_lines;
    size_t log_lines_left_out = 0;  // key lines beyond kMaxLogLines
    std::string outcome;            // how the rehearsal ended
    double ending = -1;             // when: the finish file or the stop; -1 unknown
    bool succeeded = false;         // finished with status 0
};

// At most this many key lines of the task log are kept (the first ones).
constexpr size_t kMaxLogLines = 400;

// The number inside <tag>...</tag> of `message`; `missing` without one.
double message_number(const std::string& message, const char* tag, double missing);

// From the text of the event log and of the task log (stderr.txt); the
// simulator started at `start_time` (seconds since the epoch), which places
// the task log's local-time stamps. `line_times`, when given, holds when the
// simulator saw each task log line appear: a line is placed there when that
// falls within the second its stamp names.
Timeline read_timeline(const std::string& event_log, const std::string& task_log,
                       double start_time, const std::vector<double>& line_times = {});

}  // namespace client_sim

#endif
