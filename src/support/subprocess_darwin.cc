/*
 * Adds the directory change when the build targets macOS 10.15 or newer; otherwise returns ENOSYS,
 * which fails the spawn.
 */
#include <Availability.h>
#include <errno.h>

#include "support/subprocess_platform.h"

namespace hc {

int spawn_add_chdir(posix_spawn_file_actions_t* actions, const char* dir) {
#if defined(__MAC_OS_X_VERSION_MIN_REQUIRED) && __MAC_OS_X_VERSION_MIN_REQUIRED >= 101500
    return posix_spawn_file_actions_addchdir_np(actions, dir);
#else
    (void)actions;
    (void)dir;
    return ENOSYS;
#endif
}

}  // namespace hc
