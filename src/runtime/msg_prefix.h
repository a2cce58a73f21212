// The prefix of the runtime's own lines on standard error: "%H:%M:%S (pid):".
// Callers write it, a blank and the message.
#ifndef HC_RUNTIME_MSG_PREFIX_H
#define HC_RUNTIME_MSG_PREFIX_H

// Local time and process id into `buf`, cut to size - 1 characters; on a
// failure the name of the failed call ("localtime() failed" and the like).
// Returns `buf`.
char* kavri_msg_prefix(char* buf, int size);

#endif
