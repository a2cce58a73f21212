// When each line of the task log appeared, as the simulator saw it: the
// log's own stamps hold whole seconds only, and the timeline places each
// line at its time.
#ifndef HC_TOOLS_CLIENT_SIM_LOG_LINE_TIMES_H
#define HC_TOOLS_CLIENT_SIM_LOG_LINE_TIMES_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace client_sim {

class LogLineTimes {
  public:
    explicit LogLineTimes(std::string path) : path_(std::move(path)) {}
    // Notes `now` for every whole line added since the last call; a file
    // that shrank was started again, and its lines are counted on.
    void poll(double now);
    // The time each line was first seen, in file order.
    const std::vector<double>& times() const { return times_; }

  private:
    std::string path_;
    int64_t offset_ = 0;
    std::vector<double> times_;
};

}  // namespace client_sim

#endif
