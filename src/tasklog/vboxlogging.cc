#include "tasklog/vboxlogging.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "support/clock.h"
#include "support/proc_util.h"

int vboxlog_msg(const char* format, ...) {
    if (!format) return 0;

    time_t now = static_cast<time_t>(hc::clock().now());
    struct tm tm;
    char stamp[255];
    if (!localtime_r(&now, &tm) || strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        stamp[0] = 0;

    // A line that fits is made first and written in one call (standard
    // error has no buffer: each part would be a write of its own); a longer
    // one goes out in parts. One locked stream for the whole line, so lines
    // from two threads never interleave.
    char line[1024];
    int head = snprintf(line, sizeof line, "%s (%d): ", stamp, own_pid());
    va_list ap;
    va_start(ap, format);
    int n = -1;
    if (head > 0 && static_cast<size_t>(head) < sizeof line) {
        n = vsnprintf(line + head, sizeof line - head, format, ap);
    }
    va_end(ap);
    flockfile(stderr);
    if (n >= 0 && static_cast<size_t>(head + n) + 1 < sizeof line) {
        line[head + n] = '\n';
        fwrite(line, 1, static_cast<size_t>(head + n) + 1, stderr);
    } else {
        fprintf(stderr, "%s (%d): ", stamp, own_pid());
        va_start(ap, format);
        n = vfprintf(stderr, format, ap);
        va_end(ap);
        fputc('\n', stderr);
    }
    fflush(stderr);
    funlockfile(stderr);
    return n < 0 ? 0 : n;
}
