// Room on a file system: how much the task (or the VM it runs) may still
// write where a folder lies. The systems report it apart, hence one
// implementation each (disk_space_linux.cc, disk_space_darwin.cc).
#ifndef HC_SUPPORT_DISK_SPACE_H
#define HC_SUPPORT_DISK_SPACE_H

#include <stdint.h>

#include <string>

namespace hc {

// The bytes an unprivileged process may still write on the file system that
// holds `path`; false when the system cannot tell (no such path).
bool free_disk_bytes(const std::string& path, uint64_t& bytes);

}  // namespace hc

#endif
