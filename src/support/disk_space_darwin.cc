#include <sys/mount.h>
#include <sys/param.h>

#include "support/disk_space.h"

namespace hc {

// statvfs counts blocks in 32 bits here, which a large disk overflows;
// statfs counts them in 64.
bool system_disk_room(const std::string& path, DiskRoom& room) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return false;
    room.total = static_cast<uint64_t>(fs.f_blocks) * static_cast<uint64_t>(fs.f_bsize);
    room.free = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize);
    return true;
}

}  // namespace hc
