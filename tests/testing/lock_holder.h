// A second process that holds a file lock (FILE_LOCK) for tests of what
// waits for it: it takes the lock, reports, then waits for a word from the
// test: 'u' to unlock (deleting the file) before exiting, 'x' to exit.
#ifndef HC_TESTING_LOCK_HOLDER_H
#define HC_TESTING_LOCK_HOLDER_H

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/file_lock.h"

namespace hc_test {

class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) abort();
        pid_ = fork();
        if (pid_ == 0) {
            FILE_LOCK lock;
            char rc = lock.lock(path.c_str()) == 0 ? 'L' : 'F';
            if (write(to_parent_[1], &rc, 1) != 1) _exit(1);
            char cmd = 'x';
            if (read(to_child_[0], &cmd, 1) != 1) cmd = 'x';
            if (cmd == 'u') lock.unlock(path.c_str());
            _exit(0);
        }
        char rc = 0;
        if (read(to_parent_[0], &rc, 1) != 1) rc = 0;
        locked_ = rc == 'L';
    }
    ~LockHolder() { finish('x'); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }
    void finish(char cmd) {
        if (pid_ <= 0) return;
        if (write(to_child_[1], &cmd, 1) != 1) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) close(fd);
    }

  private:
    int to_child_[2], to_parent_[2];
    pid_t pid_ = 0;
    bool locked_ = false;
};

}  // namespace hc_test

#endif
