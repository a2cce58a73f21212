// The last report of a crashing task: the calling thread's stack and the
// images (executable and shared libraries) loaded in the process, written to
// standard error with calls that are safe inside a signal handler.
#ifndef HC_SUPPORT_DIAGNOSTICS_CRASH_H
#define HC_SUPPORT_DIAGNOSTICS_CRASH_H

// Loads what the stack walker needs, so that a crash does not allocate.
void diagnostics_prepare_backtrace();

// "Stack trace:" with one frame a line, then "Loaded images:" with one
// image a line, on standard error.
void diagnostics_print_backtrace();

// Writes one line per loaded image (load address, path) to `fd`; a
// platform's own loader interface.
void diagnostics_write_loaded_images(int fd);

// Async-signal-safe writers used by the report.
void diagnostics_write_text(int fd, const char* text);
void diagnostics_write_hex(int fd, unsigned long long value);
void diagnostics_write_decimal(int fd, long long value);

#endif
