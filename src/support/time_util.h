// Wall-clock time, interruption-proof sleeping, date text, CPU time and the
// small numeric helpers that go with them. Every read of the time, every
// sleep and every random draw goes through hc::clock() so tests can fake it.
#ifndef HC_SUPPORT_TIME_UTIL_H
#define HC_SUPPORT_TIME_UTIL_H

// Seconds since the epoch, microsecond resolution.
double dtime();

// The start of the current UTC day (now minus its remainder modulo 86400 s).
double dday();

// Sleeps at least `seconds` - 0.01 s overall, measured on the monotonic
// clock (a change of the wall clock does not change it); wake-ups by
// signals are absorbed. Whole seconds are slept first, then the fraction.
void kavri_sleep(double seconds);

// "---" for 0, else the local time of `t` as "%d-%b-%Y %H:%M:%S". The text
// lives in a 100-byte per-thread buffer overwritten by the next call.
const char* time_to_string(double t);

// User + system CPU time of the whole process, in seconds: 0, or -132 when
// getrusage fails (t is then left alone).
int kavri_calling_thread_cpu_time(double& t);

// Exponentially decaying average of work per day with the given half-life.
void update_average(double now, double work_start_time, double work, double half_life, double& avg,
                    double& avg_time);

// A normally distributed number (mean 0, deviation 1), Box-Muller, drawn in
// pairs; the second of each pair is cached for the next call.
double rand_normal();

// True when `x` is neither infinite nor NaN.
bool kavri_is_finite(double x);

#endif
