// The monitoring loop: once the VM is online, a pass of about a second polls
// it, carries out what the client asked (quit, abort, suspend, resume,
// preference changes, network suspension), watches the guest's signal
// files, keeps the job's elapsed and CPU time, reports status, takes
// checkpoints as snapshots, and ends the task when the job is over.
#ifndef HC_DRIVER_MONITOR_LOOP_H
#define HC_DRIVER_MONITOR_LOOP_H

#include <time.h>

#include "driver/task.h"
#include "driver/vbox_pauses.h"
#include "support/file_stamp.h"

// What the loop carries from pass to pass. Times are seconds.
struct MONITOR_STATE {
    // Job run time: advances only while neither the client nor the VM has
    // the job suspended.
    double elapsed_time = 0;
    // CPU time of the VM's process in this run plus restored_cpu_time.
    double cpu_time = 0;
    // CPU time of earlier runs, from the checkpoint record.
    double restored_cpu_time = 0;
    double checkpoint_cpu_time = 0;  // cpu_time at the last checkpoint
    double fraction_done = 0;
    // The progress file as last read successfully, and as last looked at.
    hc::FileStamp progress_seen;
    hc::FileStamp progress_stat;
    // The loop's readers of the guest's files in the VM's folder watch.
    int completion_reader = -1;
    int temporary_exit_reader = -1;
    int progress_reader = -1;
    double last_checkpoint_time = 0;  // elapsed_time at the last checkpoint
    double checkpoint_interval = 0;   // set on the first pass
    // Added to the first checkpoint's due time, then 0.
    double checkpoint_offset = 0;
    double last_status_report_time = 0;
    double last_heartbeat_check_time = 0;
    time_t last_heartbeat_mtime = 0;
    bool first_heartbeat_check = true;
    double bytes_sent = 0;
    double bytes_received = 0;
    double network_countdown = 600;
    bool network_report_pending = false;
    // The last unplugging of the VM's cable failed: it is tried again on
    // every pass while the client keeps the network suspended.
    bool unplug_failed = false;
    unsigned int pass_count = 0;
    int poll_failures = 0;
    int temporary_exit_delay = 86400;
    VboxPauseWatch vbox_pauses;

    // The state at loop entry for a job resumed from `checkpoint`.
    void start_from(const VBOX_CHECKPOINT& checkpoint, double offset, int network_passes);
};

// One pass. kEnded when it called an ending.
TaskFlow monitor_pass(TASK& task, MONITOR_STATE& state);

// Passes until the task ends; returns only when an ending returned.
void monitor_loop(TASK& task, MONITOR_STATE& state);

// The pacing rule: a pass that took less than a second is filled up to one
// by sleeping; elapsed_time then grows by 1 after a sleep, else by the
// pass's own time (capped at 60 s), unless the job is suspended.
void pace_pass(TASK& task, MONITOR_STATE& state, double pass_start);

// The fraction done the job had reached, for the first status of a start:
// by the job's duration, or what the guest's progress file last said (a
// missing file leaves it as it is).
void progress_at_start(TASK& task, MONITOR_STATE& state);

// Before a finish: the guest's progress file read once more, and the status
// reported with it, waiting a moment for the channel to be free.
void report_last_progress(TASK& task, MONITOR_STATE& state);

#endif
