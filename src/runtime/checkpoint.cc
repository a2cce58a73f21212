/*
 * Paces checkpoints and holds back requests that would interrupt one. A due checkpoint opens a
 * critical section, which kavri_checkpoint_completed closes; suspend, quit and abort requests that
 * come in between take effect when the outermost section ends. Nesting depth, countdown and
 * deferred suspend are shared through the runtime state.
 */
#include "runtime/checkpoint.h"

#include "runtime/app_status.h"
#include "runtime/finish.h"
#include "runtime/init_data_runtime.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_state.h"
#include "support/numbers.h"
#include "support/procinfo.h"
#include "support/time_util.h"

namespace rt = hc::runtime;

int checkpoint_interval() {
    int period = double_to_int(kavri_runtime_init_data().checkpoint_period);
    int min = rt::app_min_checkpoint_period;
    // A period of 60 with a minimum of 120 gives 120.
    int x = period > min ? period : min;
    return x ? x : 300;
}

bool kavri_time_to_checkpoint() {
    // A false return opens no section, so it must not be followed by a completion.
    if (!rt::ready_to_checkpoint) return false;
    kavri_begin_critical_section();
    return true;
}

int kavri_checkpoint_completed() {
    double t = kavri_worker_thread_cpu_time() + kavri_runtime_init_data().wu_cpu_time;
    rt::last_wu_cpu_time = t;
    rt::last_checkpoint_cpu_time = t;
    rt::time_until_checkpoint = checkpoint_interval();
    kavri_end_critical_section();
    rt::ready_to_checkpoint = false;
    return 0;
}

void kavri_begin_critical_section() {
    rt::in_critical_section++;
}

void kavri_end_critical_section() {
    int n = rt::in_critical_section;
    // n is the depth after the decrement. An unmatched call at depth 0 leaves it at 0 and still
    // handles pending requests.
    if (n > 0) rt::in_critical_section = --n;
    if (n > 0 || !rt::options.act_on_control_msgs) return;
    if (kavri_status.no_heartbeat || kavri_status.quit_request) kavri_exit(0);
    if (kavri_status.abort_request) kavri_exit(194);
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(rt::mutex);
        // handle_control_msg takes the same mutex, so a resume finds the suspend either still
        // deferred or already in force.
        if (rt::suspend_request) {
            rt::suspend_request = false;
            kavri_status.suspended = 1;
            if (rt::options.manage_descendants) suspend_or_resume_descendants(false);
            held = true;
        }
    }
    // Waited out with the mutex released: the resume that ends the wait is
    // handled under it.
    while (held && kavri_status.suspended) kavri_sleep(1.0);
}

int kavri_set_min_checkpoint_period(int seconds) {
    rt::app_min_checkpoint_period = seconds;
    if (rt::time_until_checkpoint < seconds) rt::time_until_checkpoint = seconds;
    return 0;
}
