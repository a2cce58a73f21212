// File system sizes through statfs: macOS's statvfs keeps its block counts
// in 32 bits, too few for a large disk, while statfs's are 64 bits wide.
#include <stdio.h>
// sys/mount.h uses what sys/param.h defines.
// clang-format off
#include <sys/param.h>
#include <sys/mount.h>
// clang-format on

#include "support/error_numbers.h"
#include "support/filesys.h"

int get_filesystem_info(double& total, double& free_space, const char* path) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) {
        perror("statvfs");
        return ERR_STATFS;
    }
    total = static_cast<double>(fs.f_blocks) * fs.f_bsize;
    free_space = static_cast<double>(fs.f_bavail) * fs.f_bsize;
    return 0;
}
