// VirtualBox's log files: VBox.log lines carry the time since the VM process
// started ("HH:MM:SS.ffffff "), logs rotate at each start (VBox.log.1 to .3),
// and VBoxSVC.log in the user home records the service's events.
#ifndef HC_TOOLS_VBOXMANAGE_VBOX_LOG_H
#define HC_TOOLS_VBOXMANAGE_VBOX_LOG_H

#include <string>

#include "home.h"
#include "host.h"
#include "version.h"

namespace standin {

std::string log_time(double elapsed);

class LogFile {
  public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    // Creates the file anew; times count from `start` (monotonic seconds).
    bool create(const std::string& path, double start);
    void raw(const std::string& text);
    // One time-stamped line per call, written in one piece.
    void line(const std::string& text);

  private:
    int fd_ = -1;
    double start_ = 0;
};

// VBox.log -> VBox.log.1 -> .2 -> .3; the oldest is dropped.
void rotate_log(const std::string& path);
// Appends an event to VBoxSVC.log, writing its header first when it is new
// (only the header when `text` is empty).
void svc_log(const Home& home, double svc_start, const Version& version, const HostPlatform& host,
             const std::string& text);

}  // namespace standin

#endif
