#include <errno.h>
#include <unistd.h>

#include "support/cloexec.h"

namespace hc {

// No pipe2 here: the flag is set right after creation.
int cloexec_pipe(int fds[2]) {
    if (pipe(fds) != 0) return -1;
    if (set_cloexec(fds[0]) != 0 || set_cloexec(fds[1]) != 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        errno = e;
        return -1;
    }
    return 0;
}

}  // namespace hc
