// How the task driver ends the task. The program ends through the client
// runtime, whose finish and exit calls never return; tests substitute
// endings that record the call and return, so a whole ending can be checked
// in-process.
#ifndef HC_DRIVER_TASK_ENDINGS_H
#define HC_DRIVER_TASK_ENDINGS_H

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
