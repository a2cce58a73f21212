// The task log: every diagnostic line of the task driver, the job and
// checkpoint readers and the VM controller goes through vboxlog_msg. Standard
// error is the slot's stderr.txt once diagnostics are set up.
#ifndef HC_TASKLOG_VBOXLOGGING_H
#define HC_TASKLOG_VBOXLOGGING_H

// Writes "<local %Y-%m-%d %H:%M:%S> (<pid>): <message>\n" to standard error.
// Returns the number of characters the message part produced; a null format
// writes nothing and returns 0.
int vboxlog_msg(const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
