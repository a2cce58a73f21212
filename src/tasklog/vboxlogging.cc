/*
 * Stamps each message with time and process id and flushes it to standard error before returning.
 */
#include "tasklog/vboxlogging.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "support/clock.h"

int vboxlog_msg(const char* format, ...) {
    if (!format) return 0;

    time_t now = static_cast<time_t>(hc::clock().now());
    struct tm tm;
    char stamp[255];
    // If the time cannot be converted, the stamp is empty and the message is still written.
    if (!localtime_r(&now, &tm) || strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        stamp[0] = 0;

    // One locked stream for the whole line, so lines from two threads
    // never interleave.
    flockfile(stderr);
    fprintf(stderr, "%s (%d): ", stamp, static_cast<int>(getpid()));
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stderr, format, ap);
    va_end(ap);
    fputc('\n', stderr);
    fflush(stderr);
    funlockfile(stderr);
    // A failed write, negative from vfprintf, is reported as 0.
    return n < 0 ? 0 : n;
}
