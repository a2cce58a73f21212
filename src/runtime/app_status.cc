/*
 * Formats the task's progress as lines of tagged text and puts them on the client's app_status
 * channel. Two paths end in send_status: the report calls, which take their figures as arguments
 * and keep the last text made for reuse, and the timer's message, built from values that the small
 * setters store in the runtime state. The channel holds one message, so either path fails while an
 * earlier one waits.
 */
#include "runtime/app_status.h"

#include <stdio.h>
#include <string.h>

#include "runtime/runtime_state.h"
#include "support/error_numbers.h"
#include "support/time_util.h"

namespace rt = hc::runtime;

namespace {

// Appends to a message buffer, cutting at its end.
void append(char* buf, size_t size, const char* format, double value) {
    // The room left includes the NUL: after 1000 characters of a 1024-byte buffer, snprintf gets
    // 24 and writes at most 23 more. A full buffer stays as it is.
    size_t n = strlen(buf);
    if (n + 1 < size) snprintf(buf + n, size - n, format, value);
}

void append_text(char* buf, size_t size, const char* text) {
    size_t n = strlen(buf);
    if (n + 1 < size) snprintf(buf + n, size - n, "%s", text);
}

bool send_status(const char* msg) {
    // No block gives false, the same answer as a channel still holding a message.
    SHARED_MEM* shm = rt::app_client_shm ? rt::app_client_shm->shm : nullptr;
    return shm && shm->app_status.send_msg(msg);
}

}  // namespace

int kavri_report_app_status_aux(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                                int other_pid, double bytes_sent, double bytes_received) {
    if (rt::standalone || !rt::app_client_shm) return 0;
    // Sent every second, mostly with the figures of the second before: the
    // text made for them is sent again (its numbers cost most of a pass's
    // instructions). Per thread, so no caller sees another's.
    struct Made {
        bool valid;
        double figures[5];
        int other_pid;
        char msg[MSG_CHANNEL_SIZE];
    };
    static thread_local Made made = {false, {}, 0, {}};
    const double figures[5] = {cpu_time, checkpoint_cpu_time, fraction_done, bytes_sent,
                               bytes_received};
    // Compared bit by bit: 0.0 and -0.0 differ, which only costs a rebuild, while a NaN with the
    // same bits matches, as == would not.
    if (made.valid && made.other_pid == other_pid &&
        memcmp(made.figures, figures, sizeof figures) == 0) {
        return send_status(made.msg) ? 0 : ERR_WRITE;
    }
    char* msg = made.msg;
    made.valid = false;
    snprintf(msg, sizeof made.msg,
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
             "<fraction_done>%e</fraction_done>\n",
             cpu_time, checkpoint_cpu_time, fraction_done);
    if (other_pid) {
        char line[64];
        snprintf(line, sizeof line, "<other_pid>%d</other_pid>\n", other_pid);
        append_text(msg, sizeof made.msg, line);
    }
    if (bytes_sent) append(msg, sizeof made.msg, "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
    if (bytes_received) {
        append(msg, sizeof made.msg, "<bytes_received>%f</bytes_received>\n", bytes_received);
    }
    // Recorded before sending and whatever the result, so a caller whose message was dropped can
    // repeat the call and have the same text sent without formatting it again.
    memcpy(made.figures, figures, sizeof figures);
    made.other_pid = other_pid;
    made.valid = true;
    return send_status(msg) ? 0 : ERR_WRITE;
}

int kavri_report_app_status(double cpu_time, double checkpoint_cpu_time, double fraction_done) {
    return kavri_report_app_status_aux(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0);
}

bool send_timer_status_msg() {
    // Nothing to send to is false here, while the report calls return 0 for it.
    if (rt::standalone || !rt::app_client_shm) return false;
    char msg[MSG_CHANNEL_SIZE];
    snprintf(msg, sizeof msg,
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
             rt::last_wu_cpu_time.load(), rt::last_checkpoint_cpu_time.load());
    if (rt::want_network) append_text(msg, sizeof msg, "<want_network>1</want_network>\n");
    // Read once, so the value tested is the value sent. A negative fraction leaves the line out;
    // others are scaled into the range from start to end: 0.5 between 0.2 and 0.6 is sent as 0.4.
    double f = rt::fraction_done;
    if (f >= 0) {
        double start = rt::fraction_done_start, end = rt::fraction_done_end;
        append(msg, sizeof msg, "<fraction_done>%e</fraction_done>\n", start + f * (end - start));
    }
    double sent = rt::bytes_sent, received = rt::bytes_received;
    if (sent) append(msg, sizeof msg, "<bytes_sent>%f</bytes_sent>\n", sent);
    if (received) append(msg, sizeof msg, "<bytes_received>%f</bytes_received>\n", received);
    return send_status(msg);
}

void update_last_wu_cpu_time() {
    // CPU time from before a restart stays counted: 40 s in this process after an initial 100 s
    // gives 140 s.
    rt::last_wu_cpu_time = kavri_worker_thread_cpu_time() + rt::initial_wu_cpu_time;
}

void kavri_fraction_done(double f) {
    rt::fraction_done = f;
}
double kavri_get_fraction_done() {
    return rt::fraction_done;
}

int kavri_wu_cpu_time(double& t) {
    t = rt::last_wu_cpu_time;
    return 0;
}

void kavri_network_usage(double sent, double received) {
    rt::bytes_sent = sent;
    rt::bytes_received = received;
}

void kavri_register_timer_callback(void (*fn)()) {
    rt::timer_callback = fn;
}

double kavri_elapsed_time() {
    // A counted tick stands for 0.1 s.
    return rt::running_interrupt_count * 0.1;
}

double kavri_worker_thread_cpu_time() {
    double t = 0;
    kavri_calling_thread_cpu_time(t);
    return t;
}
