/*
 * Tests what kind of entry a path names, and opens streams whose descriptor is close-on-exec from
 * the start. Opening turns the fopen mode into open flags, then wraps the descriptor with fdopen;
 * an outer loop repeats this after an interruption.
 */
#include "support/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/clock.h"
#include "support/error_numbers.h"
#include "support/time_util.h"

bool is_file(const char* path) {
    struct stat sb;
    return path && lstat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_dir(const char* path) {
    struct stat sb;
    return path && lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool is_symlink(const char* path) {
    struct stat sb;
    return path && lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode);
}

namespace {

// fopen with the descriptor made close-on-exec as it is opened, so that no
// child started by another thread in between can inherit it.
FILE* fopen_cloexec(const char* path, const char* mode) {
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = 0;
            break;
        case 'w':
            flags = O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // The plus may follow a "b", as in "rb+", so the whole mode is searched.
    bool plus = strchr(mode, '+') != nullptr;
    if (plus) {
        flags |= O_RDWR;
    } else {
        flags |= mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    }
    if (mode[0] != 'r' && strchr(mode, 'x')) flags |= O_EXCL;
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Only the letter and the plus are passed on: "wbx" becomes "w", as O_EXCL and O_TRUNC have
    // already acted in open.
    char fdmode[4] = {mode[0], 0, 0, 0};
    if (plus) fdmode[1] = '+';
    FILE* f = fdopen(fd, fdmode);
    if (!f) {
        // close may overwrite errno, which kavri_fopen reads to decide on a retry.
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

}  // namespace

FILE* kavri_fopen(const char* path, const char* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat sb;
    // A missing file for reading will not appear by waiting.
    if (strchr(mode, 'r') && stat(path, &sb) != 0) return nullptr;
    FILE* f = fopen_cloexec(path, mode);
    // At most six opens in all, the first plus five retries, with a pause before each retry.
    for (int i = 0; !f && i < 5; i++) {
        // Saved before the pause, which may change errno, so that the caller sees the reason the
        // open failed.
        int e = errno;
        kavri_sleep(hc::clock().random());
        if (e != EINTR) {
            errno = e;
            return nullptr;
        }
        f = fopen_cloexec(path, mode);
    }
    return f;
}
