#include "runtime/finish.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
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

// Writes the exit file `name` of the slot directory: 0, -108 when it cannot
// be created, -105 or -241 when its text did not all reach the disk. The
// client learns from this file how the task ended, so a failure is written
// to standard error.
int write_exit_file(const char* name, const std::string& text) {
    int rc = 0;
    int err = 0;
    FILE* f = kavri_fopen(name, "w");
    if (!f) {
        rc = ERR_FOPEN;
        err = errno;
    } else {
        if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
            rc = ERR_FWRITE;
            err = errno;
        }
        if (fclose(f) != 0 && rc == 0) {
            rc = ERR_FCLOSE;
            err = errno;
        }
    }
    if (rc) {
        char prefix[256];
        fprintf(stderr, "%s Can't write %s (%d): %s\n", kavri_msg_prefix(prefix, sizeof prefix),
                name, rc, strerror(err));
    }
    return rc;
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
        std::string text = std::to_string(status) + "\n";
        if (msg) text += one_line(msg) + "\n" + (is_notice ? "notice" : "") + "\n";
        write_exit_file(FINISH_FILE, text);
    }
    kavri_exit(status);
}

int kavri_temporary_exit(int delay, const char* reason, bool is_notice) {
    std::string text = std::to_string(delay) + "\n";
    if (reason) {
        text += one_line(reason) + "\n";
        if (is_notice) text += "notice\n";
    }
    // A file made but not filled still tells the client to start the task
    // again; only one that could not be made leaves the decision to the
    // caller.
    if (write_exit_file(TEMPORARY_EXIT_FILE, text) == ERR_FOPEN) return ERR_FOPEN;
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
