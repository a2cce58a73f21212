/*
 * Exercises the lock against a real second process, because fcntl record locks never conflict
 * within the process that holds them. LockHolder forks a child that takes the lock and reports
 * over one pipe, then obeys a one-letter command sent over the other, so the tests decide when the
 * lock is held, when it is released and whether its file is deleted.
 */
#include "support/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_util.h"
#include "support/filesys.h"
#include "testing/test_util.h"

namespace {

// A second process that takes the lock, reports, then waits for a word from
// the test: 'u' to unlock (deleting the file) before exiting, 'x' to exit.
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
            // _exit skips the destructors and exit handlers copied from the test process; the
            // kernel drops the lock.
            _exit(0);
        }
        char rc = 0;
        // Blocks until the child has tried the lock, so a test cannot run ahead of it.
        if (read(to_parent_[0], &rc, 1) != 1) rc = 0;
        locked_ = rc == 'L';
    }
    ~LockHolder() { finish('x'); }
    bool locked() const { return locked_; }
    void finish(char cmd) {
        if (pid_ <= 0) return;
        if (write(to_child_[1], &cmd, 1) != 1) kill(pid_, SIGKILL);
        // Waiting for the exit guarantees that the lock is gone on return; zeroing pid_ then makes
        // the destructor's later call do nothing.
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) close(fd);
    }

  private:
    int to_child_[2], to_parent_[2];
    pid_t pid_ = 0;
    bool locked_ = false;
};

TEST(FileLock, SameProcessLocksTwiceAndUnlockDeletesTheFile) {
    hc_test::TempDir dir;
    std::string path = dir.file("kavri_lockfile");
    FILE_LOCK lock;
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(lock.unlock(path.c_str()), 0);
    EXPECT_FALSE(lock.locked);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_FALSE(kavri_file_exists(path.c_str()));

    FILE_LOCK bad;
    EXPECT_EQ(bad.lock(dir.file("no/dir/lock").c_str()), -121);
}

TEST(FileLock, HeldByAnotherProcessUntilItExits) {
    hc_test::TempDir dir;
    std::string path = dir.file("kavri_lockfile");
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    FILE_LOCK lock;
    EXPECT_EQ(lock.lock(path.c_str()), -154);
    // The failed first try left its descriptor open, and this one reuses it.
    EXPECT_EQ(lock.lock(path.c_str()), -154);
    holder.finish('x');
    EXPECT_EQ(lock.lock(path.c_str()), 0);
}

TEST(FileLock, RetryAfterTheHolderUnlockedLocksTheNewFile) {
    hc_test::TempDir dir;
    std::string path = dir.file("kavri_lockfile");
    FILE_LOCK lock;
    {
        LockHolder holder(path);
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(lock.lock(path.c_str()), -154);
        holder.finish('u');  // the file is deleted
    }
    // lock still has the deleted file open from its failed try, so it must notice this and create
    // a new one.
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    ASSERT_TRUE(is_file(path.c_str()));
    // A newcomer must now be kept out.
    LockHolder newcomer(path);
    EXPECT_FALSE(newcomer.locked());
}

TEST(WaitClientMutex, GivesUpAfterTheTimeoutThenSucceedsWhenFree) {
    hc_test::FakeClock fake;
    hc_test::ScopedClock scope(&fake);
    hc_test::TempDir dir;
    {
        LockHolder holder(dir.file("lockfile"));
        ASSERT_TRUE(holder.locked());
        double start = fake.now();
        EXPECT_EQ(wait_client_mutex(dir.path().c_str(), 3), -194);
        // Sleeps of 1 second reach 3, which is not above the timeout, so one more follows.
        EXPECT_GT(fake.now() - start, 3);
        for (double s : fake.sleeps) EXPECT_DOUBLE_EQ(s, 1);
    }
    EXPECT_EQ(wait_client_mutex(dir.path().c_str(), 3), 0);
}

}  // namespace
