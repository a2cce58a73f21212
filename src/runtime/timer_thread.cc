#include "runtime/timer_thread.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

#include "runtime/app_client_shm.h"
#include "runtime/app_status.h"
#include "runtime/client_requests.h"
#include "runtime/finish.h"
#include "runtime/graphics_reply.h"
#include "runtime/kavri_status.h"
#include "runtime/msg_prefix.h"
#include "runtime/runtime_state.h"
#include "runtime/trickle.h"
#include "support/clock.h"
#include "support/time_util.h"

namespace rt = hc::runtime;

namespace {

pthread_t worker_thread_handle;
pthread_t timer_thread_handle;

// The sanitizers' instrumentation needs far more stack than the code itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kStackScale = 8;
#else
constexpr size_t kStackScale = 1;
#endif
#else
constexpr size_t kStackScale = 1;
#endif

size_t timer_stack_size() {
    size_t size = TIMER_THREAD_STACK_SIZE * kStackScale;
    // Some systems will not start a thread on less than their minimum.
    long min = sysconf(_SC_THREAD_STACK_MIN);
    // A result of -1 (no fixed minimum) leaves the size alone, while a minimum of 131072 would
    // replace 32768.
    if (min > 0 && static_cast<size_t>(min) > size) size = static_cast<size_t>(min);
    return size;
}

void exit_through_worker(int status) {
    // The status goes first, so a handler that sees the flag also sees its status.
    rt::worker_thread_exit_status = status;
    rt::worker_thread_exit_flag = true;
}

void* timer_thread(void*) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    for (;;) {
        // The clock's own sleep, which resumes after a signal: the thread
        // has no alarm to make up for, and ten ticks a second need no clock
        // read around each.
        hc::clock().sleep(0.1);
        if (!timer_tick()) return nullptr;
    }
}

}  // namespace

bool timer_tick() {
    if (rt::disable_timer_thread) return true;
    if (rt::finishing) {
        if (rt::options.timer_sends_status) {
            update_last_wu_cpu_time();
            send_timer_status_msg();
        }
        rt::disable_timer_thread = true;
        return true;
    }
    int ticks = ++rt::interrupt_count;
    if (!kavri_status.suspended) rt::running_interrupt_count++;

    SHARED_MEM* shm = rt::app_client_shm ? rt::app_client_shm->shm : nullptr;
    if (shm) {
        // Most ticks find every channel empty: a handler, whose frame holds
        // a whole message, is entered only for a message waiting.
        if (rt::options.watch_heartbeat && shm->heartbeat.has_msg()) handle_heartbeat_msg();
        if (rt::handle_trickle_downs && shm->trickle_down.has_msg()) handle_trickle_down_msg();
        if (rt::options.handle_control_msgs && shm->control_request.has_msg()) {
            int status = handle_control_msg();
            if (status >= 0) {
                exit_through_worker(status);
                return false;
            }
        }
    }
    if (ticks % 10) return true;

    // Once a second.
    if (!rt::ready_to_checkpoint && --rt::time_until_checkpoint <= 0) {
        rt::ready_to_checkpoint = true;
    }
    if (rt::options.watch_heartbeat && client_dead()) {
        char prefix[256];
        fprintf(stderr, "%s timer handler: client dead, exiting\n",
                kavri_msg_prefix(prefix, sizeof prefix));
        if (rt::options.act_on_control_msgs && !rt::in_critical_section) {
            exit_through_worker(0);
            return false;
        }
        kavri_status.no_heartbeat = 1;
    }
    if (rt::options.timer_sends_status && !kavri_status.suspended) {
        update_last_wu_cpu_time();
        send_timer_status_msg();
    }
    send_trickle_up_notice();
    if (void (*fn)() = rt::timer_callback) fn();
    send_graphics_reply();
    return true;
}

int start_timer_thread() {
    worker_thread_handle = pthread_self();
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, timer_stack_size());
    if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = pthread_create(&timer_thread_handle, &attr, timer_thread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc) {
        char prefix[256];
        fprintf(stderr, "%s start_timer_thread(): pthread_create(): %d",
                kavri_msg_prefix(prefix, sizeof prefix), rc);
    }
    return rc;
}

int start_worker_signals() {
    struct sigaction sa = {};
    sa.sa_handler = worker_signal_handler;
    // Without this, the ten alarms a second could make the worker's blocking system calls fail
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    int rc = sigaction(SIGALRM, &sa, nullptr);
    if (rc) {
        perror("kavri start_worker_signals(): sigaction failed");
        return rc;
    }
    struct itimerval value = {};
    value.it_value.tv_usec = 100000;
    value.it_interval.tv_usec = 100000;
    rc = setitimer(ITIMER_REAL, &value, nullptr);
    if (rc) perror("kavri start_worker_thread(): setitimer failed");
    return rc;
}

void worker_signal_handler(int) {
    if (rt::worker_thread_exit_flag) kavri_exit(rt::worker_thread_exit_status);
    // Requests then only set flags in kavri_status, and the worker runs on.
    if (!rt::options.act_on_control_msgs) return;
    while (kavri_status.suspended && !rt::in_critical_section) kavri_sleep(1.0);
}
