// The platform calls behind the subprocess layer.
#ifndef HC_SUPPORT_SUBPROCESS_PLATFORM_H
#define HC_SUPPORT_SUBPROCESS_PLATFORM_H

#include <spawn.h>

namespace hc {

// Adds "change to `dir`" to the spawn actions: 0, or an errno value
// (ENOSYS where the system cannot do it).
int spawn_add_chdir(posix_spawn_file_actions_t* actions, const char* dir);

}  // namespace hc

#endif
