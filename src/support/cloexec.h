// Descriptors that child processes never inherit: pipes and sockets created
// close-on-exec in one step where the platform allows it.
#ifndef HC_SUPPORT_CLOEXEC_H
#define HC_SUPPORT_CLOEXEC_H

namespace hc {

// Marks an open descriptor close-on-exec: 0, or -1 with errno set.
int set_cloexec(int fd);

// pipe() whose two ends are close-on-exec: 0, or -1 with errno set.
int cloexec_pipe(int fds[2]);

// socket() marked close-on-exec: the descriptor, or -1 with errno set.
int cloexec_socket(int domain, int type, int protocol);

}  // namespace hc

#endif
