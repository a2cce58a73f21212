// The runtime's timer thread, which wakes every 0.1 s to take the client's
// messages, count down to checkpoints, watch that the client lives and send
// the queued notices; and the worker's SIGALRM timer, through which the
// timer thread can end the process or hold the worker while suspended.
#ifndef HC_RUNTIME_TIMER_THREAD_H
#define HC_RUNTIME_TIMER_THREAD_H

// The timer thread's stack, as small as its bounded work allows.
constexpr int TIMER_THREAD_STACK_SIZE = 32768;

// One 0.1-s step of the timer thread's work. False when the thread must
// end, having asked the worker to end the process.
bool timer_tick();

// Records the calling thread as the worker and starts the timer thread: 0,
// or the pthread error (reported on standard error).
int start_timer_thread();

// Installs worker_signal_handler for SIGALRM and a 0.1-s interval timer: 0,
// or the failed call's result (reported with perror).
int start_worker_signals();

// The worker's SIGALRM handler: ends the process when the timer thread
// asked for it; with the runtime acting on requests itself, holds the worker
// while suspended outside critical sections.
void worker_signal_handler(int);

#endif
