// A tiny task for the simulator's tests: it starts the project's runtime as
// the task runner does and then follows the steps on its command line,
// noting what it saw; the notes end up in its finish message.
//
//   fake_task status 0.5 upload out.txt finish 0
//
// Steps: status F | trickle VARIETY TEXT | graphics URL | upload NAME |
// wait-quit | temp-exit-once DELAY REASON | temp-exit DELAY |
// sleep SECONDS | log TEXT (a task log line) | exit N | finish N.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "runtime/app_status.h"
#include "runtime/finish.h"
#include "runtime/graphics_reply.h"
#include "runtime/init_data_runtime.h"
#include "runtime/kavri_options.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_init.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "support/time_util.h"

namespace {

std::string notes;

void note(const std::string& text) {
    notes += (notes.empty() ? "" : " ") + text;
}

// Polls `done` every 0.1 s for at most `limit` seconds.
template <typename F>
bool wait_for(F done, double limit) {
    for (double t = 0; t < limit; t += 0.1) {
        if (done()) return true;
        kavri_sleep(0.1);
    }
    return done();
}

void wait_quit() {
    bool suspended = false;
    wait_for(
        [&] {
            if (kavri_status.suspended && !suspended) note("suspended");
            if (!kavri_status.suspended && suspended) note("resumed");
            suspended = kavri_status.suspended != 0;
            if (kavri_status.reread_app_info) {
                kavri_status.reread_app_info = 0;
                APP_INIT_DATA aid;
                kavri_parse_init_data_file();
                kavri_get_init_data(aid);
                char text[64];
                snprintf(text, sizeof text, "reread cpu_usage_limit=%g",
                         aid.global_prefs.cpu_usage_limit);
                note(text);
            }
            if (kavri_status.network_suspended &&
                notes.find("network-suspended") == std::string::npos)
                note("network-suspended");
            return kavri_status.quit_request != 0;
        },
        30);
    note(kavri_status.quit_request ? "quit" : "no-quit");
}

}  // namespace

int main(int argc, char** argv) {
    KAVRI_OPTIONS options;
    options.is_main_program = 1;
    options.watch_heartbeat = 1;
    options.handle_control_msgs = 1;
    if (kavri_init_options(options)) return 90;
    if (kavri_is_standalone()) note("standalone");

    for (int i = 1; i < argc; i++) {
        std::string step = argv[i];
        const char* a1 = i + 1 < argc ? argv[i + 1] : "0";
        const char* a2 = i + 2 < argc ? argv[i + 2] : "";
        if (step == "status") {
            double f = atof(a1);
            wait_for([&] { return kavri_report_app_status_aux(10 * f, 5 * f, f, 0, 0, 0) == 0; },
                     5);
            i++;
        } else if (step == "trickle") {
            kavri_send_trickle_up(a1, a2);
            i += 2;
        } else if (step == "graphics") {
            kavri_web_graphics_url(a1);
            i++;
        } else if (step == "upload") {
            kavri_upload_file(a1);
            wait_for([&] { return kavri_upload_status(a1) != -161; }, 10);
            note(std::string("upload ") + a1 + "=" + std::to_string(kavri_upload_status(a1)));
            i++;
        } else if (step == "wait-quit") {
            wait_quit();
        } else if (step == "temp-exit-once") {
            i += 2;
            if (access("fake_task_ran", F_OK) == 0) continue;
            fclose(fopen("fake_task_ran", "w"));
            kavri_temporary_exit(atoi(a1), a2, false);
        } else if (step == "temp-exit") {
            kavri_temporary_exit(atoi(a1), nullptr, false);
        } else if (step == "sleep") {
            kavri_sleep(atof(a1));
            i++;
        } else if (step == "log") {
            fprintf(stderr, "%s\n", a1);
            fflush(stderr);
            i++;
        } else if (step == "exit") {
            _exit(atoi(a1));
        } else if (step == "finish") {
            kavri_finish_message(atoi(a1), notes.empty() ? nullptr : notes.c_str(), false);
        } else {
            fprintf(stderr, "fake_task: unknown step %s\n", step.c_str());
            return 91;
        }
    }
    return 92;
}
