/*
 * Creates both pipe ends already close-on-exec, leaving no gap before marking.
 */
#include <fcntl.h>
#include <unistd.h>

#include "support/cloexec.h"

namespace hc {

int cloexec_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC);
}

}  // namespace hc
