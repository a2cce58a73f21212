/*
 * Writes the crash report with plain write calls and stack buffers, avoiding stdio so that it can
 * run inside a signal handler. The number writers fill a small buffer from its end and pass the
 * used part to one write loop. The backtrace has to be prepared before a crash, outside the
 * handler.
 */
#include "support/diagnostics_crash.h"

#include <execinfo.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kMaxFrames = 64;

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        // An error or a zero count drops the rest, so a dying process cannot loop here.
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void diagnostics_write_text(int fd, const char* text) {
    if (text) write_all(fd, text, strlen(text));
}

void diagnostics_write_hex(int fd, unsigned long long value) {
    // Room for "0x" and the 16 digits of a 64-bit value; the length is passed along, so no
    // terminator is needed.
    char buf[2 + 16];
    char* p = buf + sizeof buf;
    do {
        *--p = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value);
    *--p = 'x';
    *--p = '0';
    write_all(fd, p, static_cast<size_t>(buf + sizeof buf - p));
}

void diagnostics_write_decimal(int fd, long long value) {
    char buf[24];
    char* p = buf + sizeof buf;
    // Work on the magnitude as unsigned so the most negative value works too.
    unsigned long long u = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    // Runs at least once, so 0 is written as one digit.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (value < 0) *--p = '-';
    write_all(fd, p, static_cast<size_t>(buf + sizeof buf - p));
}

void diagnostics_prepare_backtrace() {
    // The first call may load the unwinder, which allocates.
    void* frames[2];
    backtrace(frames, 2);
}

void diagnostics_print_backtrace() {
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    diagnostics_write_text(STDERR_FILENO, "\nStack trace:\n");
    if (n > 0) backtrace_symbols_fd(frames, n, STDERR_FILENO);
    diagnostics_write_text(STDERR_FILENO, "\nLoaded images:\n");
    diagnostics_write_loaded_images(STDERR_FILENO);
}
