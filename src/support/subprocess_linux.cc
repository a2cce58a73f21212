/*
 * Adds the directory change with glibc 2.29 or newer; any other C library gets ENOSYS, which fails
 * the spawn.
 */
#include <errno.h>

#include "support/subprocess_platform.h"

namespace hc {

int spawn_add_chdir(posix_spawn_file_actions_t* actions, const char* dir) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    return posix_spawn_file_actions_addchdir_np(actions, dir);
#else
    (void)actions;
    (void)dir;
    return ENOSYS;
#endif
}

}  // namespace hc
