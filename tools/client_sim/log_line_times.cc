#include "log_line_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace client_sim {

namespace {

// Lines beyond this many are left to their stamps.
const size_t kMaxLines = 1 << 20;

}  // namespace

void LogLineTimes::poll(double now) {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return;
    if (st.st_size < offset_) offset_ = 0;
    if (st.st_size == offset_ || times_.size() >= kMaxLines) return;
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[65536];
    ssize_t n;
    int64_t at = offset_;
    while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(at))) > 0) {
        // Only whole lines count; a line being written is seen when whole.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') continue;
            offset_ = at + i + 1;
            if (times_.size() < kMaxLines) times_.push_back(now);
        }
        at += n;
    }
    close(fd);
}

}  // namespace client_sim
