/*
 * Checks the status text as the client would read it: each test attaches a block through the
 * fixture, makes report calls and takes the message off the app_status channel to compare it
 * whole. Taking also empties the channel, which the next report needs in order to return 0. The
 * last test drives timer ticks instead and checks the elapsed time.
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
    // Refused because the first message still waits; the text taken next must therefore be the
    // first one, unmixed with these figures.
    EXPECT_EQ(kavri_report_app_status(13, 10, 0.3), -103);
    EXPECT_EQ(take(shm->app_status),
              "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
              "<fraction_done>2.500000e-01</fraction_done>\n"
              "<other_pid>4321</other_pid>\n"
              "<bytes_sent>1000.000000</bytes_sent>\n"
              "<bytes_received>2000.000000</bytes_received>\n");
    // The same figures as the refused call, so this sends the text kept from it and shows that a
    // failed send does not spoil the kept copy. Without a pid or byte counts, those lines are
    // absent.
    EXPECT_EQ(kavri_report_app_status(13, 10, 0.3), 0);
    EXPECT_EQ(take(shm->app_status),
              "<current_cpu_time>1.300000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
              "<fraction_done>3.000000e-01</fraction_done>\n");
}

// Each message carries the figures of its own call: one figure changed from
// the call before changes the text, the same figures give it again.
TEST_F(AppStatusTest, StatusMessageFollowsEveryFigure) {
    start_attached();
    const std::string base =
        "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
        "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n";
    const std::string half = "<fraction_done>5.000000e-01</fraction_done>\n";
    struct Case {
        double cpu, checkpoint, fraction;
        int other_pid;
        double sent, received;
        std::string text;
    } cases[] = {
        {1, 2, 0.5, 0, 0, 0, base + half},
        {1, 2, 0.5, 7, 0, 0, base + half + "<other_pid>7</other_pid>\n"},
        {1, 2, 0.5, 0, 3, 0, base + half + "<bytes_sent>3.000000</bytes_sent>\n"},
        {1, 2, 0.5, 0, 0, 4, base + half + "<bytes_received>4.000000</bytes_received>\n"},
        {1, 2, 0.75, 0, 0, 0, base + "<fraction_done>7.500000e-01</fraction_done>\n"},
        {1, 3, 0.5, 0, 0, 0,
         "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
         "<checkpoint_cpu_time>3.000000e+00</checkpoint_cpu_time>\n" + half},
        {4, 2, 0.5, 0, 0, 0,
         "<current_cpu_time>4.000000e+00</current_cpu_time>\n"
         "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n" + half},
    };
    // Every round starts from the same base report, so a case differs from the call just before it
    // in one figure at most. The first case changes nothing and takes the reuse path; the others
    // must each force a new text, and the next round's base report must not return the changed
    // one.
    for (const Case& c : cases) {
        EXPECT_EQ(kavri_report_app_status(1, 2, 0.5), 0);
        EXPECT_EQ(take(shm->app_status), base + half);
        EXPECT_EQ(kavri_report_app_status_aux(c.cpu, c.checkpoint, c.fraction, c.other_pid,
                                              c.sent, c.received),
                  0);
        EXPECT_EQ(take(shm->app_status), c.text) << c.text;
    }
}

TEST_F(AppStatusTest, ElapsedTimeCountsOnlyUnsuspendedTicks) {
    start_attached();
    ticks(50);
    kavri_status.suspended = 1;
    ticks(30);
    kavri_status.suspended = 0;
    // Only the first 50 ticks count, 50 * 0.1 = 5.0 s; counting the 30 suspended ones as well
    // would give 8.0.
    EXPECT_DOUBLE_EQ(kavri_elapsed_time(), 5.0);
}

}  // namespace
