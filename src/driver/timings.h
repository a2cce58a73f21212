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
    // How long VirtualBox may take over saving, restoring and starting the
    // VM; given to the controller.
    VM_LIMITS vm_limits;
};

#endif
