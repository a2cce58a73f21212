/*
 * Drives the status functions against an attached block supplied by the fixture, reading the
 * channel as the client would and advancing the timer by hand.
 */
#include "runtime/app_status.h"

#include <string>

#include "gtest/gtest.h"
#include "runtime/runtime_test_fixture.h"

namespace {

using hc_test::RuntimeTest;
using AppStatusTest = RuntimeTest;

TEST_F(AppStatusTest, StatusMessageIsDroppedWhileThePreviousOneWaits) {
    start_attached();
    EXPECT_EQ(kavri_report_app_status_aux(12.5, 10, 0.25, 4321, 1000, 2000), 0);
    // The first message has not been taken, so this one is refused and must not overwrite it: the
    // text read next still shows 12.5 seconds.
    EXPECT_EQ(kavri_report_app_status(13, 10, 0.3), -103);
    EXPECT_EQ(take(shm->app_status),
              "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
              "<fraction_done>2.500000e-01</fraction_done>\n"
              "<other_pid>4321</other_pid>\n"
              "<bytes_sent>1000.000000</bytes_sent>\n"
              "<bytes_received>2000.000000</bytes_received>\n");
    EXPECT_EQ(kavri_report_app_status(13, 10, 0.3), 0);
    EXPECT_EQ(take(shm->app_status),
              "<current_cpu_time>1.300000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
              "<fraction_done>3.000000e-01</fraction_done>\n");
}

TEST_F(AppStatusTest, ElapsedTimeCountsOnlyUnsuspendedTicks) {
    start_attached();
    ticks(50);
    kavri_status.suspended = 1;
    ticks(30);
    kavri_status.suspended = 0;
    // The 50 running ticks give 5.0 seconds; counting the 30 suspended ones as well would give
    // 8.0.
    EXPECT_DOUBLE_EQ(kavri_elapsed_time(), 5.0);
}

}  // namespace
