// Where the task's standard error and output go, the fatal-signal handlers
// that leave a last report on standard error, and the few settings picked
// out of the client's init data file (its data directory, a symbol store,
// the HTTP proxy).
//
//   kavri_init_diagnostics(kDiagnosticsFlags);  // stderr appended, unbuffered, to stderr.txt
#ifndef HC_SUPPORT_DIAGNOSTICS_H
#define HC_SUPPORT_DIAGNOSTICS_H

// Bits of the flags given to diagnostics_init. 0x1, 0x2 and 0x4 are accepted
// and do nothing.
constexpr int DIAG_ARCHIVE_STDERR = 0x8;      // copy the stderr file to its archive first
constexpr int DIAG_ARCHIVE_STDOUT = 0x10;     // copy the stdout file to its archive first
constexpr int DIAG_REDIRECT_STDERR = 0x20;    // append stderr to its file, unbuffered
constexpr int DIAG_REDIRECT_STDOUT = 0x40;    // append stdout to its file, line-buffered
constexpr int DIAG_OVERWRITE_STDERR = 0x80;   // truncate the stderr file instead
constexpr int DIAG_OVERWRITE_STDOUT = 0x100;  // truncate the stdout file instead
constexpr int DIAG_TRACE_TO_STDERR = 0x200;   // kavri_trace writes to stderr
constexpr int DIAG_TRACE_TO_STDOUT = 0x400;   // kavri_trace writes to stdout
constexpr int DIAG_READ_INIT_DATA = 0x1000;   // pick settings out of init_data.xml
constexpr int DIAG_PER_USER_DIR = 0x2000;     // files under ~/Library/Application Support/KAVRI

// The flags the task starts its diagnostics with (551): standard error
// appended, unbuffered, to stderr.txt, with the traces written to it, and
// the three bits that do nothing, which the value has always carried.
constexpr int kDiagnosticsFlags = 0x1 | 0x2 | 0x4 | DIAG_REDIRECT_STDERR | DIAG_TRACE_TO_STDERR;

// Reopens the streams as `flags` say onto "<name>.txt" (archives
// "<name>.old"), installs the signal handlers and reads the init-data
// settings. 0; -178 when already initialised or for 0x20|0x80 or 0x40|0x100
// (the state then stays initialised); -108 when a stream cannot be reopened.
int diagnostics_init(int flags, const char* stdout_name, const char* stderr_name);

// diagnostics_init(flags | DIAG_READ_INIT_DATA) with "stdout"/"stderr", or
// "stdoutgfx"/"stderrgfx" for a graphics program.
int kavri_init_diagnostics(int flags);
int kavri_init_graphics_diagnostics(int flags);

// Mark diagnostics as not initialised; the streams stay as they are. 0.
int kavri_finish_diag();
int diagnostics_finish();

bool diagnostics_is_initialized();
int diagnostics_is_flag_set(int mask);

const char* diagnostics_get_kavri_dir();
const char* diagnostics_get_kavri_install_dir();
const char* diagnostics_get_symstore();
// "server:port" when the init data enabled the HTTP proxy, else "".
const char* diagnostics_get_proxy();
bool diagnostics_is_proxy_enabled();

// Keeps `text` (cut to 255 characters) only when no symbol store is set. 0.
int diagnostics_set_symstore(const char* text);

int diagnostics_set_aborted_via_gui();
bool diagnostics_is_aborted_via_gui();

// Each limit (bytes) is replaced only when the given value is not 0.
void diagnostics_set_max_file_sizes(double stdout_max, double stderr_max);

// Starts a redirected stream afresh, after archiving it, once its tracked
// size passed its limit: 0, or -108.
int diagnostics_cycle_logs();

// Exit status after a fatal signal; 193 unless changed.
void set_signal_exit_code(int code);

// "[time] TRACE: message" to the streams the trace bits name.
void kavri_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The information hook: notes go nowhere.
void kavri_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
int diagnostics_trace_to_debugger();

// kavri_catch_signal for SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS and
// SIGPIPE, leaving ignored signals ignored. 0.
int kavri_install_signal_handlers();
int diagnostics_thread_init();

// Installs `handler` for `sig`, keeping the action's mask and flags; the
// first form leaves a signal that is ignored ignored.
void kavri_set_signal_handler(int sig, void (*handler)(int));
void kavri_set_signal_handler_force(int sig, void (*handler)(int));

// Writes the signal's line to standard error; SIGHUP and SIGPIPE return,
// every other signal ends the process after a backtrace and "Exiting...".
void kavri_catch_signal(int sig);

#endif
