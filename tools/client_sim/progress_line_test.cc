/*
 * Checks that a status message is read into the right fields, that a bad message changes nothing,
 * and that the progress text keeps its layout with and without a status. The last test covers the
 * event log's formatting instead: one event must stay on one line.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

#include "event_log.h"

namespace client_sim {
namespace {

TEST(ProgressLine, ReadsTheStatusMessageTheTaskSends) {
    TaskStatus s;
    ASSERT_TRUE(
        parse_status_message("<current_cpu_time>1.234500e+02</current_cpu_time>\n"
                             "<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n"
                             "<fraction_done>4.200000e-01</fraction_done>\n"
                             "<other_pid>4242</other_pid>\n"
                             "<bytes_sent>1024.000000</bytes_sent>\n",
                             s));
    EXPECT_TRUE(s.valid);
    EXPECT_DOUBLE_EQ(s.current_cpu_time, 123.45);
    EXPECT_DOUBLE_EQ(s.checkpoint_cpu_time, 100);
    EXPECT_DOUBLE_EQ(s.fraction_done, 0.42);
    EXPECT_EQ(s.other_pid, 4242);
    EXPECT_EQ(s.bytes_sent, 1024);
    // The message has no bytes_received tag, so the default of 0 must survive.
    EXPECT_EQ(s.bytes_received, 0);

    TaskStatus kept = s;
    // Each text fails on a required value: nothing there, the checkpoint time missing, or a CPU
    // time that is no number.
    for (const char* bad : {"", "<current_cpu_time>1</current_cpu_time>",
                            "<current_cpu_time>x</current_cpu_time><checkpoint_cpu_time>1"
                            "</checkpoint_cpu_time><fraction_done>0</fraction_done>"}) {
        EXPECT_FALSE(parse_status_message(bad, s)) << bad;
    }
    EXPECT_EQ(s.current_cpu_time, kept.current_cpu_time);
}

TEST(ProgressLine, ShowsFractionTimesRunAndState) {
    TaskStatus s;
    EXPECT_EQ(progress_text(s, 5, 1, "starting"),
              "    - done, elapsed 00:00:05, CPU -, run 1, starting");
    s.valid = true;
    s.fraction_done = 0.425;
    s.current_cpu_time = 3725;
    // 3783 s is 1 h, 3 min and 3 s; 3725 s is 1 h, 2 min and 5 s.
    EXPECT_EQ(progress_text(s, 3783, 2, "suspended"),
              " 42.5% done, elapsed 01:03:03, CPU 01:02:05, run 2, suspended");
}

TEST(EventLog, OneLinePerEvent) {
    EXPECT_EQ(format_event(12.3014, "status", "<a>1</a>\n<b>2</b>\n"),
              "12.301 status <a>1</a><b>2</b>");
    // A time just below zero must print without a minus sign, and empty details leave no trailing
    // space.
    EXPECT_EQ(format_event(-0.001, "slot", ""), "0.000 slot");
    // The tab and the control byte each become a space, while the line break disappears.
    EXPECT_EQ(one_line("a\tb\r\nc\x01"), "a bc ");
}

}  // namespace
}  // namespace client_sim
