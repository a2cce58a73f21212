// The one seam through which the program reads the time, sleeps and draws
// random numbers. Production code uses the system clock; tests install a fake
// so that retries and long waits cost no real time.
#ifndef HC_SUPPORT_CLOCK_H
#define HC_SUPPORT_CLOCK_H

namespace hc {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock seconds since the epoch.
    virtual double now() = 0;
    // Seconds on a clock that is never set, from an arbitrary start: what
    // intervals are measured with, so that a wall clock set back or forward
    // neither stretches nor cuts them.
    virtual double monotonic() = 0;
    // Sleeps for the given seconds (a fake may just advance its time).
    virtual void sleep(double seconds) = 0;
    // A pseudo-random number in [0, 1].
    virtual double random() = 0;
};

// The clock in use; the system clock unless a test installed another.
Clock& clock();

// Installs `c` as the clock in use; nullptr restores the system clock.
// The caller keeps ownership and must outlive its use.
void set_clock(Clock* c);

// The real clock: gettimeofday, CLOCK_MONOTONIC, nanosleep across
// interruptions, rand().
Clock& system_clock();

}  // namespace hc

#endif
