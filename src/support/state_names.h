// Names of the client's states and reasons, for log and status texts. Each
// function maps a small integer to a fixed string and never fails: a value
// out of range gets the function's fallback text.
#ifndef HC_SUPPORT_STATE_NAMES_H
#define HC_SUPPORT_STATE_NAMES_H

const char* network_status_string(int i);          // 0-3, else "unknown"
const char* rpc_reason_string(int i);              // 1-7, else "Unknown reason"
const char* run_mode_string(int i);                // 1-3, else "unknown"
const char* battery_state_string(int i);           // 1-4, else "unknown"
const char* result_client_state_string(int i);     // 0-7, else "unknown"
const char* result_scheduler_state_string(int i);  // 0-2, else "unknown"
const char* active_task_state_string(int i);       // 0-10, else "Unknown"
const char* batch_state_string(int i);             // 0-4, else "unknown"

// One suspend reason (single values, not bit combinations); anything else
// gives "unknown reason".
const char* suspend_reason_string(int reason);

#endif
