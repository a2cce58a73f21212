// File system sizes through statvfs, whose counts are 64 bits wide here.
#include <stdio.h>
#include <sys/statvfs.h>

#include "support/error_numbers.h"
#include "support/filesys.h"

int get_filesystem_info(double& total, double& free_space, const char* path) {
    struct statvfs fs;
    if (statvfs(path, &fs) != 0) {
        perror("statvfs");
        return ERR_STATFS;
    }
    total = static_cast<double>(fs.f_blocks) * fs.f_frsize;
    free_space = static_cast<double>(fs.f_bavail) * fs.f_frsize;
    return 0;
}
