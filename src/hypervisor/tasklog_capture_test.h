// Test helper: sends standard error (the task log) to a file while the object
// lives, so a test can read back the lines the controller wrote.
#ifndef HC_HYPERVISOR_TASKLOG_CAPTURE_TEST_H
#define HC_HYPERVISOR_TASKLOG_CAPTURE_TEST_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/test_util.h"

namespace hc_test {

class TaskLogCapture {
  public:
    explicit TaskLogCapture(const std::string& path) : path_(path) {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~TaskLogCapture() { restore(); }
    TaskLogCapture(const TaskLogCapture&) = delete;
    TaskLogCapture& operator=(const TaskLogCapture&) = delete;

    // Everything written so far; capturing goes on.
    std::string text() {
        fflush(stderr);
        return read_all(path_);
    }
    // The messages written so far, without the time and pid prefix of the
    // task log ("YYYY-MM-DD HH:MM:SS (PID): ").
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        std::string all = text();
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            size_t sep = line.find("): ");
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
            start = end + 1;
        }
        return out;
    }
    // Forgets what was written so far.
    void clear() {
        fflush(stderr);
        if (ftruncate(2, 0) == 0) lseek(2, 0, SEEK_SET);
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

}  // namespace hc_test

#endif
