/*
 * Takes and drops an exclusive record lock on a whole file, and polls for one that another process
 * holds. A try refused by fcntl keeps its descriptor, which the next try reuses if the path still
 * leads to the same file. Of the two wait loops, one repeats after every failure, the other only
 * while the lock is held elsewhere.
 */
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
bool still_at_path(int fd, const char* path, bool no_follow) {
    struct stat a, b;
    // lstat describes a link itself, so a link put at the path never matches the open file, and
    // lock() goes on to an open that refuses it.
    int rc = no_follow ? lstat(path, &b) : stat(path, &b);
    return fstat(fd, &a) == 0 && rc == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int FILE_LOCK::lock(const char* path) {
    // While the lock is held this is skipped, since closing the descriptor would drop it.
    if (fd >= 0 && !locked && !still_at_path(fd, path, no_follow)) {
        close(fd);
        fd = -1;
    }
    error = 0;
    if (fd < 0) {
        fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (no_follow ? O_NOFOLLOW | O_NONBLOCK : 0),
                  0664);
        if (fd < 0) {
            error = errno;
            return ERR_OPEN;
        }
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 from start 0 reaches the end of the file, however far it grows.
    fl.l_len = 0;
    // Without record locks (ENOSYS) there is nothing to contend for.
    if (fcntl(fd, F_SETLK, &fl) != 0 && errno != ENOSYS) {
        error = errno;
        return ERR_FCNTL;
    }
    locked = true;
    return 0;
}

bool FILE_LOCK::held_elsewhere() const {
    // The two answers POSIX allows for a lock that another process holds.
    return !locked && (error == EACCES || error == EAGAIN);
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
        // The pause precedes the time check: with timeout 3 and interval 1, tries fall at about 0,
        // 1, 2 and 3 s, and the return at about 4.
        kavri_sleep(interval);
        if (dtime() - start > timeout) return rc;
    }
}

LockWait wait_while_held(FILE_LOCK& lock, const char* path, double timeout, double interval,
                         const std::function<bool()>& stop) {
    double start = dtime();
    for (;;) {
        if (lock.lock(path) == 0) return LockWait::kLocked;
        if (!lock.held_elsewhere()) return LockWait::kFailed;
        if (stop && stop()) return LockWait::kStopped;
        if (dtime() - start > timeout) return LockWait::kHeld;
        kavri_sleep(interval);
    }
}

int wait_client_mutex(const char* dir, double timeout) {
    // Never deleted, so the descriptor stays open and the lock outlives this call.
    static FILE_LOCK* file_lock = new FILE_LOCK;
    char path[KAVRI_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s", dir, "lockfile");
    return wait_file_lock(*file_lock, path, timeout, 1);
}
