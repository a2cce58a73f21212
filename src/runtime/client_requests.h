// What the timer thread makes of the client's heartbeat and control
// channels, and how it decides that the client is gone.
#ifndef HC_RUNTIME_CLIENT_REQUESTS_H
#define HC_RUNTIME_CLIENT_REQUESTS_H

// Takes a waiting heartbeat: renews the give-up tick, the working-set sizes
// and the network suspension in kavri_status.
void handle_heartbeat_msg();

// Takes a waiting control request and records it in kavri_status (acting
// on it when the runtime does so itself). Returns the exit status the worker
// must end the process with, or -1 to go on.
int handle_control_msg();

// With the client's pid known: every 10 s, whether that process is gone;
// otherwise whether 30 s passed without a heartbeat. Writes the reason.
bool client_dead();

#endif
