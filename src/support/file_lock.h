// An advisory whole-file lock (fcntl record lock) such as the slot lock that
// keeps two tasks out of one slot directory, and bounded waits for a lock
// another process holds.
#ifndef HC_SUPPORT_FILE_LOCK_H
#define HC_SUPPORT_FILE_LOCK_H

struct FILE_LOCK {
    int fd = -1;  // the open lock file, -1 when none
    bool locked = false;

    FILE_LOCK() = default;
    FILE_LOCK(const FILE_LOCK&) = delete;
    FILE_LOCK& operator=(const FILE_LOCK&) = delete;
    // Closes the descriptor (dropping the lock); the file stays.
    ~FILE_LOCK();

    // Creates the file if needed and takes an exclusive lock without waiting:
    // 0, -121 when the file cannot be opened, -154 when another process
    // holds the lock. Locking again in the same process succeeds.
    int lock(const char* path);
    // Releases the lock and deletes the file; always 0.
    int unlock(const char* path);
};

// Tries `lock` on `path` every `interval` seconds for up to `timeout`
// seconds: 0, -194 when another process held it all along, or another lock
// error.
int wait_file_lock(FILE_LOCK& lock, const char* path, double timeout, double interval);

// Waits up to `timeout` seconds, trying once a second, for the lock on
// dir/lockfile: 0, -194 when it stayed held, or another lock error.
int wait_client_mutex(const char* dir, double timeout);

#endif
