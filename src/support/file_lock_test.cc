/*
 * Checks the lock against a second holder, because record locks belong to a process and never
 * conflict within one. The cases cover relocking, a refused lock that later comes free, a lock
 * file deleted between two tries, and the timed wait, which runs on a fake clock.
 */
#include "support/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_util.h"
#include "support/filesys.h"
#include "testing/lock_holder.h"
#include "testing/test_util.h"

namespace {

using hc_test::LockHolder;

TEST(FileLock, SameProcessLocksTwiceAndUnlockDeletesTheFile) {
    hc_test::TempDir dir;
    std::string path = dir.file("kavri_lockfile");
    FILE_LOCK lock;
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    // With the lock already held, the path check is skipped and fcntl grants the process its own
    // lock again.
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(lock.unlock(path.c_str()), 0);
    EXPECT_FALSE(lock.locked);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_FALSE(kavri_file_exists(path.c_str()));

    // O_CREAT makes only the last part of a path, so the missing folders fail the open.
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
    // The second try goes through the descriptor the first one left open.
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
    // The descriptor kept from the failed try leads to the deleted file, so lock() must close it
    // and create a new one.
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
        // The wait ends only once more than the timeout has passed, hence the strict comparison.
        EXPECT_GT(fake.now() - start, 3);
        for (double s : fake.sleeps) EXPECT_DOUBLE_EQ(s, 1);
    }
    EXPECT_EQ(wait_client_mutex(dir.path().c_str(), 3), 0);
}

}  // namespace
