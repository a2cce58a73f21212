/*
 * Collects output in one heap buffer and passes it to a file on flush(), on close(), on
 * destruction or when another file is opened. The adding methods share one sequence: grow()
 * secures the room, the bytes go in at data + used, and used advances with a NUL behind the last
 * character. After close() or get_buf() data is null, which the adding methods accept because
 * realloc() of a null pointer allocates. Lengths are kept as int, so sizes are checked against
 * INT_MAX before they are converted or added.
 */
#include "support/mfile.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/error_numbers.h"
#include "support/file_util.h"

namespace {

const int kInitialSize = 65536;
// vprintf refuses a text of this many characters or more.
const int kBufsize = 100000;

}  // namespace

MFILE::MFILE() : data(static_cast<char*>(malloc(kInitialSize))), used(0), file(nullptr) {
    if (data) data[0] = 0;
}

MFILE::~MFILE() {
    if (file) close();
    free(data);
}

int MFILE::open(const char* path, const char* mode) {
    if (file) {
        // a file already open gets what was written for it
        flush();
        fclose(file);
    }
    file = kavri_fopen(path, mode);
    if (!file) return ERR_FOPEN;
    // The buffer is missing after close() or get_buf(). One that exists is left alone, so text
    // collected before open() goes to this file at the next flush.
    if (!data) {
        data = static_cast<char*>(malloc(kInitialSize));
        if (data) data[0] = 0;
        used = 0;
    }
    return 0;
}

// Makes room for n more characters and the NUL, or ends the process: there is
// no way to go on without the text.
void MFILE::grow(int n, const char* failure_fmt, ...) {
    char* p = nullptr;
    // The limit is rearranged so that used + n + 1 is never computed in int, where it could
    // overflow. Callers pass -1 for a length that does not fit an int, which ends the process
    // here.
    if (n >= 0 && used <= INT_MAX - 1 - n) {
        p = static_cast<char*>(realloc(data, static_cast<size_t>(used) + n + 1));
    }
    if (!p) {
        va_list ap;
        va_start(ap, failure_fmt);
        vfprintf(stderr, failure_fmt, ap);
        va_end(ap);
        exit(1);
    }
    data = p;
}

int MFILE::vprintf(const char* format, va_list ap) {
    // Formatting happens twice, once to measure and once to write, and a va_list cannot be reused
    // after vsnprintf() has read it. The measuring pass therefore gets a copy.
    va_list probe;
    va_copy(probe, ap);
    int k = vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (k < 0) return -1;
    if (k >= kBufsize) {
        fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
        fprintf(stderr, "ERROR: format: %s\n", format);
        fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, kBufsize);
        return -1;
    }
    grow(k, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", used, k);
    vsnprintf(data + used, static_cast<size_t>(k) + 1, format, ap);
    used += k;
    return k;
}

int MFILE::printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    return n;
}

size_t MFILE::write(const void* ptr, size_t size, size_t nitems) {
    int n = -1;
    // Dividing avoids overflow in the product: for a size of 1048576 the limit is 2047 items. The
    // test for zero prevents a division by zero.
    if (size == 0 || nitems <= static_cast<size_t>(INT_MAX) / size) {
        n = static_cast<int>(size * nitems);
    }
    grow(n, "ERROR: realloc() failed in MFILE::write(); len %d size %zu nitems %zu\n", used, size,
         nitems);
    if (n > 0) memcpy(data + used, ptr, static_cast<size_t>(n));
    used += n;
    data[used] = 0;
    return nitems;
}

int MFILE::_putchar(char c) {
    grow(1, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", used);
    data[used++] = c;
    data[used] = 0;
    return static_cast<unsigned char>(c);
}

int MFILE::puts(const char* text) {
    size_t len = strlen(text);
    int n = len <= static_cast<size_t>(INT_MAX) ? static_cast<int>(len) : -1;
    grow(n, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", used, n);
    // Copies the terminating NUL as well, which fits because grow() adds one byte to n.
    memcpy(data + used, text, len + 1);
    used += n;
    return n;
}

int MFILE::flush() {
    if (!file) return 0;
    size_t n = used > 0 ? fwrite(data, 1, static_cast<size_t>(used), file) : 0;
    bool short_write = n != static_cast<size_t>(used);
    // The buffer is emptied before any error is returned, so a later flush does not send the same
    // text again.
    used = 0;
    if (data) data[0] = 0;
    if (short_write) return ERR_FWRITE;
    // fflush() has to come first: it moves stdio's buffered bytes to the system, and fsync() acts
    // only on what the system already has.
    if (fflush(file)) return ERR_FFLUSH;
    if (fsync(fileno(file)) < 0) return ERR_FSYNC;
    return 0;
}

int MFILE::close() {
    int retval = 0;
    if (file) {
        retval = flush();
        // The file is closed even if the flush failed, and the flush's error is still what the
        // caller gets.
        fclose(file);
        file = nullptr;
    }
    free(data);
    data = nullptr;
    used = 0;
    return retval;
}

long MFILE::tell() const {
    return file ? ftell(file) : -1;
}

void MFILE::get_buf(char*& buf, int& len) {
    // Without a buffer a one-byte block is allocated, so the caller gets an empty string it can
    // free rather than a null pointer.
    if (!data) {
        grow(0, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", used, 0);
        data[0] = 0;
    }
    buf = data;
    len = used;
    data = nullptr;
    used = 0;
}
