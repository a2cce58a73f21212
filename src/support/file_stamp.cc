/*
 * Copies identity, size and time out of a stat result, and treats two stamps as equal when both
 * are valid and every field matches.
 */
#include "support/file_stamp.h"

namespace hc {

FileStamp::FileStamp(const struct stat& status)
    : valid(true),
      device(status.st_dev),
      inode(status.st_ino),
      size(status.st_size),
      mtime_ns(hc::mtime_ns(status)) {}

bool FileStamp::operator==(const FileStamp& other) const {
    return valid && other.valid && device == other.device && inode == other.inode &&
           size == other.size && mtime_ns == other.mtime_ns;
}

}  // namespace hc
