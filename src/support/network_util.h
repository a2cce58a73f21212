// Finding a free TCP port for a forwarded guest service, and whether a port
// is still free.
#ifndef HC_SUPPORT_NETWORK_UTIL_H
#define HC_SUPPORT_NETWORK_UTIL_H

// A port the system assigns to a socket bound on 127.0.0.1 (all addresses
// when `is_remote`): free at that moment only. 0, -153, -154, -180, or a
// positive errno value.
int kavri_get_port(bool is_remote, int& port);

// Whether a TCP socket can be bound to `port` on 127.0.0.1 (all addresses
// when `is_remote`) right now: false while another program holds it, or
// when no socket can be made.
bool kavri_port_is_free(bool is_remote, int port);

// Why `port` cannot be bound as kavri_port_is_free binds it: 0 when it can,
// else the errno value (EADDRINUSE: another program holds it; EACCES: this
// user may not bind it, as a privileged port).
int kavri_port_bind_error(bool is_remote, int port);

// From now on kavri_get_port chooses among first..last (taking them in
// turn) instead of letting the system assign one; 0, 0 gives the choice back
// to the system. For tests that must hold every port the task may choose.
void kavri_set_port_range(int first, int last);

#endif
