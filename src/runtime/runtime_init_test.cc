/*
 * Runs kavri_init_options_general, which starts no timer thread and no signals, against lock
 * files, init data and shared blocks prepared in each test. The runtime state is global to the
 * process, so the loops call rt::reset() before each case. Where start-up is expected to end the
 * process, it runs in a death test's child. The fixture's clock stands in for the real one, so the
 * 35-second wait for the lock can be checked by the times printed.
 */
#include "runtime/runtime_init.h"

#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "runtime/app_status.h"
#include "runtime/checkpoint.h"
#include "runtime/finish.h"
#include "runtime/runtime_test_fixture.h"
#include "support/file_lock.h"
#include "support/file_util.h"
#include "support/shmem.h"
#include "testing/lines.h"

namespace rt = hc::runtime;

namespace {

using hc_test::has_line;
using hc_test::read_all;
using hc_test::RuntimeTest;
using hc_test::task_runner_options;
using hc_test::write_all;
using RuntimeInitTest = RuntimeTest;
using RuntimeInitDeathTest = RuntimeTest;

// "%H:%M:%S" of an instant, as the runtime's prefix shows it.
std::string hms(double t) {
    // Fractions of a second are dropped and local time is used, as in kavri_msg_prefix, so both
    // give the same text.
    time_t x = static_cast<time_t>(t);
    struct tm tm;
    localtime_r(&x, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

TEST_F(RuntimeInitTest, WithoutInitDataTheTaskRunsStandaloneWithTheLock) {
    // Requests left from before; start-up must clear them, or the task would begin suspended or
    // quitting.
    kavri_status.suspended = 1;
    kavri_status.quit_request = 1;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(kavri_init_options_general(task_runner_options()), 0);
    auto lines = messages(::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(has_line(lines, "Can't open init data file - running in standalone mode"));
    EXPECT_TRUE(kavri_is_standalone());
    // The lock was free, so the first try succeeded without the retry wait.
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(rt::slot_lock.locked);
    EXPECT_TRUE(is_file(LOCKFILE));
    // No client means no heartbeats, so start-up turns the watch off whatever the caller asked.
    EXPECT_EQ(rt::options.watch_heartbeat, 0);
    EXPECT_EQ(kavri_status.suspended, 0);
    EXPECT_EQ(kavri_status.quit_request, 0);
    // Nothing goes to a client that is not there.
    EXPECT_EQ(kavri_report_app_status(1, 1, 0.5), 0);
    EXPECT_EQ(kavri_report_app_status(1, 1, 0.5), 0);
}

TEST_F(RuntimeInitTest, UnusableSharedMemoryMeansStandalone) {
    // Key -1 leads to the mapped file, another key to a System V segment. The last key is built
    // from the process id, on a different base from the segment made in the next test, so that it
    // should name nothing.
    struct Case {
        const char* what;
        int shm_key;
        int mmap_size;  // -1: no file
    } cases[] = {
        {"no file", -1, -1},
        {"empty file", -1, 0},
        {"file smaller than the block", -1, 100},
        {"no such segment", 0x4b7f0000 + static_cast<int>(getpid() & 0xffff), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt::reset();
        // Removes the file of the case before, so that -1 really means no file.
        unlink(MMAPPED_FILE_NAME);
        if (c.mmap_size >= 0) write_all(MMAPPED_FILE_NAME, std::string(c.mmap_size, '\0'));
        write_init_data([&](APP_INIT_DATA& aid) { aid.shm_key = c.shm_key; });
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(kavri_init_options_general(task_runner_options()), 0);
        auto lines = messages(::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(has_line(lines, "Can't set up shared mem: -1. Will run in standalone mode."));
        EXPECT_TRUE(kavri_is_standalone());
        // The pointer stays null in standalone mode; it is set only after a successful attach.
        EXPECT_EQ(rt::app_client_shm, nullptr);
    }
}

TEST_F(RuntimeInitTest, SystemVSegmentIsAttachedWhenLargeEnough) {
    const key_t key = 0x4b600000 + (getpid() & 0xffff);
    // 8192 bytes are eight channels of 1024, the whole block; 100 bytes cannot hold it and must be
    // refused.
    for (int size : {8192, 100}) {
        SCOPED_TRACE(size);
        rt::reset();
        void* p = nullptr;
        if (create_shmem(key, size, 0, &p) != 0) GTEST_SKIP() << "no System V shared memory";
        write_init_data([&](APP_INIT_DATA& aid) { aid.shm_key = key; });
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(kavri_init_options_general(task_runner_options()), 0);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kavri_is_standalone(), size < 8192);
        // The segment is attached twice, by start-up and by this test. The first address has to be
        // taken from the holder before the next rt::reset() deletes it.
        if (rt::app_client_shm) detach_shmem(rt::app_client_shm->shm);
        detach_shmem(p);
        destroy_shmem(key);
    }
}

TEST_F(RuntimeInitTest, AttachedStartSetsCountdownsFromTheInitData) {
    // Zero and negative periods give the default of 300, 90.7 loses its fraction, and 1e30 is held
    // at INT_MAX because it does not fit an int.
    struct Case {
        double period;
        int countdown;
    } cases[] = {{0, 300}, {600, 600}, {90.7, 90}, {1e30, INT_MAX}, {-5, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        rt::reset();
        write_init_data([&](APP_INIT_DATA& aid) {
            aid.checkpoint_period = c.period;
            aid.wu_cpu_time = 42;
        });
        if (!shm) make_block();
        ASSERT_EQ(kavri_init_options_general(task_runner_options()), 0);
        EXPECT_FALSE(kavri_is_standalone());
        EXPECT_EQ(rt::time_until_checkpoint, c.countdown);
        // The interrupt count is 0 after the reset, so the limit is 0 + 300.
        EXPECT_EQ(rt::heartbeat_giveup_count, 300);
        EXPECT_EQ(kavri_get_fraction_done(), -1);
        double t = 0;
        kavri_wu_cpu_time(t);
        EXPECT_EQ(t, 42);
    }
    // A task minimum above the period wins, now and after each checkpoint.
    kavri_set_min_checkpoint_period(400000);
    // The last case left a countdown of 300; the larger minimum replaces it at once.
    EXPECT_EQ(rt::time_until_checkpoint, 400000);
    // Nearly run out, so that 400000 below can only come from a restart of the countdown.
    rt::time_until_checkpoint = 1;
    kavri_begin_critical_section();
    kavri_checkpoint_completed();
    EXPECT_EQ(rt::time_until_checkpoint, 400000);
}

TEST_F(RuntimeInitDeathTest, SecondInstanceWaits35SecondsThenExitsTemporarily) {
    FILE_LOCK first;
    ASSERT_EQ(first.lock(LOCKFILE), 0);
    write_init_data();
    // Taken before the child starts: its first line must show this time, and its second the time
    // 35 seconds later.
    const double t0 = clock.now();
    const std::string line = " \\([0-9]+\\): Can't acquire lockfile \\(-154\\) - ";
    // The _exit(99) is reached only if start-up returns, so status 0 proves that it ended the
    // process itself. The anchors ^ and $ allow no other output.
    EXPECT_EXIT(
        {
            kavri_init_options_general(task_runner_options());
            _exit(99);
        },
        ::testing::ExitedWithCode(0),
        "^" + hms(t0) + line + "waiting 35s\n" + hms(t0 + 35) + line + "exiting\n$");
    // The child wrote this into the shared directory: the delay in seconds, then the reason.
    EXPECT_EQ(read_all(TEMPORARY_EXIT_FILE),
              "600\nWaiting to acquire slot directory lock.  Another instance may be running.\n");
    EXPECT_TRUE(is_file(LOCKFILE));  // the first instance's lock is left alone
}

TEST_F(RuntimeInitDeathTest, NoExitFileStillNeverRunsWithoutTheLock) {
    FILE_LOCK first;
    ASSERT_EQ(first.lock(LOCKFILE), 0);
    // With a directory in the way, kavri_temporary_exit comes back to take_slot_lock, which must
    // then end the process through kavri_exit(0).
    ASSERT_EQ(mkdir(TEMPORARY_EXIT_FILE, 0755), 0);  // cannot be created as a file
    EXPECT_EXIT(
        {
            kavri_init_options_general(task_runner_options());
            _exit(99);
        },
        ::testing::ExitedWithCode(0),
        "Can't acquire lockfile \\(-154\\) - exiting\n"
        ".*: Can't write kavri_temporary_exit - exiting without the slot lock\n$");
    EXPECT_TRUE(is_file(LOCKFILE));
}

}  // namespace
