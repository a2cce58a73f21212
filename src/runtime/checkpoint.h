// Checkpoint timing and critical sections: the timer thread counts down to
// the next checkpoint once a second; the task asks whether one is due, takes
// it inside a critical section and reports its completion.
#ifndef HC_RUNTIME_CHECKPOINT_H
#define HC_RUNTIME_CHECKPOINT_H

// True when a checkpoint is due; a critical section is then open until
// kavri_checkpoint_completed.
bool kavri_time_to_checkpoint();

// Records the CPU time checkpointed, restarts the countdown from now, ends
// the critical section: 0.
int kavri_checkpoint_completed();

void kavri_begin_critical_section();
// Ends one level (never below 0). At the outermost level, when the runtime
// acts on requests itself, a pending quit, abort or vanished client ends
// the process and a deferred suspend holds the caller until resumed.
void kavri_end_critical_section();

// Checkpoints no more often than every `seconds`: 0.
int kavri_set_min_checkpoint_period(int seconds);

// Seconds between checkpoints: the init data's period (whole seconds) or the
// task's minimum, whichever is larger; 300 when both are 0.
int checkpoint_interval();

#endif
