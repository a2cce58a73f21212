/*
 * Turns the client's messages into runtime state. Both handlers poll a shared-memory channel and
 * return at once when nothing is waiting: the heartbeat handler moves the tick at which
 * client_dead gives up, the control handler sets flags in kavri_status. When the runtime acts on
 * requests itself and a critical section is open, they are only recorded, and
 * kavri_end_critical_section acts on them later.
 */
#include "runtime/client_requests.h"

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/kavri_status.h"
#include "runtime/msg_prefix.h"
#include "runtime/runtime_state.h"
#include "support/diagnostics.h"
#include "support/diagnostics_crash.h"
#include "support/procinfo.h"
#include "support/xml_fragment.h"

namespace rt = hc::runtime;

namespace {

// Ticks of 0.1 s.
constexpr int kHeartbeatGiveup = 300;
constexpr int kPidCheckTicks = 100;

// Null when there is no client segment; the handlers treat that like an empty channel.
SHARED_MEM* shm() {
    return rt::app_client_shm ? rt::app_client_shm->shm : nullptr;
}

// The number after `tag`, when there is one and it is finite.
bool number_after(const char* text, const char* tag, double& x) {
    const char* p = strstr(text, tag);
    if (!p) return false;
    p += strlen(tag);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an older error would make a
    // good number look bad.
    errno = 0;
    double v = strtod(p, &end);
    // x is written only on success, so a missing or malformed number leaves the caller's previous
    // value in place.
    if (errno || end == p || !isfinite(v)) return false;
    x = v;
    return true;
}

}  // namespace

void handle_heartbeat_msg() {
    char msg[MSG_CHANNEL_SIZE];
    SHARED_MEM* s = shm();
    if (!s || !s->heartbeat.get_msg(msg)) return;
    if (strstr(msg, "<heartbeat/>")) {
        // At tick 1000 the limit moves to 1300, 30 s ahead.
        rt::heartbeat_giveup_count = rt::interrupt_count + kHeartbeatGiveup;
    }
    double x;
    if (number_after(msg, "<wss>", x)) kavri_status.wss = x;
    if (number_after(msg, "<max_wss>", x)) kavri_status.max_wss = x;
    // A heartbeat without the flag means the network is allowed. Stored in
    // one write: the main thread reads the flag at any moment.
    bool b = false;
    int suspended = parse_bool(msg, "suspend_network", b) && b ? 1 : 0;
    kavri_status.network_suspended = suspended;
}

int handle_control_msg() {
    char msg[MSG_CHANNEL_SIZE];
    SHARED_MEM* s = shm();
    if (!s || !s->control_request.get_msg(msg)) return -1;
    const bool act = rt::options.act_on_control_msgs;
    // Held for the whole message, so kavri_end_critical_section cannot pick up a deferred suspend
    // while a resume is cancelling it.
    std::lock_guard<std::mutex> lock(rt::mutex);
    if (strstr(msg, "<suspend/>")) {
        kavri_info("Received suspend message");
        if (!act) {
            kavri_status.suspended = 1;
        } else if (rt::in_critical_section) {
            // kavri_status.suspended stays unset until the section ends, so the task is not
            // stopped in the middle of it.
            rt::suspend_request = true;
        } else {
            kavri_status.suspended = 1;
            rt::suspend_request = false;
            if (rt::options.manage_descendants) suspend_or_resume_descendants(false);
        }
    }
    // Tested after suspend, so a message with both tags leaves the task running.
    if (strstr(msg, "<resume/>")) {
        kavri_info("Received resume message");
        if (act) {
            if (kavri_status.suspended) {
                if (rt::options.manage_descendants) suspend_or_resume_descendants(true);
            } else {
                // The suspend was still deferred and no descendant was stopped for it, so dropping
                // the request is enough.
                rt::suspend_request = false;
            }
        }
        kavri_status.suspended = 0;
    }
    if (kavri_status.quit_request || strstr(msg, "<quit/>")) {
        kavri_info("Received quit message");
        kavri_status.quit_request = 1;
        // Returns before the abort test, so quit wins when both are pending.
        if (act && !rt::in_critical_section) return 0;
    }
    if (kavri_status.abort_request || strstr(msg, "<abort/>")) {
        kavri_info("Received abort message");
        kavri_status.abort_request = 1;
        if (act && !rt::in_critical_section) {
            diagnostics_set_aborted_via_gui();
            diagnostics_print_backtrace();
            return 194;
        }
    }
    if (strstr(msg, "<reread_app_info/>")) kavri_status.reread_app_info = 1;
    if (strstr(msg, "<network_available/>")) rt::have_network = false;
    return -1;
}

bool client_dead() {
    char prefix[256];
    int pid = rt::client_pid;
    if (pid > 0) {
        if (rt::interrupt_count % kPidCheckTicks) return false;
        // Signal 0 delivers nothing and only probes the pid. Another error, such as EPERM for a
        // process of a different user, still means that it exists.
        if (kill(pid, 0) == 0 || errno != ESRCH) return false;
        fprintf(stderr, "%s KAVRI client no longer exists - exiting\n",
                kavri_msg_prefix(prefix, sizeof prefix));
        return true;
    }
    // With a limit of 1300, tick 1300 still passes and tick 1301 gives up.
    if (rt::interrupt_count <= rt::heartbeat_giveup_count) return false;
    fprintf(stderr, "%s No heartbeat from client for 30 sec - exiting\n",
            kavri_msg_prefix(prefix, sizeof prefix));
    return true;
}
