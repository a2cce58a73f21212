// VirtualBox's own pauses: the VM paused for the host's sleep or for a
// runtime error (a full disk above all), told from the task's own pause by
// the reason VirtualBox logs before it. The task never fights them with a
// resume on every pass: it waits for the host's wake, for room on the disk
// or for a while that grows each time VirtualBox pauses the VM again, and
// writes a few lines meanwhile.
#ifndef HC_DRIVER_VBOX_PAUSES_H
#define HC_DRIVER_VBOX_PAUSES_H

#include <stdint.h>

#include "driver/task.h"

// What the monitoring loop keeps about VirtualBox's pauses. Times are
// seconds of dtime(), except host_sleep_passes.
struct VboxPauseWatch {
    // vm.vm_pauses_read when last looked at: a larger count is a new pause.
    unsigned int pauses_seen = 0;
    // A wait is under way: its first line is written, the VM's running
    // again will be.
    bool waiting = false;
    double last_note = 0;  // the wait's last line
    // No resume before then; and the wait before the next one should the
    // VM be paused again soon after it.
    double resume_due = 0;
    double back_off = 0;
    // When the task last resumed the VM from VirtualBox's pause; 0: not.
    double resumed_at = 0;
    // When a full disk first paused the VM, pauses soon after a resume
    // counting as the same: the wait's bound runs from then; 0: none.
    double disk_full_since = 0;
    // Passes the VM has waited for VirtualBox's resume after the host's
    // sleep: the task's passes count only while the host is awake.
    int host_sleep_passes = 0;
};

// The free bytes a VM paused for a full disk needs before it is resumed.
const uint64_t kDiskRoomMargin = 32ull << 20;

// Once a pass, after the poll: a new pause of VirtualBox's is logged in
// VirtualBox's words, and the VM running again after a wait.
void watch_vbox_pauses(TASK& task, VboxPauseWatch& watch);

// The VM is paused for a reason of VirtualBox's (vm.vm_pause_reason) and the
// client does not have the job suspended: waits, resumes the VM, or ends
// the task when it cannot run again or a full disk outlasted its wait. The
// job's elapsed and CPU time go into the checkpoint record when the VM is
// saved to run again later.
TaskFlow follow_vbox_pause(TASK& task, VboxPauseWatch& watch, double elapsed_time,
                           double cpu_time);

#endif
