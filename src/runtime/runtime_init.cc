#include "runtime/runtime_init.h"

#include <stdio.h>

#include "runtime/app_client_shm.h"
#include "runtime/checkpoint.h"
#include "runtime/finish.h"
#include "runtime/init_data_runtime.h"
#include "runtime/kavri_status.h"
#include "runtime/msg_prefix.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_thread.h"
#include "support/diagnostics.h"
#include "support/time_util.h"

namespace rt = hc::runtime;

namespace {

constexpr int kLockRetryWait = 35;
constexpr int kLockBusyDelay = 600;
constexpr int kHeartbeatGiveup = 300;

void take_slot_lock() {
    char prefix[256];
    int rc = rt::slot_lock.lock(LOCKFILE);
    if (rc == 0) return;
    fprintf(stderr, "%s Can't acquire lockfile (%d) - waiting %ds\n",
            kavri_msg_prefix(prefix, sizeof prefix), rc, kLockRetryWait);
    kavri_sleep(kLockRetryWait);
    rc = rt::slot_lock.lock(LOCKFILE);
    if (rc == 0) return;
    fprintf(stderr, "%s Can't acquire lockfile (%d) - exiting\n",
            kavri_msg_prefix(prefix, sizeof prefix), rc);
    kavri_temporary_exit(
        kLockBusyDelay, "Waiting to acquire slot directory lock.  Another instance may be running.",
        false);
    // Still here: the exit file could not be written. Two runners must never
    // drive one VM, so end without it rather than go on unlocked.
    fprintf(stderr, "%s Can't write %s - exiting without the slot lock\n",
            kavri_msg_prefix(prefix, sizeof prefix), TEMPORARY_EXIT_FILE);
    kavri_exit(0);
}

void attach_client_block() {
    const APP_INIT_DATA& aid = kavri_runtime_init_data();
    void* p = nullptr;
    if (attach_app_client_shm(aid.shm_key, &p) == 0 && p) {
        rt::app_client_shm = new APP_CLIENT_SHM;
        rt::app_client_shm->shm = static_cast<SHARED_MEM*>(p);
        return;
    }
    char prefix[256];
    fprintf(stderr, "%s Can't set up shared mem: %d. Will run in standalone mode.\n",
            kavri_msg_prefix(prefix, sizeof prefix), -1);
    rt::standalone = true;
}

}  // namespace

int kavri_init() {
    if (!diagnostics_is_initialized()) {
        int rc = kavri_init_diagnostics(kDiagnosticsFlags);
        if (rc) return rc;
    }
    KAVRI_OPTIONS options;
    options.is_main_program = 1;
    options.watch_heartbeat = 1;
    options.handle_control_msgs = 1;
    options.timer_sends_status = 1;
    options.act_on_control_msgs = 1;
    options.manage_descendants = 0;
    return kavri_init_options(options);
}

int kavri_init_options(const KAVRI_OPTIONS& options) {
    int rc = kavri_init_options_general(options);
    if (rc) return rc;
    rc = start_timer_thread();
    if (rc) return rc;
    // The worker's alarm only ends or holds the worker on behalf of the
    // timer thread, which it does only when it acts on control messages.
    // Without that the handler has nothing to do, and ten signals a second
    // would cost the volunteer more CPU than the whole monitoring loop.
    if (!options.act_on_control_msgs) return 0;
    return start_worker_signals();
}

int kavri_init_options_general(const KAVRI_OPTIONS& options) {
    rt::options = options;
    if (!diagnostics_is_initialized()) {
        int rc = kavri_init_diagnostics(kDiagnosticsFlags);
        if (rc) return rc;
    }
    kavri_status.no_heartbeat = 0;
    kavri_status.suspended = 0;
    kavri_status.quit_request = 0;
    kavri_status.abort_request = 0;

    if (rt::options.is_main_program) take_slot_lock();

    if (kavri_parse_init_data_file()) {
        rt::standalone = true;
    } else {
        attach_client_block();
    }

    const APP_INIT_DATA& aid = kavri_runtime_init_data();
    rt::initial_wu_cpu_time = aid.wu_cpu_time;
    rt::last_wu_cpu_time = aid.wu_cpu_time;
    rt::last_checkpoint_cpu_time = aid.wu_cpu_time;
    rt::fraction_done = -1;
    rt::client_pid = aid.client_pid;
    rt::fraction_done_start = aid.fraction_done_start;
    rt::fraction_done_end = aid.fraction_done_end;

    rt::time_until_checkpoint = checkpoint_interval();
    if (rt::standalone) rt::options.watch_heartbeat = 0;
    rt::heartbeat_giveup_count = rt::interrupt_count + kHeartbeatGiveup;
    return 0;
}

bool kavri_is_standalone() {
    return rt::standalone;
}
