// One character source and sink for the XML readers and writers: a stdio
// stream, a growable memory buffer (MFILE), or a caller's fixed buffer, so the
// same record code serves files and in-memory messages.
#ifndef HC_SUPPORT_MIOFILE_H
#define HC_SUPPORT_MIOFILE_H

#include <stdarg.h>
#include <stdio.h>

class MFILE;

class MIOFILE {
  public:
    // Exactly one of these is set by an init_* call; none is owned.
    MFILE* mfile = nullptr;        // output goes to this buffer
    char* out_buf = nullptr;       // output is appended to this NUL-terminated buffer
    int out_size = 0;              // size of out_buf in bytes
    const char* in_pos = nullptr;  // read position in a NUL-terminated text
    FILE* file = nullptr;          // stream read and written

    MIOFILE() = default;
    ~MIOFILE() = default;

    void init_mfile(MFILE* m);
    void init_file(FILE* f);
    void init_buf_read(const char* text);
    // The buffer is made an empty string; output is cut to fit `size`.
    void init_buf_write(char* buf, int size);

    // Returns what the underlying call returns (MFILE::vprintf, vfprintf or
    // vsnprintf); buffer output is truncated silently.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // One line including its line feed, at most size - 1 characters. From a
    // text, a last line without a line feed is never returned, and a line cut
    // to fit is still consumed up to its line feed.
    char* fgets(char* buf, int size);

    // Puts back the last character read (a text just steps back one byte).
    int _ungetc(int c);

    // The next byte as an unsigned char, or EOF at the end of input; a NUL
    // byte also ends the input.
    int next_char();

    // The stream's end-of-file indicator; always true in the other modes.
    bool eof();

  private:
    void clear();
};

#endif
