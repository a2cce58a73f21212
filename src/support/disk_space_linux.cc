#include <sys/statvfs.h>

#include "support/disk_space.h"

namespace hc {

bool free_disk_bytes(const std::string& path, uint64_t& bytes) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return false;
    bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return true;
}

}  // namespace hc
