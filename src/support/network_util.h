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

#endif
