#include "support/clock.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

namespace hc {
namespace {

class SystemClock : public Clock {
public:
    double now() override {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return tv.tv_sec + tv.tv_usec / 1e6;
    }
    double monotonic() override {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }
    void sleep(double seconds) override {
        if (!(seconds > 0)) return;
        struct timespec ts;
        // Without fmod: the timer thread sleeps ten times a second, and a
        // call into the maths library is a page more to touch each time.
        ts.tv_sec = static_cast<time_t>(seconds);
        ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
        if (ts.tv_nsec > 999999999) ts.tv_nsec = 999999999;
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    double random() override { return static_cast<double>(rand()) / 2147483647.0; }
};

Clock* g_installed = nullptr;

}  // namespace

Clock& system_clock() {
    // Never destroyed: other threads still read the time while the process
    // exits.
    static SystemClock* c = new SystemClock;
    return *c;
}

Clock& clock() { return g_installed ? *g_installed : system_clock(); }

void set_clock(Clock* c) { g_installed = c; }

}  // namespace hc
