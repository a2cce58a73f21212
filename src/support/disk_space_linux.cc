/*
 * Turns the block counts statvfs reports for a path's file system into bytes.
 */
#include <sys/statvfs.h>

#include "support/disk_space.h"

namespace hc {

bool system_disk_room(const std::string& path, DiskRoom& room) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return false;
    // Counts are in f_frsize units, not f_bsize; widening first keeps the product in 64 bits.
    room.total = static_cast<uint64_t>(fs.f_blocks) * static_cast<uint64_t>(fs.f_frsize);
    room.free = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return true;
}

}  // namespace hc
