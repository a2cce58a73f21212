// Tells whether a file changed between two looks at it, from its status
// alone: which file the name leads to, its size and its modification time.
// Polling loops use it to skip opening and reading a file nobody touched.
#ifndef HC_SUPPORT_FILE_STAMP_H
#define HC_SUPPORT_FILE_STAMP_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace hc {

struct FileStamp {
    bool valid = false;  // false: never looked, or the file was not there
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;

    FileStamp() = default;
    explicit FileStamp(const struct stat& status);

    // Two valid stamps of the same file, size and time. An invalid stamp
    // equals nothing, itself included.
    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The modification time in nanoseconds (platforms name the field apart).
int64_t mtime_ns(const struct stat& status);

}  // namespace hc

#endif
