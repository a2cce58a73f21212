#include "driver/side_channels.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>

#include "driver/guest_files.h"
#include "tasklog/vboxlogging.h"
#include "runtime/graphics_reply.h"
#include "runtime/runtime_init.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/numbers.h"
#include "support/time_util.h"

namespace {

// The VM's forwarded ports listen on the loopback address only.
const char kLoopbackHost[] = "127.0.0.1";

// A trickle goes to the project's server as one message; the guest decides
// how big its trigger file is, and no more than this is read or sent.
const size_t kMaxTrickleBody = 64 * 1024;

// How often an ending looks whether the client took a trickle.
const double kHandOverStep = 0.1;

// The elapsed time of the last periodic trickle-up.
double last_trickle_report_time = 0;

// The client has not taken the last trickle-up message yet. Sending another
// would overwrite it, so a new one waits (with no client nothing ever takes
// it, and nothing can be lost either).
bool trickle_up_waiting() {
    return !kavri_is_standalone() && kavri_file_exists(TRICKLE_UP_FILENAME);
}

// Sends the trigger file `name` as a trickle-up message and deletes it.
void send_trickle_file(const std::string& name) {
    vboxlog_msg("Reporting a trickle. (%s)", name.c_str());
    std::string text;
    int64_t size = 0;
    if (shared_read_file(name, text, kMaxTrickleBody + 1, size)) {
        vboxlog_msg("ERROR: can't read trickle trigger file %s", name.c_str());
    } else if (size > static_cast<int64_t>(kMaxTrickleBody) || text.size() > kMaxTrickleBody) {
        vboxlog_msg(
            "ERROR: trickle trigger file %s holds %lld bytes, more than a trickle may carry "
            "(%zu): not sent",
            name.c_str(), static_cast<long long>(std::max<int64_t>(size, text.size())),
            kMaxTrickleBody);
    } else {
        int rc = kavri_send_trickle_up(name.c_str(), text.c_str());
        if (rc) vboxlog_msg("kavri_send_trickle_up() failed: %s (%d)", kavrierror(rc), rc);
    }
    // Deleted in any case, so that a bad file is not retried for ever.
    shared_delete_file(name);
}

}  // namespace

std::string web_graphics_url(int port) {
    char url[256];
    snprintf(url, sizeof url, "http://%s:%d", kLoopbackHost, port);
    return url;
}

std::string remote_desktop_address(int port) {
    char addr[256];
    snprintf(addr, sizeof addr, "%s:%d", kLoopbackHost, port);
    return addr;
}

void set_throttles(APP_INIT_DATA& aid, VBOX_BASE& vm) {
    double cpu = aid.global_prefs.cpu_usage_limit;
    // Zero means no limit and is replaced before the floor applies, or it would become 1 %. So 0
    // gives 100, 0.5 gives 1, and 50.7 is cut to 50.
    if (cpu == 0) cpu = 100;
    if (cpu < 1) cpu = 1;
    vm.set_cpu_usage(double_to_int(cpu));

    double down = aid.global_prefs.max_bytes_sec_down;
    double up = aid.global_prefs.max_bytes_sec_up;
    double rate = 0;
    // The VM takes one rate for both directions, and 0 means unlimited, so a plain minimum would
    // pick the unlimited side. With 10240 down and 3072 up, 3072 is chosen and passed as 3.
    if (down != 0 && up != 0) {
        rate = down < up ? down : up;
    } else {
        rate = down != 0 ? down : up;
    }
    if (rate != 0) vm.set_network_usage(double_to_int(rate / 1024));
}

void set_floppy_image(APP_INIT_DATA& aid, VBOX_BASE& vm) {
    if (!vm.enable_floppyio) return;
    std::string text;
    if (vm.enable_cern_dataformat) {
        char line[1024];
        snprintf(line, sizeof line, "KAVRI_USERNAME=%s\n", aid.user_name);
        text += line;
        snprintf(line, sizeof line, "KAVRI_AUTHENTICATOR=%s\n", aid.authenticator);
        text += line;
        snprintf(line, sizeof line, "KAVRI_USERID=%d\n", aid.userid);
        text += line;
        snprintf(line, sizeof line, "KAVRI_HOSTID=%d\n", aid.hostid);
        text += line;
        // Seventeen significant digits let the reader get the same double back.
        snprintf(line, sizeof line, "KAVRI_USER_TOTAL_CREDIT=%.17g\n", aid.user_total_credit);
        text += line;
        snprintf(line, sizeof line, "KAVRI_HOST_TOTAL_CREDIT=%.17g\n", aid.host_total_credit);
        text += line;
    } else if (read_file_string("init_data.xml", text)) {
        vboxlog_msg("WARNING: Cannot write init_data.xml to floppy abstration device");
        text.clear();
    }
    vm.write_floppy(text);
}

void report_web_graphics_url(VBOX_BASE& vm) {
    if (!vm.pf_host_port || vm.run_state.web_forward_lost || kavri_file_exists("graphics_app")) {
        return;
    }
    std::string url = web_graphics_url(vm.pf_host_port);
    vboxlog_msg("Detected: Web Application Enabled (%s)", url.c_str());
    kavri_web_graphics_url(url.c_str());
}

void report_remote_desktop_info(VBOX_BASE& vm) {
    if (!vm.rd_host_port || vm.run_state.remote_desktop_lost) return;
    std::string addr = remote_desktop_address(vm.rd_host_port);
    vboxlog_msg("Detected: Remote Desktop Enabled (%s)", addr.c_str());
    kavri_remote_desktop_addr(addr.c_str());
}

void check_trickle_triggers(VBOX_BASE& vm) {
    for (const std::string& name : vm.trickle_trigger_files) {
        if (!shared_file_exists(name)) continue;
        // The trigger file stays for a later pass.
        if (trickle_up_waiting()) return;
        send_trickle_file(name);
    }
}

void check_intermediate_uploads(VBOX_BASE& vm) {
    for (VBOX_INTERMEDIATE_UPLOAD& upload : vm.intermediate_uploads) {
        if (!shared_file_exists(upload.filename)) continue;
        if (upload.requested && !upload.done) {
            int status = kavri_upload_status(upload.filename.c_str());
            if (status == 0) {
                vboxlog_msg("Intermediate file uploaded. (%s)", upload.filename.c_str());
                upload.done = true;
            } else if (status != ERR_NOT_FOUND) {
                // The client answered and the file did not go: said once,
                // with the client's own status.
                vboxlog_msg("ERROR: Intermediate file upload failed. (%s) The client's status: %d (%s)",
                            upload.filename.c_str(), status, kavrierror(status));
                upload.done = true;
            }
        } else if (!upload.requested && !upload.done) {
            vboxlog_msg("Reporting an intermediate file. (%s)", upload.filename.c_str());
            int rc = kavri_upload_file(upload.filename.c_str());
            if (rc) {
                vboxlog_msg("kavri_upload_file() failed: %s", kavrierror(rc));
                upload.done = true;
            } else {
                upload.requested = true;
            }
        }
    }
}

void hand_over_last_words(VBOX_BASE& vm, double max_wait) {
    double deadline = dtime() + max_wait;
    auto wait_while = [&](bool (*busy)()) {
        while (busy() && dtime() < deadline) kavri_sleep(kHandOverStep);
        return !busy();
    };
    for (const std::string& name : vm.trickle_trigger_files) {
        if (!shared_file_exists(name)) continue;
        if (!wait_while(trickle_up_waiting)) {
            // A temporary exit leaves it for the next start.
            vboxlog_msg("WARNING: The client has not taken the last trickle; %s is not sent.",
                        name.c_str());
            continue;
        }
        send_trickle_file(name);
    }
    check_intermediate_uploads(vm);
    // The timer thread announces them to the client: the process must not
    // end before it did.
    wait_while(kavri_trickle_up_notice_pending);
}

void check_trickle_period(double& elapsed_time, double& period) {
    if (elapsed_time - last_trickle_report_time < period) return;
    if (trickle_up_waiting()) return;
    // Set before the send, so a failed message is not repeated until another period has passed.
    // The period counts from the actual send: with 100, one sent at 230 makes the next due at 330.
    last_trickle_report_time = elapsed_time;
    vboxlog_msg("Status Report: Trickle-Up Event.");
    char text[256];
    snprintf(text, sizeof text, "<cpu_time>%f</cpu_time>", elapsed_time);
    int rc = kavri_send_trickle_up("cpu_time", text);
    if (rc) vboxlog_msg("Sending Trickle-Up Event failed (%d).", rc);
}
