// The task asking the client for a network connection.
#ifndef HC_RUNTIME_NETWORK_REQUEST_H
#define HC_RUNTIME_NETWORK_REQUEST_H

// Asks for the network: the timer's status message then says so, and
// kavri_network_poll is non-zero until the client's network-available
// message arrives.
void kavri_need_network();
int kavri_network_poll();
// The task no longer needs the network.
void kavri_network_done();

#endif
