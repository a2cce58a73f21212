/*
 * Points standard output and error at log files, counts traced bytes so that an oversized log can
 * be archived and restarted, and picks a few settings out of init_data.xml. It all rests on one
 * record, diag: initialisation stores the flags and paths, which tracing, cycling and the getters
 * read later, so cycling does nothing until an initialisation has stored a redirect flag.
 * Redirection replaces descriptors 1 and 2 themselves, so text written without stdio, such as the
 * crash report, lands in the same files.
 */
#include "support/diagnostics.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/clock.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/miofile.h"
#include "support/xml_fragment.h"

namespace {

constexpr int kPathSize = 1024;
constexpr double kDefaultMaxFileSize = 2097152;  // 2 MiB

struct Diagnostics {
    bool initialized = false;
    int flags = 0;
    char stdout_log[kPathSize] = {};
    char stdout_archive[kPathSize] = {};
    char stderr_log[kPathSize] = {};
    char stderr_archive[kPathSize] = {};
    char kavri_dir[kPathSize] = {};
    char kavri_install_dir[kPathSize] = {};
    bool proxy_enabled = false;
    char proxy[256] = {};
    char symstore[256] = {};
    // Null until the stream has been reopened successfully; diagnostics_cycle_logs takes null to
    // mean there is no log to restart.
    FILE* stderr_file = nullptr;
    FILE* stdout_file = nullptr;
    // Bytes counted towards the limit: the size found when appending began plus what kavri_trace
    // wrote. Text written by other means is not counted, so the file itself may be larger.
    double stderr_file_size = 0;
    double stdout_file_size = 0;
    double max_stderr_file_size = kDefaultMaxFileSize;
    double max_stdout_file_size = kDefaultMaxFileSize;
    bool aborted_via_gui = false;
};

Diagnostics diag;

// Points descriptor `target` at `path` without closing the stream on top of
// it, so a failure leaves standard error where it was.
bool reopen_fd(int target, const char* path, bool append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // Close-on-exec applies to this temporary descriptor; the copy made by dup2 does not carry it,
    // so child programs still inherit the redirected stream.
    int fd = open(path, flags, 0666);
    if (fd < 0) return false;
    // open takes the lowest free number, so fd can be the target itself when that was closed; it
    // must then be kept open.
    bool ok = fd == target || dup2(fd, target) == target;
    if (fd != target) close(fd);
    return ok;
}

int reopen_stderr(bool append) {
    // Text still buffered belongs to the old destination, so it is sent before the descriptor
    // changes.
    fflush(stderr);
    if (!reopen_fd(STDERR_FILENO, diag.stderr_log, append)) return ERR_FOPEN;
    // Without a buffer, text reaches the file even when the process ends through _exit or a fatal
    // signal.
    setvbuf(stderr, nullptr, _IONBF, 0);
    diag.stderr_file = stderr;
    return 0;
}

int reopen_stdout(bool append) {
    // Static because stdout goes on using this buffer after the function has returned.
    static char buf[1024];
    fflush(stdout);
    if (!reopen_fd(STDOUT_FILENO, diag.stdout_log, append)) return ERR_FOPEN;
    setvbuf(stdout, buf, _IOLBF, sizeof buf);
    diag.stdout_file = stdout;
    return 0;
}

// dir/name.ext from at most 2048 characters of dir and 256 of name, cut to
// the path size.
void per_user_path(char* out, const char* dir, const char* name, const char* ext) {
    std::string p = std::string(dir).substr(0, 2048) + "/" + std::string(name).substr(0, 256) + ext;
    snprintf(out, kPathSize, "%s", p.c_str());
}

// Looks for tags line by line without tracking nesting, so the proxy tags are found inside or
// outside an enclosing element. A missing file leaves the settings as diagnostics_init cleared
// them.
void read_init_data_settings() {
    FILE* f = kavri_fopen("init_data.xml", "r");
    if (!f) return;
    MIOFILE mf;
    mf.init_file(f);
    char line[256];
    // Name and port are held here until the loop ends, because the switch that enables the proxy
    // may come before or after them.
    char server[256] = "";
    int port = 0;
    while (mf.fgets(line, sizeof line)) {
        if (strstr(line, "</app_init_data>")) break;
        if (parse_str(line, "<kavri_dir>", diag.kavri_dir, sizeof diag.kavri_dir)) continue;
        if (parse_str(line, "<symstore>", diag.symstore, sizeof diag.symstore)) continue;
        if (strstr(line, "<use_http_proxy/>")) {
            diag.proxy_enabled = true;
            continue;
        }
        if (parse_str(line, "<http_server_name>", server, sizeof server)) continue;
        const char* p = strstr(line, "<http_server_port>");
        if (p) {
            errno = 0;
            // Base 0 lets the prefix choose: 8080 is decimal, 0x1F90 is also 8080, and 010 is 8.
            // Parsing stops at the closing tag.
            long v = strtol(p + strlen("<http_server_port>"), nullptr, 0);
            // A value that does not fit an int is dropped, leaving the port as it was, 0 at first.
            if (errno == 0 && v >= INT_MIN && v <= INT_MAX) port = static_cast<int>(v);
        }
    }
    fclose(f);
    if (diag.proxy_enabled) snprintf(diag.proxy, sizeof diag.proxy, "%s:%d", server, port);
}

}  // namespace

int diagnostics_init(int flags, const char* stdout_name, const char* stderr_name) {
    if (diag.initialized) return ERR_INVALID_PARAM;
    // Set before the checks, so a call that fails further down still counts as initialised and
    // another attempt needs diagnostics_finish first.
    diag.initialized = true;
    diag.flags = flags;
    // Settings of an earlier run do not carry over; the size limits and the aborted mark are not
    // reset.
    diag.stdout_log[0] = diag.stdout_archive[0] = diag.stderr_log[0] = diag.stderr_archive[0] = 0;
    diag.kavri_dir[0] = diag.kavri_install_dir[0] = 0;
    diag.proxy_enabled = false;
    diag.proxy[0] = 0;
    diag.symstore[0] = 0;

    // Appending and truncating contradict each other; the pair is refused before any file is
    // touched.
    if ((flags & DIAG_REDIRECT_STDERR) && (flags & DIAG_OVERWRITE_STDERR)) return ERR_INVALID_PARAM;
    if ((flags & DIAG_REDIRECT_STDOUT) && (flags & DIAG_OVERWRITE_STDOUT)) return ERR_INVALID_PARAM;
    if (!stdout_name) stdout_name = "stdout";
    if (!stderr_name) stderr_name = "stderr";

    if (flags & DIAG_PER_USER_DIR) {
        const char* home = getenv("HOME");
        char dir[2048 + 64];
        // The precision cuts HOME at 2048 characters and the 64 spare bytes hold the 34-character
        // suffix and the terminator. With HOME unset the path starts at the root.
        snprintf(dir, sizeof dir, "%.*s/Library/Application Support/KAVRI", 2048, home ? home : "");
        // The result is not checked: if the directory cannot be made, reopening a stream below
        // reports the failure.
        if (!is_dir(dir)) kavri_mkdir(dir);
        per_user_path(diag.stdout_log, dir, stdout_name, ".txt");
        per_user_path(diag.stdout_archive, dir, stdout_name, ".old");
        per_user_path(diag.stderr_log, dir, stderr_name, ".txt");
        per_user_path(diag.stderr_archive, dir, stderr_name, ".old");
    } else {
        snprintf(diag.stdout_log, kPathSize, "%s.txt", stdout_name);
        snprintf(diag.stdout_archive, kPathSize, "%s.old", stdout_name);
        snprintf(diag.stderr_log, kPathSize, "%s.txt", stderr_name);
        snprintf(diag.stderr_archive, kPathSize, "%s.old", stderr_name);
    }

    // Must come before the streams are reopened, since an overwrite flag empties the log as it
    // opens it. The result is ignored, so a failed copy does not stop initialisation.
    if (flags & DIAG_ARCHIVE_STDERR) kavri_copy(diag.stderr_log, diag.stderr_archive);
    if (flags & DIAG_ARCHIVE_STDOUT) kavri_copy(diag.stdout_log, diag.stdout_archive);

    int rc;
    if (flags & DIAG_REDIRECT_STDERR) {
        // Existing text counts towards the limit: a log of 2000000 bytes leaves room for 97152
        // more under the default of 2097152.
        file_size(diag.stderr_log, diag.stderr_file_size);
        if ((rc = reopen_stderr(true))) return rc;
    } else if (flags & DIAG_OVERWRITE_STDERR) {
        if ((rc = reopen_stderr(false))) return rc;
    }
    if (flags & DIAG_REDIRECT_STDOUT) {
        file_size(diag.stdout_log, diag.stdout_file_size);
        if ((rc = reopen_stdout(true))) return rc;
    } else if (flags & DIAG_OVERWRITE_STDOUT) {
        if ((rc = reopen_stdout(false))) return rc;
    }

    // Comes after the redirection so that a crash report goes to the log; the error returns above
    // leave the handlers uninstalled.
    kavri_install_signal_handlers();
    if (flags & DIAG_READ_INIT_DATA) read_init_data_settings();
    return 0;
}

int kavri_init_diagnostics(int flags) {
    return diagnostics_init(flags | DIAG_READ_INIT_DATA, "stdout", "stderr");
}

int kavri_init_graphics_diagnostics(int flags) {
    return diagnostics_init(flags | DIAG_READ_INIT_DATA, "stdoutgfx", "stderrgfx");
}

int kavri_finish_diag() {
    return diagnostics_finish();
}

// Flags, paths and sizes stay, so kavri_trace goes on writing under the old flags until the next
// diagnostics_init.
int diagnostics_finish() {
    diag.initialized = false;
    return 0;
}

bool diagnostics_is_initialized() {
    return diag.initialized;
}
// Returns the matching bits, not 0 or 1: flags 0x227 with mask 0x20 give 32. A mask of several
// bits gives nonzero when one of them is set.
int diagnostics_is_flag_set(int mask) {
    return diag.flags & mask;
}

const char* diagnostics_get_kavri_dir() {
    return diag.kavri_dir;
}
const char* diagnostics_get_kavri_install_dir() {
    return diag.kavri_install_dir;
}
const char* diagnostics_get_symstore() {
    return diag.symstore;
}
const char* diagnostics_get_proxy() {
    return diag.proxy;
}
bool diagnostics_is_proxy_enabled() {
    return diag.proxy_enabled;
}

// The first value wins, so a symbol store read from the init data is not replaced by a later call;
// null is ignored.
int diagnostics_set_symstore(const char* text) {
    if (!diag.symstore[0] && text) snprintf(diag.symstore, sizeof diag.symstore, "%s", text);
    return 0;
}

int diagnostics_set_aborted_via_gui() {
    diag.aborted_via_gui = true;
    return 0;
}

bool diagnostics_is_aborted_via_gui() {
    return diag.aborted_via_gui;
}

void diagnostics_set_max_file_sizes(double stdout_max, double stderr_max) {
    if (stdout_max != 0) diag.max_stdout_file_size = stdout_max;
    if (stderr_max != 0) diag.max_stderr_file_size = stderr_max;
}

// Needs a size strictly above the limit and a redirect flag; logs opened with an overwrite flag
// are left alone. kavri_trace does not call this, so a log keeps growing until a caller does.
int diagnostics_cycle_logs() {
    int rc;
    if ((diag.flags & DIAG_REDIRECT_STDERR) && diag.stderr_file_size > diag.max_stderr_file_size) {
        if (!diag.stderr_file) return ERR_FOPEN;
        fflush(stderr);
        // Copied before the reopen below, which truncates the log.
        kavri_copy(diag.stderr_log, diag.stderr_archive);
        diag.stderr_file_size = 0;
        if ((rc = reopen_stderr(false))) return rc;
    }
    if ((diag.flags & DIAG_REDIRECT_STDOUT) && diag.stdout_file_size > diag.max_stdout_file_size) {
        if (!diag.stdout_file) return ERR_FOPEN;
        fflush(stdout);
        kavri_copy(diag.stdout_log, diag.stdout_archive);
        diag.stdout_file_size = 0;
        if ((rc = reopen_stdout(false))) return rc;
    }
    return 0;
}

void kavri_trace(const char* format, ...) {
    if (!(diag.flags & (DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))) return;
    static char msg[4096];
    static char when[64];
    va_list ap;
    va_start(ap, format);
    // Formatted once for both streams; a message longer than 4095 characters is cut.
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    time_t t = static_cast<time_t>(hc::clock().now());
    struct tm tm;
    // Leaves empty brackets in the line if the time cannot be converted.
    when[0] = 0;
    if (localtime_r(&t, &tm)) asctime_r(&tm, when);
    // asctime_r ends its text with a newline, which would split the trace line inside the
    // brackets.
    size_t n = strlen(when);
    while (n > 0 && (when[n - 1] == '\n' || when[n - 1] == '\r')) when[--n] = 0;
    if (diag.flags & DIAG_TRACE_TO_STDERR) {
        int w = fprintf(stderr, "[%s] TRACE: %s\n", when, msg);
        // Counts the whole line, time and newline included; a failed write returns a negative
        // number and adds nothing.
        if (w > 0) diag.stderr_file_size += w;
    }
    if (diag.flags & DIAG_TRACE_TO_STDOUT) {
        int w = fprintf(stdout, "[%s] TRACE: %s\n", when, msg);
        if (w > 0) diag.stdout_file_size += w;
    }
}

void kavri_info(const char*, ...) {}

int diagnostics_trace_to_debugger() {
    return 0;
}
