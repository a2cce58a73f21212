// The simulator's event log: one line per event, "<seconds> <kind> <details>",
// the seconds counted from the simulator's start with three decimals, so a
// test or a developer can grep for what happened and when.
//
//   12.301 status <current_cpu_time>1.2e+01</current_cpu_time>...
//   30.000 control-sent <suspend/>
//   45.210 task-exit status=0 finish
#ifndef HC_TOOLS_CLIENT_SIM_EVENT_LOG_H
#define HC_TOOLS_CLIENT_SIM_EVENT_LOG_H

#include <stdio.h>

#include <string>

namespace client_sim {

// `text` fit for one line: line breaks are dropped (messages are sequences
// of elements, one per line) and other control characters become blanks.
std::string one_line(const std::string& text);

// "%.3f <kind>" and, when `details` is not empty, a blank and the details
// made one line. Negative times count as 0.
std::string format_event(double seconds, const std::string& kind, const std::string& details);

class EventLog {
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Creates (or empties) the log file: false when it cannot be.
    bool open(const std::string& path, double start_time);
    // Also copies every line to `f` (null: no copy).
    void set_echo(FILE* f) { echo_ = f; }

    // Seconds since the start time.
    double elapsed() const;
    // Writes one event line and flushes it, so it survives an abrupt end.
    void add(const std::string& kind, const std::string& details = "");

    const std::string& path() const { return path_; }

  private:
    FILE* file_ = nullptr;
    FILE* echo_ = nullptr;
    double start_ = 0;
    std::string path_;
};

}  // namespace client_sim

#endif
