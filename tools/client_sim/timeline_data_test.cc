#include "timeline_data.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "testing/test_util.h"

namespace client_sim {
namespace {

std::string status(double cpu, double checkpoint, double fraction) {
    char text[200];
    snprintf(text, sizeof text,
             "<current_cpu_time>%e</current_cpu_time><checkpoint_cpu_time>%e"
             "</checkpoint_cpu_time><fraction_done>%e</fraction_done>",
             cpu, checkpoint, fraction);
    return text;
}

// Two runs: a suspension and a request in the first, a checkpoint, a
// temporary exit and a wait, then a trickle, an upload and the finish.
const std::string kEvents = "0.000 slot /s/0\n"
                            "0.002 task-start run=1 pid=10\n"
                            "1.000 status " + status(1, 0, 0.1) + "\n"
                            "2.000 control-sent <suspend/>\n"
                            "3.000 control-sent <resume/>\n"
                            "3.500 control-sent <reread_app_info/>\n"
                            "4.000 status " + status(3, 2.5, 0.4) + "\n"
                            "5.000 task-exit status=0 temporary-exit\n"
                            "5.000 temporary-exit-file 2 \"back soon\"\n"
                            "5.000 restart-wait 2.000\n"
                            "7.000 task-start run=2 pid=11\n"
                            "8.000 status " + status(4, 2.5, 2.0) + "\n"
                            "8.500 trickle-up <variety>v</variety>\n"
                            "9.000 upload out.txt status=0\n"
                            "not an event line\n"
                            "10.000 task-exit status=0 finish\n"
                            "10.000 finish-file 0 \"job done\" notice\n"
                            "10.001 sim-exit code=0\n";

TEST(TimelineData, RunsSuspensionsWaitsMarksAndTheEnding) {
    Timeline tl = read_timeline(kEvents, "", 1.7e9);
    EXPECT_DOUBLE_EQ(tl.end, 10.001);
    ASSERT_EQ(tl.runs.size(), 2u);
    EXPECT_DOUBLE_EQ(tl.runs[0].from, 0.002);
    EXPECT_DOUBLE_EQ(tl.runs[0].to, 5);
    EXPECT_EQ(tl.runs[0].label, "run 1: task-exit status=0 temporary-exit");
    EXPECT_DOUBLE_EQ(tl.runs[1].from, 7);
    ASSERT_EQ(tl.suspensions.size(), 1u);
    EXPECT_DOUBLE_EQ(tl.suspensions[0].from, 2);
    EXPECT_DOUBLE_EQ(tl.suspensions[0].to, 3);
    ASSERT_EQ(tl.waits.size(), 1u);
    EXPECT_DOUBLE_EQ(tl.waits[0].to, 7);

    ASSERT_EQ(tl.points.size(), 3u);
    EXPECT_DOUBLE_EQ(tl.points[1].cpu, 3);
    EXPECT_DOUBLE_EQ(tl.points[2].fraction, 1);  // pinned to 0..1
    EXPECT_EQ(tl.points[2].run, 2);

    // Without task log lines, the rise of the checkpoint CPU time is the
    // checkpoint.
    std::vector<std::pair<TimelineMark::Kind, double>> marks;
    for (const TimelineMark& m : tl.marks) marks.push_back({m.kind, m.t});
    EXPECT_EQ(marks, (std::vector<std::pair<TimelineMark::Kind, double>>{
                         {TimelineMark::kRequest, 3.5},
                         {TimelineMark::kCheckpoint, 4},
                         {TimelineMark::kTrickle, 8.5},
                         {TimelineMark::kUpload, 9}}));
    EXPECT_EQ(tl.outcome, "Finished with status 0: \"job done\" notice (simulator exit code 0)");
    EXPECT_TRUE(tl.succeeded);
    EXPECT_DOUBLE_EQ(tl.ending, 10);
    EXPECT_FALSE(tl.marks.back().failed);
}

TEST(TimelineData, AFailedUploadIsAFailure) {
    Timeline tl = read_timeline("0 task-start run=1 pid=1\n2 upload a.txt status=0\n"
                                "3 upload b.txt status=-163\n4 sim-exit code=2\n",
                                "", 1.7e9);
    ASSERT_EQ(tl.marks.size(), 2u);
    EXPECT_FALSE(tl.marks[0].failed);
    EXPECT_TRUE(tl.marks[1].failed);
    EXPECT_EQ(tl.marks[1].text, "upload FAILED: b.txt status=-163");
    // Without a finish or a stop, the simulator's end is the ending.
    EXPECT_DOUBLE_EQ(tl.ending, 4);
}

TEST(TimelineData, TheOutcomeSaysHowTheRehearsalEnded) {
    const struct {
        std::string tail;
        std::string outcome;
        bool succeeded;
    } cases[] = {
        {"9 finish-file 3 \"bad\"\n9 sim-exit code=1\n",
         "Finished with status 3: \"bad\" (simulator exit code 1)", false},
        {"9 timeout 300\n9 sim-exit code=2\n", "Stopped: timeout 300 (simulator exit code 2)",
         false},
        {"9 task-exit signal=9 no-exit-file\n9 sim-exit code=2\n",
         "Ended without a finish (simulator exit code 2)", false},
        {"9 status " + status(1, 0, 0.5) + "\n",
         "No ending recorded (the simulator did not finish)", false},
    };
    for (const auto& c : cases) {
        Timeline tl = read_timeline("0 task-start run=1 pid=1\n" + c.tail, "", 1.7e9);
        EXPECT_EQ(tl.outcome, c.outcome);
        EXPECT_EQ(tl.succeeded, c.succeeded) << c.outcome;
        // A run still open at the end lasts to the last event.
        EXPECT_DOUBLE_EQ(tl.runs.at(0).to, 9) << c.outcome;
    }
}

TEST(TimelineData, KeyLinesOfTheTaskLogArePlacedByTheirStamps) {
    hc_test::ScopedUtc utc;
    // The simulator started at 23:59:58.5 UTC; the log crosses midnight.
    const double start = 1798761598.5;  // 2026-12-31 23:59:58.5
    const std::string log =
        "2026-12-31 23:59:58 (7): Detected: hypercorral 26206\n"
        "2026-12-31 23:59:59 (7): Setting Memory Size for VM. (256MB)\n"
        "2026-12-31 23:59:59 (7): Guest Log: ERROR checkpoint from the guest\n"
        "2027-01-01 00:00:04 (7): Checkpoint completed.\n"
        "00:00:09 (7): called kavri_finish(0)\n"
        "a line without a stamp: ERROR\n";
    Timeline tl = read_timeline("0 task-start run=1 pid=1\n3 status " + status(2, 1, 0.5) + "\n",
                                log, start);
    ASSERT_EQ(tl.log_lines.size(), 4u);
    EXPECT_EQ(tl.log_lines[0].text, "Detected: hypercorral 26206");
    EXPECT_DOUBLE_EQ(tl.log_lines[0].t, 0);  // a whole-second stamp just before the start
    // A stamp cuts the time to its second: the line is placed in its middle.
    EXPECT_EQ(tl.log_lines[1].text, "Checkpoint completed.");
    EXPECT_DOUBLE_EQ(tl.log_lines[1].t, 6);
    EXPECT_DOUBLE_EQ(tl.log_lines[2].t, 11);
    EXPECT_EQ(tl.log_lines[3].text, "a line without a stamp: ERROR");
    EXPECT_DOUBLE_EQ(tl.log_lines[3].t, -1);
    // The task log's checkpoint replaces the one the status messages show.
    ASSERT_EQ(tl.marks.size(), 1u);
    EXPECT_EQ(tl.marks[0].kind, TimelineMark::kCheckpoint);
    EXPECT_DOUBLE_EQ(tl.marks[0].t, 6);

    // When the simulator saw a line appear within its second, that is its
    // time; a sighting that does not fit the stamp is not believed.
    std::vector<double> seen = {0.1, 0.9, 1.0, 5.8, 12.5, 20};
    tl = read_timeline("0 task-start run=1 pid=1\n", log, start, seen);
    ASSERT_EQ(tl.log_lines.size(), 4u);
    EXPECT_DOUBLE_EQ(tl.log_lines[0].t, 0.1);
    EXPECT_DOUBLE_EQ(tl.log_lines[1].t, 5.8);
    EXPECT_DOUBLE_EQ(tl.log_lines[2].t, 11);
    EXPECT_DOUBLE_EQ(tl.log_lines[3].t, -1);
}

TEST(TimelineData, TheTaskLogListIsCutAndItsLinesTidied) {
    std::string log;
    for (size_t i = 0; i < kMaxLogLines + 5; i++) log += "ERROR line\n";
    log += "ERROR \x01\x1b[31m" + std::string(1000, 'x') + "\n";
    Timeline tl = read_timeline("", log, 1.7e9);
    EXPECT_EQ(tl.log_lines.size(), kMaxLogLines);
    EXPECT_EQ(tl.log_lines_left_out, 6u);

    tl = read_timeline("", "ERROR \x01\x1b[31m" + std::string(1000, 'x') + "\n", 1.7e9);
    ASSERT_EQ(tl.log_lines.size(), 1u);
    EXPECT_EQ(tl.log_lines[0].text.compare(0, 11, "ERROR   [31"), 0) << tl.log_lines[0].text;
    EXPECT_LT(tl.log_lines[0].text.size(), 310u);
}

}  // namespace
}  // namespace client_sim
