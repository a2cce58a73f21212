// How the task ends: the one door for every ending, used by the task driver
// and by the VM controller's failure report alike. The program ends through
// the client runtime, whose finish and exit calls never return; tests
// substitute endings that record the call and return (recording_endings_test.h),
// so a whole ending can be checked in-process.
#ifndef HC_RUNTIME_TASK_ENDINGS_H
#define HC_RUNTIME_TASK_ENDINGS_H

class TASK_ENDINGS {
  public:
    virtual ~TASK_ENDINGS() = default;
    // kavri_finish / kavri_finish_message.
    virtual void finish(int status) = 0;
    virtual void finish_message(int status, const char* message, bool is_notice) = 0;
    // kavri_temporary_exit: returns (-108) only when the exit file cannot be
    // written.
    virtual int temporary_exit(int delay, const char* reason, bool is_notice) = 0;
    // kavri_exit: ends the process without an exit file.
    virtual void exit(int status) = 0;
};

// The endings of the client runtime.
TASK_ENDINGS& runtime_endings();

#endif
