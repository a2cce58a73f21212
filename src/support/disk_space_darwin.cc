#include <sys/mount.h>
#include <sys/param.h>

#include "support/disk_space.h"

namespace hc {

// statvfs counts blocks in 32 bits here, which a large disk overflows;
// statfs counts them in 64.
bool free_disk_bytes(const std::string& path, uint64_t& bytes) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return false;
    bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize);
    return true;
}

}  // namespace hc
