// A memory buffer that collects output and writes it to its file in one
// piece, so a record on disk is never seen half written.
#ifndef HC_SUPPORT_MFILE_H
#define HC_SUPPORT_MFILE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

class MFILE {
  public:
    MFILE();
    // Frees the buffer; a file still open is flushed and closed.
    ~MFILE();
    MFILE(const MFILE&) = delete;
    MFILE& operator=(const MFILE&) = delete;

    // 0, or -108 when the file cannot be opened (kavri_fopen).
    int open(const char* path, const char* mode);

    // Characters added, or -1 (nothing added) when the text would reach
    // 100000 characters. Running out of memory ends the process (status 1).
    int vprintf(const char* format, va_list ap);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Returns nitems.
    size_t write(const void* ptr, size_t size, size_t nitems);
    // Returns the character.
    int _putchar(char c);
    // Returns the characters added.
    int puts(const char* text);

    // Writes the whole buffer to the file and empties it whatever happens:
    // 0, -105 for a short write, -216 when fflush fails, -217 when fsync
    // fails. Without a file nothing is written and the buffer is kept.
    int flush();
    // Flushes when a file is open, closes it, frees the buffer; the flush's
    // result.
    int close();
    // The file position, or -1 without a file.
    long tell() const;
    // Hands the buffer (always NUL-terminated) and its length to the caller,
    // who then owns and frees it; the MFILE holds none afterwards.
    void get_buf(char*& buf, int& len);

  private:
    void grow(int n, const char* failure_fmt, ...) __attribute__((format(printf, 3, 4)));

    char* data;  // heap, NUL after the last character
    int used;    // characters held
    FILE* file;  // owned after open
};

#endif
