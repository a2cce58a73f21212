// Sends standard error (the task log) to a file while the object lives, so a
// test can read back the lines the code under test wrote.
//
//   hc_test::TaskLogCapture log;
//   job.parse(...);
//   EXPECT_EQ(log.messages(), (std::vector<std::string>{"VBOX_JOB::parse(): ..."}));
#ifndef HC_TESTS_TESTING_TASK_LOG_CAPTURE_H
#define HC_TESTS_TESTING_TASK_LOG_CAPTURE_H

#include <memory>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace hc_test {

// The message of each task log line: what follows the "(pid): " of the
// "YYYY-MM-DD HH:MM:SS (PID): " prefix, or the whole line when it has none.
std::vector<std::string> task_log_messages(const std::string& text);

class TaskLogCapture {
  public:
    // Into a file of its own.
    TaskLogCapture();
    // Into `path`, created or emptied.
    explicit TaskLogCapture(const std::string& path);
    ~TaskLogCapture();
    TaskLogCapture(const TaskLogCapture&) = delete;
    TaskLogCapture& operator=(const TaskLogCapture&) = delete;

    // Everything written so far; capturing goes on.
    std::string text();
    // The messages written so far.
    std::vector<std::string> messages() { return task_log_messages(text()); }
    // Forgets what was written so far.
    void clear();
    // Gives standard error back; text() still reads what was captured.
    void stop();

  private:
    void start(const std::string& path);

    std::unique_ptr<TempDir> own_dir_;
    std::string path_;
    int saved_ = -1;
};

}  // namespace hc_test

#endif
