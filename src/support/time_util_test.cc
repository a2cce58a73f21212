#include "support/time_util.h"

#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "testing/test_util.h"

namespace {

TEST(KavriSleep, WholeSecondsFirstThenTheRest) {
    hc_test::FakeClock fake;
    hc_test::ScopedClock scope(&fake);
    kavri_sleep(2.5);
    ASSERT_EQ(fake.sleeps.size(), 2u);
    EXPECT_DOUBLE_EQ(fake.sleeps[0], 2);
    EXPECT_NEAR(fake.sleeps[1], 0.49, 1e-6);

    fake.sleeps.clear();
    kavri_sleep(0);
    kavri_sleep(-3);
    kavri_sleep(NAN);
    EXPECT_TRUE(fake.sleeps.empty());
}

// A clock whose sleeps end after 0.3 s at most, as a signal would make them.
class EarlyWakeClock : public hc_test::FakeClock {
  public:
    EarlyWakeClock() : hc_test::FakeClock(1000) {}
    void sleep(double s) override { hc_test::FakeClock::sleep(s < 0.3 ? s : 0.3); }
};

// A clock whose wall time is set back an hour (or on an hour) during the
// first sleep, as a volunteer or a time service may do.
class ClockSetDuringSleep : public hc_test::FakeClock {
  public:
    explicit ClockSetDuringSleep(double by) : by_(by) {}
    void sleep(double s) override {
        hc_test::FakeClock::sleep(s);
        set_wall_clock_by(by_);
        by_ = 0;
    }

  private:
    double by_;
};

TEST(KavriSleep, WallClockChangesNeitherStretchNorCutTheSleep) {
    for (double by : {-3600.0, 3600.0}) {
        SCOPED_TRACE(by);
        ClockSetDuringSleep fake(by);
        hc_test::ScopedClock scope(&fake);
        double start = fake.monotonic();
        kavri_sleep(2.5);
        EXPECT_NEAR(fake.monotonic() - start, 2.49, 1e-6);
        EXPECT_EQ(fake.sleeps.size(), 2u);
    }
}

TEST(KavriSleep, EarlyWakeUpsAreMadeUp) {
    EarlyWakeClock fake;
    hc_test::ScopedClock scope(&fake);
    double start = fake.now();
    kavri_sleep(3);
    EXPECT_GE(fake.now() - start, 3 - 0.01 - 1e-6);
    EXPECT_LE(fake.now() - start, 3);
    EXPECT_EQ(fake.sleeps.size(), 10u);
}

void on_alarm(int) {}

double real_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

TEST(KavriSleep, RealSleepSurvivesARepeatingSignal) {
    struct sigaction sa = {}, old_sa;
    sa.sa_handler = on_alarm;  // no SA_RESTART: sleeps are interrupted
    sigaction(SIGALRM, &sa, &old_sa);
    struct itimerval tick = {{0, 20000}, {0, 20000}}, old_tick;
    setitimer(ITIMER_REAL, &tick, &old_tick);
    double start = real_now();
    kavri_sleep(0.15);
    double slept = real_now() - start;
    setitimer(ITIMER_REAL, &old_tick, nullptr);
    sigaction(SIGALRM, &old_sa, nullptr);
    EXPECT_GE(slept, 0.14);
}

TEST(TimeToString, ZeroIsDashesElseLocalDate) {
    EXPECT_STREQ(time_to_string(0), "---");
    hc_test::ScopedUtc utc;
    EXPECT_STREQ(time_to_string(1700000000.9), "14-Nov-2023 22:13:20");
}

TEST(TimeHelpers, DtimeAndDdayFollowTheClock) {
    hc_test::FakeClock fake(86400.0 * 3 + 5000.25);
    hc_test::ScopedClock scope(&fake);
    EXPECT_DOUBLE_EQ(dtime(), 86400.0 * 3 + 5000.25);
    EXPECT_DOUBLE_EQ(dday(), 86400.0 * 3);
}

TEST(TimeHelpers, ProcessCpuTimeIsReadable) {
    double t = -1;
    EXPECT_EQ(kavri_calling_thread_cpu_time(t), 0);
    EXPECT_GE(t, 0);
}

TEST(UpdateAverage, FirstSampleThenDecay) {
    double avg = 0, avg_time = 0;
    // 10 units over one day.
    update_average(86400, 0, 10, 86400 * 7, avg, avg_time);
    EXPECT_DOUBLE_EQ(avg, 10);
    EXPECT_DOUBLE_EQ(avg_time, 86400);
    // One half-life later with no work: half the average.
    update_average(86400 * 8, 0, 0, 86400 * 7, avg, avg_time);
    EXPECT_NEAR(avg, 5, 1e-9);
    // A clock that went back counts as no time passing.
    double before = avg;
    update_average(86400, 0, 0, 86400 * 7, avg, avg_time);
    EXPECT_DOUBLE_EQ(avg, before);
}

TEST(RandNormal, PairsFromTwoDrawsAndNeverInfinite) {
    hc_test::FakeClock fake;
    hc_test::ScopedClock scope(&fake);
    fake.random_value = 0.5;
    double r = sqrt(-2 * log(0.5));
    EXPECT_NEAR(rand_normal(), r * cos(0.5 * 6.2831852), 1e-12);
    EXPECT_NEAR(rand_normal(), r * sin(0.5 * 6.2831852), 1e-12);
    fake.random_value = 0;
    EXPECT_TRUE(kavri_is_finite(rand_normal()));
    rand_normal();  // the cached half of the pair
    EXPECT_FALSE(kavri_is_finite(INFINITY));
    EXPECT_FALSE(kavri_is_finite(NAN));
}

}  // namespace
