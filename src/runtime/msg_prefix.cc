/*
 * Builds the prefix in a chain that stops at the first failing step, whose name then replaces the
 * prefix in the buffer.
 */
#include "runtime/msg_prefix.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "support/clock.h"

char* kavri_msg_prefix(char* buf, int size) {
    if (!buf || size <= 0) return buf;
    double now = hc::clock().now();
    const char* failure = nullptr;
    char hms[64];
    struct tm tm;
    time_t t = static_cast<time_t>(now);
    // The negated form also catches NaN, which compares false with everything.
    if (!(now >= 0)) {
        failure = "time() failed";
    } else if (!localtime_r(&t, &tm)) {
        failure = "localtime() failed";
    } else if (strftime(hms, sizeof hms, "%H:%M:%S", &tm) == 0) {
        failure = "strftime() failed";
    } else if (snprintf(buf, static_cast<size_t>(size), "%s (%d):", hms,
                        static_cast<int>(getpid())) < 0) {
        failure = "sprintf() failed";
    }
    // A cut prefix does not count as a failure, because snprintf then returns the full length, not
    // a negative number.
    if (failure) snprintf(buf, static_cast<size_t>(size), "%s", failure);
    return buf;
}
