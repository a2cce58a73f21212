#include "support/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error_numbers.h"
#include "support/filesys.h"
#include "support/time_util.h"

FILE_LOCK::~FILE_LOCK() {
    if (fd >= 0) close(fd);
}

namespace {

// Whether `fd` is still the file at `path`: the holder's unlock deletes the
// file, and a lock taken on the deleted one would exclude nobody.
bool still_at_path(int fd, const char* path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

int FILE_LOCK::lock(const char* path) {
    if (fd >= 0 && !locked && !still_at_path(fd, path)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0) return ERR_OPEN;
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // Without record locks (ENOSYS) there is nothing to contend for.
    if (fcntl(fd, F_SETLK, &fl) != 0 && errno != ENOSYS) return ERR_FCNTL;
    locked = true;
    return 0;
}

int FILE_LOCK::unlock(const char* path) {
    if (fd >= 0) close(fd);
    fd = -1;
    kavri_delete_file(path);
    locked = false;
    return 0;
}

int wait_file_lock(FILE_LOCK& lock, const char* path, double timeout, double interval) {
    double start = dtime();
    for (;;) {
        int rc = lock.lock(path);
        if (rc == 0) return 0;
        if (rc == ERR_FCNTL) rc = ERR_ALREADY_RUNNING;
        kavri_sleep(interval);
        if (dtime() - start > timeout) return rc;
    }
}

int wait_client_mutex(const char* dir, double timeout) {
    static FILE_LOCK* file_lock = new FILE_LOCK;
    char path[KAVRI_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s", dir, "lockfile");
    return wait_file_lock(*file_lock, path, timeout, 1);
}
