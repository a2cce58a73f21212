// Something that happens while a task runs, for a scripted request to wait
// for instead of a time: a line in the task log, the start or the end of a
// VBoxManage call of the stand-in, a file appearing in the slot, or an event
// of the simulator's own log. The fault campaign kills tasks at the same
// moments.
//
//   log:VM is online                 the first task log line holding the text
//   call-start#2:snapshot take       the second `snapshot ... take` begun
//   call-end+0.5:modifyvm --cpus     half a second after one ended
//   file:shared/done                 the slot holds shared/done
//   event#4:graphics                 the simulator logged its fourth graphics
#ifndef HC_TOOLS_CLIENT_SIM_EVENT_TRIGGER_H
#define HC_TOOLS_CLIENT_SIM_EVENT_TRIGGER_H

#include <stdio.h>

#include <string>
#include <vector>

namespace client_sim {

struct Trigger {
    enum Kind { kLog, kCallStart, kCallEnd, kFile, kSimEvent };
    Kind kind = kLog;
    std::string text;
    int nth = 1;       // the nth time it happens
    double delay = 0;  // seconds after that
};

// "KIND[#N][+DELAY]:TEXT" (above). False with `error` set.
bool parse_trigger(const std::string& text, Trigger& trigger, std::string& error);
// The same form back, for the event log.
std::string describe_trigger(const Trigger& trigger);

// A VBoxManage call (its arguments, "-q" aside) matches a pattern of words
// when its first argument is the first word and every other word is one of
// its arguments: "modifyvm --memory", "snapshot take".
bool call_matches(const std::vector<std::string>& args, const std::string& pattern);

// Where the happenings are seen.
struct TriggerSources {
    std::string slot;         // the task log is its stderr.txt; files are relative to it
    std::string vbox_home;    // the stand-in's call logs
    std::string event_log;    // the simulator's
    // The VirtualBox home of the environment (VBOX_USER_HOME, else
    // HOME/.VirtualBox), as the stand-in finds it.
    static std::string default_vbox_home();
};

// The complete lines a file gains, from its size when watching began; a file
// that shrank (emptied) is read again from its start.
class LineFollower {
  public:
    explicit LineFollower(const std::string& path);
    ~LineFollower();
    LineFollower(const LineFollower&) = delete;
    LineFollower& operator=(const LineFollower&) = delete;
    // The next new complete line into `line` (without its line feed).
    bool next(std::string& line);

  private:
    std::string path_;
    long offset_ = 0;
    std::string partial_;
    std::string buffered_;  // read, not yet returned
    size_t at_ = 0;
};

// Watches for one trigger from the moment it is made.
class TriggerWatch {
  public:
    TriggerWatch(const Trigger& trigger, const TriggerSources& sources);
    // True once the trigger happened its nth time and its delay has passed
    // (`now` in any steady seconds).
    bool poll(double now);
    // It happened (the delay may still run).
    bool seen() const { return seen_at_ >= 0; }
    const Trigger& trigger() const { return trigger_; }

  private:
    bool matches(const std::string& line) const;

    Trigger trigger_;
    std::string file_;
    LineFollower lines_;
    int count_ = 0;
    double seen_at_ = -1;
};

}  // namespace client_sim

#endif
