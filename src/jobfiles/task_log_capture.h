// Test helper: collects what the code under test writes to the task log and
// hands back the message part of each line (what follows "(pid): ").
#ifndef HC_JOBFILES_TASK_LOG_CAPTURE_H
#define HC_JOBFILES_TASK_LOG_CAPTURE_H

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

class TaskLogCapture {
  public:
    TaskLogCapture() { ::testing::internal::CaptureStderr(); }
    ~TaskLogCapture() {
        if (!taken_) ::testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> messages() {
        taken_ = true;
        std::istringstream in(::testing::internal::GetCapturedStderr());
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            size_t p = line.find("): ");
            out.push_back(p == std::string::npos ? line : line.substr(p + 3));
        }
        return out;
    }

  private:
    bool taken_ = false;
};

#endif
