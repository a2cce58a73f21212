// The file under a floppy mailbox: a close-on-exec descriptor read and
// written at explicit offsets without buffering, so every read sees what the
// peer wrote last. Like a stream it keeps a failure state that sticks until
// clear().
#ifndef HC_FLOPPY_IMAGE_FILE_H
#define HC_FLOPPY_IMAGE_FILE_H

#include <stddef.h>
#include <sys/types.h>

namespace FloppyIONS {

class ImageFile {
  public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens `path` for reading and writing; with `create` the file is
    // created (owner-only access) or truncated. A failed open leaves the
    // object failed and closed.
    bool open(const char* path, bool create);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Open and no failed operation since the last clear().
    bool good() const { return fd_ >= 0 && !failed_; }
    void clear() { failed_ = false; }

    // Whole transfers only: anything short marks the file failed. read_at
    // returns the bytes it did get.
    bool write_at(off_t offset, const void* data, size_t n);
    size_t read_at(off_t offset, void* data, size_t n);
    // Nothing is buffered here; the call only reports the state.
    bool flush() const { return good(); }

  private:
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace FloppyIONS

#endif
