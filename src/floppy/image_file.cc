/*
 * Transfers bytes at explicit offsets through one owned descriptor, repeating partial transfers
 * until the request is complete. A failed open or transfer sets the failure flag, and later
 * transfers then refuse to start until clear() or a successful open().
 */
#include "floppy/image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace FloppyIONS {

ImageFile::~ImageFile() {
    close();
}

bool ImageFile::open(const char* path, bool create) {
    close();
    failed_ = false;
    int flags = O_RDWR | O_CLOEXEC;
    // The image carries the user's start-up data, so nobody else may read it.
    if (create) flags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = ::open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed_ = true;
        return false;
    }
    fd_ = fd;
    return true;
}

void ImageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ImageFile::write_at(off_t offset, const void* data, size_t n) {
    if (!good()) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::pwrite(fd_, p, n, offset);
        if (w < 0 && errno == EINTR) continue;
        // A write that makes no progress counts as a failure too, otherwise the loop could spin
        // forever.
        if (w <= 0) {
            failed_ = true;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

size_t ImageFile::read_at(off_t offset, void* data, size_t n) {
    if (!good()) return 0;
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, p + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the end of the file: asking for 10 bytes where 4 remain returns 4 and marks
        // the file failed.
        if (r <= 0) {
            failed_ = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace FloppyIONS
