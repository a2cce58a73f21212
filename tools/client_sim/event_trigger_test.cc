/*
 * Tests triggers in three layers: reading one from its text, matching a call's arguments against a
 * pattern, and watching files for the happening. The watch tests make a TriggerWatch over files in
 * a temporary directory, add lines and then poll with times of their own choosing, so nothing here
 * sleeps. The order of steps is the point of them: text already in a file when the watch is made
 * must not count, so the lines to be seen are written afterwards.
 */
#include "event_trigger.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_util.h"

namespace client_sim {
namespace {

// Append mode keeps what a watch has already read and makes the file when it is missing; closing
// it flushes the text before the next poll. A failed ASSERT_TRUE returns from this function only,
// and the calling test goes on.
void append(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "a");
    ASSERT_TRUE(f) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

TEST(EventTrigger, ParsesKindCountDelayAndText) {
    const struct {
        const char* text;
        Trigger::Kind kind;
        int nth;
        double delay;
        const char* what;
    } good[] = {
        {"log:VM is online", Trigger::kLog, 1, 0, "VM is online"},
        {"log:a: b: c", Trigger::kLog, 1, 0, "a: b: c"},
        {"call-start#2:snapshot take", Trigger::kCallStart, 2, 0, "snapshot take"},
        {"call-end+0.5:modifyvm --cpus", Trigger::kCallEnd, 1, 0.5, "modifyvm --cpus"},
        {"event#4+1:graphics", Trigger::kSimEvent, 4, 1, "graphics"},
        {"file:shared/done", Trigger::kFile, 1, 0, "shared/done"},
    };
    // Each text must also come back unchanged from describe_trigger, so the cases leave out a
    // count of 1 and a delay of 0, as it does. Only the first colon ends the kind: "log:a: b: c"
    // has the text "a: b: c".
    for (const auto& c : good) {
        Trigger t;
        std::string error;
        ASSERT_TRUE(parse_trigger(c.text, t, error)) << c.text << ": " << error;
        EXPECT_EQ(t.kind, c.kind) << c.text;
        EXPECT_EQ(t.nth, c.nth) << c.text;
        EXPECT_EQ(t.delay, c.delay) << c.text;
        EXPECT_EQ(t.text, c.what) << c.text;
        EXPECT_EQ(describe_trigger(t), c.text);
    }
    // Refused: no colon, empty text, an unknown kind, a count that is 0, missing or not a number,
    // a delay that is negative or NaN, and a call or event text of spaces alone.
    for (const char* bad : {"log", "log:", "logs:x", "log#0:x", "log#x:x", "log#:x", "log+-1:x",
                            "log+nan:x", "call-end: ", "event:  "}) {
        Trigger t;
        std::string error;
        EXPECT_FALSE(parse_trigger(bad, t, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(EventTrigger, CallsMatchByFirstWordAndTheOthersAnywhere) {
    const std::vector<std::string> take = {"-q", "snapshot", "vm1", "take", "t1", "--live"};
    EXPECT_TRUE(call_matches(take, "snapshot take"));
    EXPECT_TRUE(call_matches(take, "snapshot --live take"));
    // The first word is held against "snapshot", the first argument after "-q", so a word found
    // further on is not enough by itself.
    EXPECT_FALSE(call_matches(take, "take"));
    EXPECT_FALSE(call_matches(take, "snapshot delete"));
    EXPECT_FALSE(call_matches(take, ""));
    EXPECT_FALSE(call_matches({"-q"}, "snapshot"));
}

// A watch sees only what comes after it was made; lines count once they end.
TEST(EventTrigger, WatchCountsNewCompleteLines) {
    hc_test::TempDir dir;
    const std::string log = dir.file("stderr.txt");
    hc_test::write_all(log, "12:00 VM is online\n");
    Trigger t;
    std::string error;
    ASSERT_TRUE(parse_trigger("log#2:VM is online", t, error));
    TriggerWatch watch(t, {dir.path(), dir.path(), dir.file("events.log")});
    EXPECT_FALSE(watch.poll(0)) << "the line before the watch counted";
    // No line feed yet, so this half line must be kept back; the next append completes it to a
    // single "VM is online" line, the first of the two wanted.
    append(log, "12:01 VM is on");
    EXPECT_FALSE(watch.poll(1));
    append(log, "line\n");
    EXPECT_FALSE(watch.poll(2)) << "one line, not two";
    append(log, "12:02 VM is online again\n");
    EXPECT_TRUE(watch.poll(3));
    EXPECT_TRUE(watch.seen());
}

TEST(EventTrigger, WatchesCallsFilesAndEventsAfterTheirDelay) {
    hc_test::TempDir dir;
    TriggerSources sources{dir.path(), dir.path(), dir.file("events.log")};
    struct Case {
        const char* trigger;
        const char* file;  // relative to dir
        const char* text;  // appended; null: the file is made
    } cases[] = {
        // The stand-in's records: time, status or pid, then the escaped
        // arguments.
        {"call-start+1:snapshot take", "standin-started.log",
         "1.0\t42\t-q\tsnapshot\tvm\\tx\ttake\tname\n"},
        {"call-end+1:snapshot take", "standin-calls.log", "1.0\t0\t-q\tsnapshot\tvm\ttake\n"},
        {"event+1:control-taken <quit/>", "events.log", "3.000 control-taken <quit/>\n"},
        {"event+1:graphics", "events.log", "3.000 graphics <web_graphics_url>x\n"},
        {"file+1:shared/done", "shared/done", nullptr},
    };
    mkdir(dir.file("shared").c_str(), 0755);
    for (const Case& c : cases) {
        Trigger t;
        std::string error;
        ASSERT_TRUE(parse_trigger(c.trigger, t, error)) << c.trigger;
        TriggerWatch watch(t, sources);
        // Lines that do not match, before the one that does.
        if (c.text) {
            // These lines go into the file whatever the trigger, so each watch meets another call,
            // another event kind and another detail before its own line.
            append(dir.file(c.file), "1.0\t0\t-q\tsnapshot\tvm\tdelete\n");
            append(dir.file(c.file), "2.000 control-sent <quit/>\n");
            // The right kind with other details.
            append(dir.file(c.file), "2.500 control-taken <suspend/>\n");
        }
        EXPECT_FALSE(watch.poll(10)) << c.trigger;
        EXPECT_FALSE(watch.seen()) << c.trigger;
        if (c.text) {
            append(dir.file(c.file), c.text);
        } else {
            hc_test::write_all(dir.file(c.file), "");
        }
        // The poll at 11 is the first to see the happening, and the delay of one second runs from
        // there: 11.9 is too early, 12 is due. The stamps inside the lines play no part.
        EXPECT_FALSE(watch.poll(11)) << c.trigger << ": seen, the delay still runs";
        EXPECT_TRUE(watch.seen()) << c.trigger;
        EXPECT_FALSE(watch.poll(11.9)) << c.trigger;
        EXPECT_TRUE(watch.poll(12)) << c.trigger;
        unlink(dir.file(c.file).c_str());
    }
}

// The simulator empties its event log at its start: a watch made before
// reads it again from the top.
TEST(EventTrigger, WatchReadsAnEmptiedFileFromItsStart) {
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("events.log"), "0.000 slot /x\n1.000 graphics earlier\n");
    Trigger t;
    std::string error;
    ASSERT_TRUE(parse_trigger("event:graphics", t, error));
    TriggerWatch watch(t, {dir.path(), dir.path(), dir.file("events.log")});
    // The file goes from 37 bytes to 14, and being smaller than at the last look is what shows
    // that it was emptied.
    hc_test::write_all(dir.file("events.log"), "0.000 slot /x\n");
    EXPECT_FALSE(watch.poll(0));
    // Even with this line the file has only 33 bytes, so a watch still reading from byte 37 would
    // miss it.
    append(dir.file("events.log"), "1.000 graphics now\n");
    EXPECT_TRUE(watch.poll(1));
}

}  // namespace
}  // namespace client_sim
