// Descriptors that child processes never inherit: the close-on-exec flag,
// and pipes created with it in one step where the platform allows it.
#ifndef HC_SUPPORT_CLOEXEC_H
#define HC_SUPPORT_CLOEXEC_H

namespace hc {

// Marks an open descriptor close-on-exec: 0, or -1 with errno set.
int set_cloexec(int fd);

// pipe() whose two ends are close-on-exec: 0, or -1 with errno set.
int cloexec_pipe(int fds[2]);

}  // namespace hc

#endif
