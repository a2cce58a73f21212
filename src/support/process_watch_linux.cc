// The watch holds a pidfd: it becomes readable once the process has ended,
// zombie or collected, and it cannot be fooled by a new process that got
// the number. A look is one poll() with no wait.
#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/proc_util.h"
#include "support/process_watch.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434  // the same number on every architecture
#endif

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
    if (pid <= 0) return false;
    if (unsupported_) return process_exists(pid);
    if (pid != pid_ || handle_ < 0) {
        release();
        // A pidfd is always close-on-exec.
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            if (errno == ESRCH) return false;
            // An older kernel, or a sandbox that forbids the call.
            unsupported_ = true;
            return process_exists(pid);
        }
        handle_ = fd;
        pid_ = pid;
    }
    struct pollfd p = {handle_, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0) return process_exists(pid);
    return n == 0;
}

}  // namespace hc
