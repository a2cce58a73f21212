// The status message the task sends the client (CPU times, fraction done,
// the process doing the work, network bytes), and the progress values the
// timer's own status message is built from.
#ifndef HC_RUNTIME_APP_STATUS_H
#define HC_RUNTIME_APP_STATUS_H

// Sends one status message on the status channel: 0 when sent or when
// standalone; -103 when the client has not taken the previous one yet (this
// one is dropped). Zero `other_pid` and byte counts are left out.
int kavri_report_app_status_aux(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                                int other_pid, double bytes_sent, double bytes_received);
int kavri_report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done);

// Feed the timer's own status message (only sent with timer_sends_status).
void kavri_fraction_done(double f);
double kavri_get_fraction_done();
int kavri_wu_cpu_time(double& t);  // the last reported CPU time: 0
void kavri_network_usage(double sent, double received);
void kavri_register_timer_callback(void (*fn)());

// Seconds of timer ticks while not suspended.
double kavri_elapsed_time();

// User + system CPU seconds of the whole process.
double kavri_worker_thread_cpu_time();

// The timer thread's status message from the runtime's progress values;
// false when it was not taken into the channel.
bool send_timer_status_msg();
// last_wu_cpu_time = this start's CPU time + what earlier starts used.
void update_last_wu_cpu_time();

#endif
