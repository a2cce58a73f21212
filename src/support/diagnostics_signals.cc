// The fatal-signal handler: one line naming the signal, then for the fatal
// ones the crash report and an exit that runs no handlers.
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "support/diagnostics.h"
#include "support/diagnostics_crash.h"

namespace {

// Read inside the signal handler, hence a type that is loaded and stored in one piece.
volatile sig_atomic_t signal_exit_code = 193;

void set_handler(int sig, void (*handler)(int), bool force) {
    struct sigaction sa;
    // Fetches the current action to be modified and put back; an invalid signal number fails here
    // and nothing changes.
    if (sigaction(sig, nullptr, &sa) != 0) return;
    // With SA_SIGINFO set the action holds the three-argument handler, so sa_handler is meaningful
    // only without that flag.
    if (!force && !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) return;
    // Mask and flags stay; only the handler changes (and with it the form).
    sa.sa_flags &= ~SA_SIGINFO;
    sa.sa_handler = handler;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void set_signal_exit_code(int code) {
    signal_exit_code = code;
}

void kavri_set_signal_handler(int sig, void (*handler)(int)) {
    set_handler(sig, handler, false);
}

void kavri_set_signal_handler_force(int sig, void (*handler)(int)) {
    set_handler(sig, handler, true);
}

int kavri_install_signal_handlers() {
    // Done before the first handler is in place, because a signal may arrive as soon as one is.
    diagnostics_prepare_backtrace();
    // SIGHUP and SIGINT are not installed here, though the handler has text for them when a caller
    // installs it.
    for (int sig : {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE}) {
        kavri_set_signal_handler(sig, kavri_catch_signal);
    }
    return 0;
}

// Signal actions belong to the process, not the thread, so calling this from another thread sets
// the same handlers again.
int diagnostics_thread_init() {
    return kavri_install_signal_handlers();
}

void kavri_catch_signal(int sig) {
    const char* text = nullptr;
    switch (sig) {
        case SIGHUP:
            diagnostics_write_text(STDERR_FILENO, "SIGHUP: terminal line hangup\n");
            return;
        // Returning lets the interrupted write fail with EPIPE, which its caller can handle.
        case SIGPIPE:
            diagnostics_write_text(STDERR_FILENO, "SIGPIPE: write on a pipe with no reader\n");
            return;
        case SIGINT:
            text = "SIGINT: interrupt program\n";
            break;
        case SIGILL:
            text = "SIGILL: illegal instruction\n";
            break;
        case SIGABRT:
            text = "SIGABRT: abort called\n";
            break;
        case SIGBUS:
            text = "SIGBUS: bus error\n";
            break;
        case SIGSEGV:
            text = "SIGSEGV: segmentation violation\n";
            break;
        case SIGSYS:
            text = "SIGSYS: system call given invalid argument\n";
            break;
        default:
            break;
    }
    if (text) {
        diagnostics_write_text(STDERR_FILENO, text);
    } else {
        diagnostics_write_text(STDERR_FILENO, "unknown signal ");
        diagnostics_write_decimal(STDERR_FILENO, sig);
        diagnostics_write_text(STDERR_FILENO, "\n");
    }
    diagnostics_print_backtrace();
    diagnostics_write_text(STDERR_FILENO, "\nExiting...\n");
    // Buffered stdio text is dropped: flushing it could wait for a lock held by the code the
    // signal interrupted.
    _exit(signal_exit_code);
}
