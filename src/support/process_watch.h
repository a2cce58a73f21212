// Watching one process for its end, cheaply enough to look once a second:
// one system call a look answers both "gone" and "ended, waiting to be
// collected" (a zombie), where the general check in proc_util needs two.
#ifndef HC_SUPPORT_PROCESS_WATCH_H
#define HC_SUPPORT_PROCESS_WATCH_H

namespace hc {

class ProcessWatch {
  public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // True while process `pid` runs: it exists and has not ended. A new pid
    // starts a new watch, and so does the first look after an end was seen;
    // pid <= 0 is no process. Where the system cannot
    // hold the process (process_watch_linux.cc), the check of proc_util's
    // process_exists stands in.
    bool running(int pid);
    // As running(pid), looking in the same system call whether descriptor
    // `other` has input waiting: `other_waiting` is false only when the
    // look found none.
    bool running(int pid, int other, bool& other_waiting);

  private:
    // Drops what the watch holds.
    void release();

    int pid_ = 0;
    // The system's handle on the watched process; -1 for none.
    int handle_ = -1;
    // The system refused a handle: proc_util's check is used from then on.
    bool unsupported_ = false;
};

}  // namespace hc

#endif
