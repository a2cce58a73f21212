// Trickle messages: short files the task and the client leave each other in
// the slot directory, announced on the trickle channels.
#ifndef HC_RUNTIME_TRICKLE_H
#define HC_RUNTIME_TRICKLE_H

#define TRICKLE_UP_FILENAME "trickle_up.xml"

// Writes trickle_up.xml ("<variety>...</variety>" and `text`) and queues
// the notice: 0, -108 when the file cannot be created, -103 on a short
// write. A second call before the client took the file overwrites it.
int kavri_send_trickle_up(const char* variety, const char* text);

// Whether a trickle-up file or an upload request is still to be announced
// to the client (never with no client): a task that ended now would take
// the notice with it.
bool kavri_trickle_up_notice_pending();

// Whether a trickle-down file waits: its name (cut to `len`) goes to `buf`.
// The file itself is the caller's to read and delete.
bool kavri_receive_trickle_down(char* buf, int len);

// Timer thread: takes a waiting trickle-down notice (new trickle-down files
// or upload results).
void handle_trickle_down_msg();

// Timer thread: announces a waiting trickle-up file or upload request; the
// flags stay set, for another try a second later, when the channel is full.
void send_trickle_up_notice();

#endif
