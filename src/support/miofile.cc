/*
 * Sends formatted output, and line or character input, to whichever target the last init call
 * selected. Each init call runs clear() first, because printf, fgets and next_char pick their
 * branch by testing which pointer is set, and a leftover stream would win over a new text. The
 * object does not close or free its targets, so they must outlive its use.
 */
#include "support/miofile.h"

#include <string.h>

#include "support/mfile.h"

void MIOFILE::clear() {
    mfile = nullptr;
    out_buf = nullptr;
    out_size = 0;
    in_pos = nullptr;
    file = nullptr;
}

void MIOFILE::init_mfile(MFILE* m) {
    clear();
    mfile = m;
}

void MIOFILE::init_file(FILE* f) {
    clear();
    file = f;
}

void MIOFILE::init_buf_read(const char* text) {
    clear();
    in_pos = text;
}

void MIOFILE::init_buf_write(char* buf, int size) {
    clear();
    out_buf = buf;
    out_size = size;
    if (out_buf && out_size > 0) out_buf[0] = 0;
}

int MIOFILE::printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int retval = -1;
    if (mfile) {
        retval = mfile->vprintf(format, ap);
    } else if (file) {
        retval = vfprintf(file, format, ap);
    } else if (out_buf && out_size > 0) {
        // Appending resumes at the terminator: with size 8 and "hello" stored, n is 5 and room is
        // 3, terminator included.
        size_t n = strlen(out_buf);
        size_t room = static_cast<size_t>(out_size) - n;
        retval = room > 0 ? vsnprintf(out_buf + n, room, format, ap) : 0;
    }
    va_end(ap);
    return retval;
}

char* MIOFILE::fgets(char* buf, int size) {
    if (file) return ::fgets(buf, size, file);
    if (!in_pos || size <= 0) return nullptr;
    const char* nl = strchr(in_pos, '\n');
    if (!nl) return nullptr;
    size_t line = static_cast<size_t>(nl - in_pos) + 1;
    // For a 7-byte line and size 4, n is 3 but in_pos still advances by 7. The stream branch
    // instead leaves the rest for the next call.
    size_t n = line < static_cast<size_t>(size - 1) ? line : static_cast<size_t>(size - 1);
    memcpy(buf, in_pos, n);
    buf[n] = 0;
    in_pos += line;
    return buf;
}

int MIOFILE::_ungetc(int c) {
    if (file) return ungetc(c, file);
    if (in_pos) {
        in_pos--;
        return c;
    }
    return EOF;
}

int MIOFILE::next_char() {
    if (file) {
        int c = getc(file);
        return c == 0 ? EOF : c;
    }
    // The position stays on the terminator, so further calls at the end keep returning EOF.
    if (in_pos && *in_pos) return static_cast<unsigned char>(*in_pos++);
    return EOF;
}

bool MIOFILE::eof() {
    if (file) return feof(file) != 0;
    return true;
}
