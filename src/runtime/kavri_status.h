// What the client has asked of the task, as the timer thread has recorded
// it. The task's main thread reads kavri_status without a lock: each member
// is a single aligned word written by the timer thread.
#ifndef HC_RUNTIME_KAVRI_STATUS_H
#define HC_RUNTIME_KAVRI_STATUS_H

struct KAVRI_STATUS {
    int no_heartbeat = 0;     // the client is gone
    int suspended = 0;        // suspend requested and not yet resumed
    int quit_request = 0;     // quit requested
    int reread_app_info = 0;  // init data changed; the task clears it after rereading
    int abort_request = 0;    // abort requested
    double wss = 0;           // working-set size from the heartbeat, bytes
    double max_wss = 0;       // largest allowed working-set size, bytes
    int network_suspended = 0;
};

extern KAVRI_STATUS kavri_status;

// Copies all members into `status`: 0.
int kavri_get_status(KAVRI_STATUS& status);

#endif
