// Who wrote a VBox.log line: VirtualBox, or the guest through its log port.
#include "hypervisor/vbox_log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hc::LogLineWriter;

// Each row goes through log_line_writer and vbox_own_text alike, so the two can't drift apart on
// who owns a line.
TEST(VboxLogLine, TheTextAfterTheTimeStampTellsTheWriter) {
    struct Case {
        const char* line;
        LogLineWriter writer;
        const char* text;  // after the time stamp, for stamped lines
    };
    // The rows probe the limits in stamp_length. "123:04:05.6 " passes with a length of 12,
    // because hours may have 2 to 9 digits and the fraction 1 to 9. "0:00:01.000000 " fails on its
    // single hour digit, "00:00:01. " on its empty fraction, and a leading blank fails before the
    // first digit is read.
    const Case cases[] = {
        {"00:00:00.041663 Process ID: 784", LogLineWriter::kVirtualBox, "Process ID: 784"},
        {"123:04:05.6 Console: Machine state changed to 'Running'", LogLineWriter::kVirtualBox,
         "Console: Machine state changed to 'Running'"},
        {"00:00:14.521032 VMMDev: Guest Log: 06:10:33.089339 main     Process ID: 1",
         LogLineWriter::kGuest, "VMMDev: Guest Log: 06:10:33.089339 main     Process ID: 1"},
        {"00:00:02.000000 Guest Log: Console: Machine state changed to 'PoweredOff'",
         LogLineWriter::kGuest, "Guest Log: Console: Machine state changed to 'PoweredOff'"},
        {"00:00:05.100000 VMMDev: Guest Additions information report: Version 7.0.14 "
         "'VERR_NO_MEMORY'",
         LogLineWriter::kGuest,
         "VMMDev: Guest Additions information report: Version 7.0.14 'VERR_NO_MEMORY'"},
        // 4.x wrote the report without the device's name.
        {"00:00:05.100000 Guest Additions information report: Version 4.3.12 r93733 'VERR_X'",
         LogLineWriter::kGuest,
         "Guest Additions information report: Version 4.3.12 r93733 'VERR_X'"},
        // Without a whole time stamp and its blank a line has no writer of
        // its own.
        {"VirtualBox VM 5.0.2 r102096 darwin.amd64 (Aug 13 2015 18:38:03) release log",
         LogLineWriter::kNone, ""},
        {"0:00:01.000000 Process ID: 7", LogLineWriter::kNone, ""},
        {"00:00:01. Process ID: 7", LogLineWriter::kNone, ""},
        {"00:00:01.000000Process ID: 7", LogLineWriter::kNone, ""},
        {" 00:00:01.000000 Process ID: 7", LogLineWriter::kNone, ""},
        {"", LogLineWriter::kNone, ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed line
    // tells which row failed.
    for (const Case& c : cases) {
        std::string_view text;
        EXPECT_EQ(hc::log_line_writer(c.line, &text), c.writer) << c.line;
        // Without a time stamp log_line_writer returns before it sets the text, so the empty text
        // in those rows is not compared.
        if (c.writer != LogLineWriter::kNone) {
            EXPECT_EQ(text, c.text) << c.line;
        }
        // A guest's line fills this view too, because the text is set before the writer is
        // decided. Only the return value tells whose text it is.
        std::string_view own;
        EXPECT_EQ(hc::vbox_own_text(c.line, own), c.writer == LogLineWriter::kVirtualBox) << c.line;
    }
}

TEST(VboxLogLine, StateChangesAreVirtualBoxsOwnLinesOnly) {
    struct Case {
        const char* line;
        bool is_change;
        const char* state;
    };
    // The marker must stand directly after the time stamp: vbox_state_change does not ask for a
    // component to be skipped, so "PIT: " in front is enough to refuse the line. With no closing
    // quote, find gives npos and substr keeps the whole rest, "GuruMeditation".
    const Case cases[] = {
        {"00:00:00.277267 Console: Machine state changed to 'Running'", true, "Running"},
        {"00:00:21.000000 Console: Machine state changed to 'GuruMeditation", true,
         "GuruMeditation"},
        {"00:00:09.000000 VMMDev: Guest Log: Console: Machine state changed to 'PoweredOff'", false,
         ""},
        // The guest's line may hold a time stamp of its own.
        {"00:00:09.000000 VMMDev: Guest Log: 00:00:09.5 Console: Machine state changed to 'Paused'",
         false, ""},
        {"00:00:09.000000 PIT: Console: Machine state changed to 'Paused'", false, ""},
        {"Console: Machine state changed to 'PoweredOff'", false, ""},
    };
    for (const Case& c : cases) {
        // A preset value shows that a refused line leaves the caller's state as it was, since the
        // assignment comes only after the marker has matched.
        std::string state = "before";
        EXPECT_EQ(hc::vbox_state_change(c.line, state), c.is_change) << c.line;
        EXPECT_EQ(state, c.is_change ? c.state : "before") << c.line;
    }
}

TEST(VboxLogLine, SearchesOnlyWhatVirtualBoxWrote) {
    struct Case {
        const char* log;
        bool found;
    };
    // The writer carries over from line to line. "VD: VERR_X}" has no stamp and counts as
    // VirtualBox's because the line above it was, while a bare "VERR_X" after a guest's line stays
    // the guest's until the next stamp. The search is case-sensitive, so "verr_x" is not found.
    const Case cases[] = {
        {"00:00:01.618668 ERROR [COM]: aText={VT-x is not available (VERR_X)}\n", true},
        {"00:00:01.618668 Power up failed (vrc=VERR_X, rc=NS_ERROR_FAILURE (0X80004005))", true},
        {"00:00:09.000000 VMMDev: Guest Log: VERR_X\n", false},
        // A line without a time stamp goes on from the one before.
        {"00:00:01.000000 ERROR [COM]: aText={Could not start.\nVD: VERR_X}\n", true},
        {"00:00:09.000000 VMMDev: Guest Log: start\nVERR_X\n", false},
        // The rest of a line cut where a tail begins has no known writer.
        {"Guest Log: 00:00:01.0 VERR_X\n00:00:02.000000 PIT: mode=2\n", false},
        {"00:00:09.000000 VMMDev: Guest Log: a\n00:00:10.000000 HM: VERR_X\n", true},
        {"00:00:10.000000 HM: verr_x\n", false},
        {"00:00:05.100000 Guest Additions information report: Version 4.3.12 'VERR_X'\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // VERR_Y is in none of the logs and comes first in the list, so a hit proves that the
        // search goes on to the later entries.
        EXPECT_EQ(hc::vbox_lines_contain_any(c.log, {"VERR_Y", "VERR_X"}), c.found) << c.log;
    }
}

// Only where VirtualBox's message begins: after the time stamp and the
// component's name, never further on, where a line may quote the guest.
TEST(VboxLogLine, ServiceLossIsVirtualBoxsOwnMessageOnly) {
    // One component at most is skipped. "VirtualBoxVM: " takes off 14 characters and leaves the
    // message in front, but "Display: " takes off 9 and leaves "VBoxHeadless: ", which does not
    // match. "Shared Folders service: " is no component at all, as the blank after "Shared" ends
    // the name before a colon. "VMMDev: Guest: " already counts as the guest's through the prefix
    // "VMMDev: Guest".
    const struct {
        const char* line;
        bool lost;
    } cases[] = {
        {"00:00:31.412000 VBoxHeadless: VBoxSVC became unavailable, exiting.", true},
        {"00:00:31.412000 VirtualBoxVM: VBoxSVC became unavailable, exiting.", true},
        {"00:00:31.412000 VBoxSVC became unavailable, exiting.", true},
        {"00:00:05.100000 Guest Additions information report: Version 4.3.12 r93733 "
         "'VBoxHeadless: VBoxSVC became unavailable, exiting.'",
         false},
        {"00:00:05.100000 Shared Folders service: folder 'VBoxSVC became unavailable' added",
         false},
        {"00:00:05.100000 VMMDev: Guest: VBoxSVC became unavailable, exiting.", false},
        {"00:00:05.100000 Display: VBoxHeadless: VBoxSVC became unavailable, exiting.", false},
        {"00:00:31.411000 VirtualBoxClient: detected unresponsive VBoxSVC "
         "(hrc=NS_ERROR_CALL_FAILED)",
         false},
        {"00:00:09.000000 VMMDev: Guest Log: VBoxHeadless: VBoxSVC became unavailable, exiting.",
         false},
        {"VBoxHeadless: VBoxSVC became unavailable, exiting.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hc::vbox_service_lost_line(c.line), c.lost) << c.line;
}

}  // namespace
