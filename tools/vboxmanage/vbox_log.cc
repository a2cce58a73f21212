/*
 * Writes the two kinds of log. LogFile keeps one descriptor open and stamps its lines with
 * monotonic time since a given start, while svc_log opens the shared service log anew on each call
 * and stamps with wall-clock time. Write errors are dropped, so logging does not stop the caller.
 */
#include "vbox_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform.h"
#include "util.h"

namespace standin {

// 3725.5 seconds give "01:02:05.500000". Negative times, possible in svc_log when the wall clock
// is set back, show as zero.
std::string log_time(double elapsed) {
    if (elapsed < 0) elapsed = 0;
    long long micros = static_cast<long long>(elapsed * 1e6);
    long long secs = micros / 1000000;
    return strformat("%02lld:%02lld:%02lld.%06lld", secs / 3600, secs / 60 % 60, secs % 60,
                     micros % 1000000);
}

LogFile::~LogFile() {
    if (fd_ >= 0) close(fd_);
}

// May be called again: the earlier descriptor is closed first. Existing content is truncated, so a
// log worth keeping must be rotated before this.
bool LogFile::create(const std::string& path, double start) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    start_ = start;
    return fd_ >= 0;
}

void LogFile::raw(const std::string& text) {
    // Without an open file, logging silently does nothing.
    if (fd_ < 0) return;
    ssize_t n = write(fd_, text.data(), text.size());
    (void)n;
}

void LogFile::line(const std::string& text) {
    raw(log_time(monotonic_seconds() - start_) + " " + text + "\n");
}

void rotate_log(const std::string& path) {
    // Goes from oldest to newest, so that each rename moves into a freed name. Files that do not
    // exist yet just make their rename fail.
    unlink((path + ".3").c_str());
    rename((path + ".2").c_str(), (path + ".3").c_str());
    rename((path + ".1").c_str(), (path + ".2").c_str());
    rename(path.c_str(), (path + ".1").c_str());
}

void svc_log(const Home& home, double svc_start, const Version& version, const HostPlatform& host,
             const std::string& text) {
    double now = now_epoch();
    std::string stamp = log_time(now - svc_start);
    // The first call that reaches the service writes the header, even when
    // several start at once.
    int fd = open(home.svc_log().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL lets just one caller create the file, and that caller alone writes the header.
    if (fd >= 0) {
        std::string header =
            strformat("VirtualBox XPCOM Server %s %s (Jan 16 2024 11:01:32) release log\n",
                      version.display().c_str(), host.tag().c_str());
        const std::string lines[] = {
            "Log opened " + iso_time(now, true),
            "Build Type: release",
            std::string("OS Product: ") + host.os_product(),
            "Executable: " + dir_name(self_exe_path()) + "/VBoxSVC",
            strformat("Process ID: %ld", static_cast<long>(getpid())),
        };
        for (const std::string& line : lines) header += stamp + " main     " + line + "\n";
        header += stamp + "          VirtualBox: object creation starts\n";
        header += stamp + "          Home directory: '" + home.dir + "'\n";
        ssize_t n = write(fd, header.data(), header.size());
        (void)n;
        close(fd);
    }
    // Every caller, including the one that wrote the header, appends its own event here.
    if (!text.empty()) append_file(home.svc_log(), stamp + " main     " + text + "\n");
}

}  // namespace standin
