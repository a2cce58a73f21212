/*
 * Forwards each way of ending a task to the client runtime call of the same purpose.
 */
#include "runtime/task_endings.h"

#include "runtime/finish.h"

namespace {

class RUNTIME_ENDINGS : public TASK_ENDINGS {
  public:
    void finish(int status) override { kavri_finish(status); }
    void finish_message(int status, const char* message, bool is_notice) override {
        kavri_finish_message(status, message, is_notice);
    }
    int temporary_exit(int delay, const char* reason, bool is_notice) override {
        return kavri_temporary_exit(delay, reason, is_notice);
    }
    void exit(int status) override { kavri_exit(status); }
};

}  // namespace

TASK_ENDINGS& runtime_endings() {
    // Built on the first call and kept until the process ends, so callers own nothing.
    static RUNTIME_ENDINGS endings;
    return endings;
}
