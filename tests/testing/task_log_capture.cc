/*
 * Points file descriptor 2 at a file, so that text written through stdio and straight to the
 * descriptor both land there. start() keeps a duplicate of the old descriptor in saved_, and
 * stop(), also run by the destructor, puts it back. text() reads the file by its path, so it works
 * before and after stop().
 */
#include "testing/task_log_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace hc_test {

std::vector<std::string> task_log_messages(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t sep = line.find("): ");
        out.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
        start = end + 1;
    }
    return out;
}

TaskLogCapture::TaskLogCapture() : own_dir_(new TempDir) {
    start(own_dir_->file("stderr.txt"));
}

TaskLogCapture::TaskLogCapture(const std::string& path) {
    start(path);
}

void TaskLogCapture::start(const std::string& path) {
    path_ = path;
    fflush(stderr);
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 0);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 2);
    close(fd);
}

TaskLogCapture::~TaskLogCapture() {
    stop();
}

std::string TaskLogCapture::text() {
    fflush(stderr);
    return read_all(path_);
}

void TaskLogCapture::clear() {
    fflush(stderr);
    // Without O_APPEND the offset must return to 0 as well, or the next write would leave a gap of
    // zero bytes. After stop() descriptor 2 is the real standard error again and is left alone.
    if (saved_ >= 0 && ftruncate(2, 0) == 0) lseek(2, 0, SEEK_SET);
}

void TaskLogCapture::stop() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
}

}  // namespace hc_test
