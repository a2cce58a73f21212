// Room on a file system, as the system tells it or as the test build plays
// a small disk.
#include "support/disk_space.h"

#include <algorithm>

#include "support/filesys.h"

namespace hc {
namespace {

std::string small_disk_folder;
uint64_t small_disk_size = 0;

}  // namespace

bool disk_room(const std::string& path, DiskRoom& room) {
    if (!system_disk_room(path, room)) return false;
    if (small_disk_folder.empty()) return true;
    double held = 0;
    dir_size(small_disk_folder.c_str(), held);
    uint64_t used = held > 0 ? static_cast<uint64_t>(held) : 0;
    room.total = small_disk_size;
    room.free = std::min(room.free, used < small_disk_size ? small_disk_size - used : 0);
    return true;
}

bool free_disk_bytes(const std::string& path, uint64_t& bytes) {
    DiskRoom room;
    bytes = 0;
    if (!disk_room(path, room)) return false;
    bytes = room.free;
    return true;
}

void play_small_disk(const std::string& folder, uint64_t size) {
    small_disk_folder = folder;
    small_disk_size = size;
}

}  // namespace hc
