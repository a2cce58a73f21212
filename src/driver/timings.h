// The task driver's long waits and periods, in one place. The program uses
// the defaults; the test build may shorten them so that a whole job runs in
// seconds.
#ifndef HC_DRIVER_TIMINGS_H
#define HC_DRIVER_TIMINGS_H

#include "hypervisor/vm_limits.h"

struct DRIVER_TIMINGS {
    // Seconds start-up waits for a started VM to come online.
    double online_wait = 300;
    // Passes of the monitoring loop between reads of the network counters.
    int network_passes = 600;
    // Seconds of elapsed time between two status reports in the task log.
    double status_report_period = 6000;
    // Consecutive failed polls one pass tolerates; the next one ends the task.
    int poll_failure_limit = 600;
    // Seconds of the task's own run time that a VM VirtualBox paused for
    // the host's sleep may wait for VirtualBox to resume it; then the task
    // saves its state and starts it again.
    double host_sleep_wait = 120;
    // Seconds before the task resumes a VM that VirtualBox paused for a
    // runtime error other than a full disk; also the first back-off once
    // VirtualBox pauses it again soon after a resume. The back-off doubles
    // each time, up to pause_resume_wait_max.
    double pause_resume_wait = 60;
    double pause_resume_wait_max = 3600;
    // How long a VM must run after a resume for a later pause to count
    // as a new one rather than the same trouble again.
    double pause_settled = 600;
    // Seconds a full disk may keep the VM paused (the job's time stands
    // still meanwhile, and the VM holds its memory); then the VM is powered
    // off and the job goes on from its last checkpoint at a later start.
    double disk_full_wait = 7200;
    // How long VirtualBox may take over saving, restoring and starting the
    // VM; given to the controller.
    VM_LIMITS vm_limits;
};

#endif
