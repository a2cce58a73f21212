/*
 * Adds close-on-exec to a descriptor's existing flags, skipping the write when already set.
 */
#include "support/cloexec.h"

#include <fcntl.h>

namespace hc {

int set_cloexec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return -1;
    if (flags & FD_CLOEXEC) return 0;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

}  // namespace hc
