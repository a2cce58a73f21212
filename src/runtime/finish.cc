#include "runtime/finish.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "runtime/app_status.h"
#include "runtime/msg_prefix.h"
#include "runtime/runtime_state.h"
#include "support/diagnostics.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/procinfo.h"
#include "support/time_util.h"

namespace rt = hc::runtime;

namespace {

// The exit files are read line by line: a message from the guest keeps its
// line feeds, which would push the notice marker off its line. Trailing ones
// are dropped and inner ones become blanks.
std::string one_line(const char* text) {
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return s;
}

}  // namespace

void kavri_finish(int status) {
    kavri_finish_message(status, nullptr, false);
}

void kavri_finish_message(int status, const char* msg, bool is_notice) {
    char prefix[256];
    kavri_fraction_done(1);
    fprintf(stderr, "%s called kavri_finish(%d)\n", kavri_msg_prefix(prefix, sizeof prefix),
            status);
    // The timer thread sends its last status and stops meanwhile.
    rt::finishing = true;
    kavri_sleep(2.0);
    rt::disable_timer_thread = true;
    if (rt::options.is_main_program) {
        FILE* f = kavri_fopen(FINISH_FILE, "w");
        if (f) {
            fprintf(f, "%d\n", status);
            if (msg) fprintf(f, "%s\n%s\n", one_line(msg).c_str(), is_notice ? "notice" : "");
            fclose(f);
        }
    }
    kavri_exit(status);
}

int kavri_temporary_exit(int delay, const char* reason, bool is_notice) {
    FILE* f = kavri_fopen(TEMPORARY_EXIT_FILE, "w");
    if (!f) return ERR_FOPEN;
    fprintf(f, "%d\n", delay);
    if (reason) {
        fprintf(f, "%s\n", one_line(reason).c_str());
        if (is_notice) fprintf(f, "notice\n");
    }
    fclose(f);
    kavri_exit(0);
}

void kavri_exit(int status) {
    if (rt::options.is_main_program && rt::slot_lock.locked) {
        int rc = rt::slot_lock.unlock(LOCKFILE);
        if (rc) {
            char prefix[256];
            fprintf(stderr, "%s Can't unlock lockfile (%d)\n",
                    kavri_msg_prefix(prefix, sizeof prefix), rc);
            perror("file unlock failed");
        }
    }
    if (rt::options.manage_descendants) kill_descendants();
    diagnostics_finish();
    kavri_info("Exit Status: %d", status);
    fflush(nullptr);
    _exit(status);
}
