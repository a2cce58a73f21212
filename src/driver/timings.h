// The task driver's long waits and periods, in one place. The program uses
// the defaults; the test build may shorten them so that a whole job runs in
// seconds.
#ifndef HC_DRIVER_TIMINGS_H
#define HC_DRIVER_TIMINGS_H

struct DRIVER_TIMINGS {
    // Seconds start-up waits for a started VM to come online.
    double online_wait = 300;
    // Seconds a VM asked to save or power off may take to go offline (its
    // process included) before it is killed.
    double stop_wait = 300;
    // Passes of the monitoring loop between reads of the network counters.
    int network_passes = 600;
    // Seconds of elapsed time between two status reports in the task log.
    double status_report_period = 6000;
    // Consecutive failed polls one pass tolerates; the next one ends the task.
    int poll_failure_limit = 600;
};

#endif
