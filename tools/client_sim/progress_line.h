// What the task last reported and how the simulator shows it: the status
// message read back into numbers, a one-line progress text (fraction done,
// elapsed and CPU time, state) redrawn in place on a terminal, and the
// closing summary.
#ifndef HC_TOOLS_CLIENT_SIM_PROGRESS_LINE_H
#define HC_TOOLS_CLIENT_SIM_PROGRESS_LINE_H

#include <stdio.h>

#include <string>

namespace client_sim {

struct TaskStatus {
    bool valid = false;  // a status message has been read
    double current_cpu_time = 0;
    double checkpoint_cpu_time = 0;
    double fraction_done = 0;
    int other_pid = 0;
    double bytes_sent = 0;
    double bytes_received = 0;
};

// Reads a status message; the three times are required, the process id and
// byte counts optional (absent: 0). False, `status` untouched, otherwise.
bool parse_status_message(const char* msg, TaskStatus& status);

// "  42.0% done, elapsed 00:01:23, CPU 00:00:45, run 1, running".
std::string progress_text(const TaskStatus& status, double elapsed, int run,
                          const std::string& state);

// Redraws one line in place; does nothing unless enabled (the simulator
// enables it when standard output is a terminal).
class ProgressLine {
  public:
    explicit ProgressLine(FILE* out, bool enabled) : out_(out), enabled_(enabled) {}
    void show(const std::string& text);
    // Ends the line so that later output starts on a fresh one.
    void clear();

  private:
    FILE* out_;
    bool enabled_;
    bool shown_ = false;
    std::string last_;
};

}  // namespace client_sim

#endif
