#include "support/time_util.h"

#include <math.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include "support/clock.h"
#include "support/error_numbers.h"

double dtime() {
    return hc::clock().now();
}

double dday() {
    double now = dtime();
    return now - fmod(now, 86400);
}

void kavri_sleep(double seconds) {
    // The first pass sleeps the requested time; later passes make up for
    // wake-ups by signals. Whole seconds first, then the remaining fraction.
    // Less than a microsecond is no sleep at all. What remains is measured
    // on the monotonic clock: a wall clock set back an hour would otherwise
    // make the sleep an hour longer.
    double end = hc::clock().monotonic() + seconds - 0.01;
    double r = seconds;
    while (r >= 1e-6) {
        hc::clock().sleep(r >= 1 ? floor(r) : r);
        r = end - hc::clock().monotonic();
    }
}

const char* time_to_string(double t) {
    // Per thread: the timer thread and the main thread both format dates.
    static thread_local char buf[100];
    if (t == 0) {
        snprintf(buf, sizeof buf, "---");
        return buf;
    }
    time_t x = static_cast<time_t>(t);
    struct tm tm;
    if (!localtime_r(&x, &tm) || strftime(buf, sizeof buf, "%d-%b-%Y %H:%M:%S", &tm) == 0) {
        buf[0] = '\0';
    }
    return buf;
}

int kavri_calling_thread_cpu_time(double& t) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return ERR_GETRUSAGE;
    t = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
        ru.ru_stime.tv_usec / 1e6;
    return 0;
}

void update_average(double now, double work_start_time, double work, double half_life, double& avg,
                    double& avg_time) {
    if (avg_time) {
        double diff = now - avg_time;
        if (diff < 0) diff = 0;
        double weight = exp(-diff * M_LN2 / half_life);
        avg *= weight;
        if (1 - weight > 1e-6) {
            avg += work / (diff / 86400) * (1 - weight);
        } else {
            avg += work * M_LN2 * 86400 / half_life;
        }
    } else if (work) {
        avg = work / ((now - work_start_time) / 86400);
    }
    avg_time = now;
}

double rand_normal() {
    static bool cached = false;
    static double cached_value = 0;
    if (cached) {
        cached = false;
        return cached_value;
    }
    double u1 = hc::clock().random();
    double u2 = hc::clock().random();
    // log(0) would make the pair infinite; 0 becomes the smallest draw.
    if (!(u1 > 0)) u1 = 1 / 2147483647.0;
    double r = sqrt(-2 * log(u1));
    double theta = u2 * 6.2831852;
    cached_value = r * sin(theta);
    cached = true;
    return r * cos(theta);
}

bool kavri_is_finite(double x) {
    return isfinite(x);
}
