// An advisory whole-file lock (fcntl record lock) such as the slot lock that
// keeps two tasks out of one slot directory, and bounded waits for a lock
// another process holds.
#ifndef HC_SUPPORT_FILE_LOCK_H
#define HC_SUPPORT_FILE_LOCK_H

#include <functional>

struct FILE_LOCK {
    int fd = -1;  // the open lock file, -1 when none
    bool locked = false;
    // A symbolic link at the lock's path is refused rather than followed,
    // and a FIFO there fails the open instead of blocking it: for a lock
    // file in a folder that others can write.
    bool no_follow = false;
    // errno of the last failed lock(), 0 after a success.
    int error = 0;

    FILE_LOCK() = default;
    FILE_LOCK(const FILE_LOCK&) = delete;
    FILE_LOCK& operator=(const FILE_LOCK&) = delete;
    // Closes the descriptor (dropping the lock); the file stays.
    ~FILE_LOCK();

    // Creates the file if needed and takes an exclusive lock without waiting:
    // 0, -121 when the file cannot be opened, -154 when another process
    // holds the lock. Locking again in the same process succeeds.
    int lock(const char* path);
    // The last lock() failed because another process holds the lock (not
    // because the file or the lock could not be had at all).
    bool held_elsewhere() const;
    // Releases the lock and deletes the file; always 0.
    int unlock(const char* path);
};

// Tries `lock` on `path` every `interval` seconds for up to `timeout`
// seconds: 0, -194 when another process held it all along, or another lock
// error.
int wait_file_lock(FILE_LOCK& lock, const char* path, double timeout, double interval);

// How wait_while_held ended.
enum class LockWait {
    kLocked,
    kHeld,     // another process held it for the whole timeout
    kFailed,   // it cannot be taken at all (lock.error tells why): no wait
    kStopped,  // `stop` said so while another process held it
};

// Tries `lock` on `path` every `interval` seconds for up to `timeout`
// seconds, but only while another process holds the lock, and asks `stop`
// before each pause.
LockWait wait_while_held(FILE_LOCK& lock, const char* path, double timeout, double interval,
                         const std::function<bool()>& stop);

// Waits up to `timeout` seconds, trying once a second, for the lock on
// dir/lockfile: 0, -194 when it stayed held, or another lock error.
int wait_client_mutex(const char* dir, double timeout);

#endif
