// The watch holds a pidfd: it becomes readable once the process has ended,
// zombie or collected, and while it is held no new process given the same
// number can pass for the one watched. A look is one poll() with no wait.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

// The C library has pidfd_open from glibc 2.36; with an older one every
// look is proc_util's check.
#if __has_include(<sys/pidfd.h>)
// Its 2.36 header declares the functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#define HC_HAVE_PIDFD 1
#endif

#include "support/proc_util.h"
#include "support/process_watch.h"

namespace hc {

ProcessWatch::~ProcessWatch() {
    release();
}

void ProcessWatch::release() {
    if (handle_ >= 0) close(handle_);
    handle_ = -1;
    pid_ = 0;
}

bool ProcessWatch::running(int pid) {
    bool ignored;
    return running(pid, -1, ignored);
}

bool ProcessWatch::running(int pid, int other, bool& other_waiting) {
    other_waiting = true;
    if (pid <= 0) return false;
    if (unsupported_) return process_exists(pid);
    if (pid != pid_ || handle_ < 0) {
        release();
#ifdef HC_HAVE_PIDFD
        // A pidfd is always close-on-exec.
        int fd = pidfd_open(pid, 0);
#else
        int fd = -1;
        errno = ENOSYS;
#endif
        if (fd < 0) {
            if (errno == ESRCH) return false;
            // An older kernel, or a sandbox that forbids the call.
            unsupported_ = true;
            return process_exists(pid);
        }
        handle_ = fd;
        pid_ = pid;
    }
    struct pollfd p[2] = {{handle_, POLLIN, 0}, {other, POLLIN, 0}};
    nfds_t count = other >= 0 ? 2 : 1;
    int n;
    while ((n = poll(p, count, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0) return process_exists(pid);
    if (count == 2) other_waiting = p[1].revents != 0;
    if (p[0].revents == 0) return true;
    // Ended. The next look opens anew: a VM started again may have been
    // given the same number.
    release();
    return false;
}

}  // namespace hc
