// The flags a task chooses when it starts the runtime.
#ifndef HC_RUNTIME_KAVRI_OPTIONS_H
#define HC_RUNTIME_KAVRI_OPTIONS_H

// Each flag is an int used as a boolean; a value-initialised record has all
// of them clear.
struct KAVRI_OPTIONS {
    // Take the slot lock, write the finish file, release the lock at exit.
    int is_main_program = 0;
    // The timer thread reads heartbeats and notices a vanished client.
    int watch_heartbeat = 0;
    // The timer thread reads the client's control requests.
    int handle_control_msgs = 0;
    // The timer thread sends the status message itself every second.
    int timer_sends_status = 0;
    // Quit, abort, suspend and a vanished client are acted on by the runtime
    // itself; when clear they only set flags in kavri_status.
    int act_on_control_msgs = 0;
    // Suspend, resume and kill descendant processes together with the task.
    int manage_descendants = 0;
};

#endif
