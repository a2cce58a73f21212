// The two endings the client understands: finished (the job is done or has
// failed for good) and temporarily exited (start me again later). Both leave
// a file in the slot directory and release the slot lock.
#ifndef HC_RUNTIME_FINISH_H
#define HC_RUNTIME_FINISH_H

#define FINISH_FILE "kavri_finish_called"
#define TEMPORARY_EXIT_FILE "kavri_temporary_exit"

// kavri_finish_message(status, nullptr, false).
[[noreturn]] void kavri_finish(int status);

// Lets the timer thread go quiet (2 s), writes the finish file (main program
// only): the status, then with `msg` the message and "notice" or an empty
// line; and ends the process with `status`. A finish file that cannot be
// written is reported on standard error.
[[noreturn]] void kavri_finish_message(int status, const char* msg, bool is_notice);

// Writes the temporary-exit file (the delay in seconds, then the reason and
// "notice" when given) and ends the process with 0. Returns -108 only when
// the file cannot be created; the process then goes on. A failure to create
// or fill the file is reported on standard error.
int kavri_temporary_exit(int delay, const char* reason, bool is_notice);

// Releases the slot lock, kills descendants when managed, marks diagnostics
// finished, flushes every stream and ends the process at once with `status`.
[[noreturn]] void kavri_exit(int status);

#endif
