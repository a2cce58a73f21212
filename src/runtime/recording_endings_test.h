// Test double for the task's endings: each call is recorded and returns
// instead of ending the process, so a test sees how the task ended.
#ifndef HC_RUNTIME_RECORDING_ENDINGS_TEST_H
#define HC_RUNTIME_RECORDING_ENDINGS_TEST_H

#include <string>
#include <vector>

#include "runtime/task_endings.h"

namespace hc_test {

struct Ending {
    std::string kind;  // "finish", "finish_message", "temporary_exit", "exit", "" = none
    int status = 0;    // the status, or the delay of a temporary exit
    bool has_reason = false;
    std::string reason;
    bool is_notice = false;
};

class RecordingEndings : public TASK_ENDINGS {
  public:
    void finish(int status) override { record("finish", status, nullptr, false); }
    void finish_message(int status, const char* message, bool is_notice) override {
        record("finish_message", status, message, is_notice);
    }
    int temporary_exit(int delay, const char* reason, bool is_notice) override {
        record("temporary_exit", delay, reason, is_notice);
        return temporary_exit_result;
    }
    void exit(int status) override { record("exit", status, nullptr, false); }

    // The first ending; a second one is a fault of the code under test.
    Ending first() const { return endings.empty() ? Ending() : endings.front(); }

    std::vector<Ending> endings;
    // What temporary_exit returns: 0 stands for the process ending.
    int temporary_exit_result = 0;

  private:
    void record(const char* kind, int status, const char* reason, bool is_notice) {
        Ending e;
        e.kind = kind;
        e.status = status;
        e.has_reason = reason != nullptr;
        if (reason) e.reason = reason;
        e.is_notice = is_notice;
        endings.push_back(e);
    }
};

}  // namespace hc_test

#endif
