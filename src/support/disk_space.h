// Room on a file system: how much the task (or the VM it runs) may still
// write where a folder lies. The systems report it apart, hence one
// implementation each (disk_space_linux.cc, disk_space_darwin.cc).
#ifndef HC_SUPPORT_DISK_SPACE_H
#define HC_SUPPORT_DISK_SPACE_H

#include <stdint.h>

#include <string>

namespace hc {

// The file system that holds a path, in bytes.
struct DiskRoom {
    uint64_t total = 0;
    // What an unprivileged process may still write.
    uint64_t free = 0;
};

// The room on the file system that holds `path`; false when the system
// cannot tell (no such path).
bool disk_room(const std::string& path, DiskRoom& room);

// disk_room's free bytes.
bool free_disk_bytes(const std::string& path, uint64_t& bytes);

// From now on every path counts as lying on a disk of `size` bytes that
// holds what lies below `folder` (the sizes of its files), never with more
// room than the real one has. For the test build only: a small disk that
// fills where no file system of the test's own can be mounted.
void play_small_disk(const std::string& folder, uint64_t size);

// The system's own answer (disk_space_linux.cc / disk_space_darwin.cc).
bool system_disk_room(const std::string& path, DiskRoom& room);

}  // namespace hc

#endif
