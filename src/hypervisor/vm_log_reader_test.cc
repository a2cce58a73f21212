// VBox.log's reader: the lines it hands on and the tail it keeps from the
// bytes it read, against the file itself as the log grows, is cut or is
// replaced.
#include "hypervisor/vm_log_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "hypervisor/vm_limits.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"

namespace {

using hc_test::read_all;
using hc_test::write_all;

struct Recorded : hc::VmLogLines {
    std::vector<std::string> lines;
    bool line(std::string_view text, int64_t) override {
        lines.emplace_back(text);
        return true;
    }
};

// `n` bytes of lines of `width` bytes (newline included), numbered from
// `first` so that a misplaced byte shows.
std::string lines_of(size_t n, size_t width, size_t first = 0) {
    std::string out;
    for (size_t i = first; out.size() < n; ++i) {
        std::string line = "00:00:01.000000 line " + std::to_string(i) + " ";
        if (line.size() < width - 1) line.resize(width - 1, 'x');
        out += line + "\n";
    }
    out.resize(n);
    return out;
}

// The whole lines of `text`, without their newlines.
std::vector<std::string> whole_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        out.push_back(text.substr(at, nl - at));
    }
    return out;
}

class VmLogReaderTest : public ::testing::Test {
  protected:
    VmLogReaderTest() {
        mkdir(slot_.file("vm").c_str(), 0755);
        mkdir(slot_.file("vm/Logs").c_str(), 0755);
        reader_.guest_lines_from = 0;
    }
    std::string folder() const { return slot_.file("vm"); }
    std::string path() const { return slot_.file("vm/Logs/VBox.log"); }

    // One pass: the new lines, then the tail, which must be the file's own.
    void pass(const std::string& what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(reader_.read_new_lines(folder(), recorded_), hc::VmLogResult::kRead);
        reader_.take_tail(folder());
        std::string expected = "(untouched)";
        hc::read_log_tail(path(), expected, true, kVmLogTailBytes);
        EXPECT_EQ(reader_.vm_log, expected);
        std::string text = read_all(path());
        EXPECT_EQ(reader_.vm_log_position, static_cast<int64_t>(text.rfind('\n') + 1));
    }

    hc_test::TempDir slot_;
    hc_test::TempDir scratch_;
    hc::VmLogReader reader_;
    Recorded recorded_;
};

// The tail kept from the bytes read is the tail read from the file, and
// every whole line is handed on once, whatever the steps the log grows by.
TEST_F(VmLogReaderTest, TheKeptTailIsTheFilesOwnAsTheLogGrows) {
    const struct {
        const char* name;
        size_t step;   // bytes appended a pass
        size_t width;  // bytes a line
        size_t total;
    } cases[] = {
        {"a line a pass across the cut and the tail's size", 100, 100, 8400},
        {"part lines, finished a pass later", 37, 100, 8400},
        {"more than the tail at once", 9000, 120, 30000},
        {"more than a read's chunk at once", 70000, 200, 150000},
        {"a line longer than a read's chunk", 100000, 90000, 200000},
    };
    hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader_ = hc::VmLogReader();
        reader_.guest_lines_from = 0;
        recorded_.lines.clear();
        std::string text = lines_of(c.total, c.width);
        write_all(path(), "");
        pass("empty");
        for (size_t at = 0; at < text.size(); at += c.step) {
            std::ofstream(path(), std::ios::app | std::ios::binary) << text.substr(at, c.step);
            pass("after " + std::to_string(at + c.step) + " bytes");
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(recorded_.lines, whole_lines(text));
    }
}

// A log that is cut or replaced by another file is no longer the one the
// kept bytes came from: its tail is read from the file.
TEST_F(VmLogReaderTest, ALogCutOrReplacedHasItsTailReadAgain) {
    hc_test::TaskLogCapture log(scratch_.file("stderr.txt"));
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "cut");
        reader_ = hc::VmLogReader();
        write_all(path(), lines_of(20000, 100));
        pass("first");
        std::string shorter = lines_of(5000, 100, 1000);
        if (replaced) {
            write_all(path() + ".new", shorter + lines_of(20000, 100, 5000));
            ASSERT_EQ(rename((path() + ".new").c_str(), path().c_str()), 0);
        } else {
            write_all(path(), shorter);
        }
        ASSERT_EQ(reader_.read_new_lines(folder(), recorded_), hc::VmLogResult::kRead);
        reader_.take_tail(folder());
        std::string expected;
        hc::read_log_tail(path(), expected, true, kVmLogTailBytes);
        EXPECT_EQ(reader_.vm_log, expected);
        // A new VM's log is read from its first byte again.
        reader_.restart();
        recorded_.lines.clear();
        pass("after a restart");
        EXPECT_EQ(recorded_.lines, whole_lines(read_all(path())));
    }
}

// What a read tells: a missing log, and one that is no file to read. A
// FIFO in its place must not hold the reader: opened as a file is, it
// would wait for a writer for good.
TEST_F(VmLogReaderTest, ReadsTellAMissingOrUnreadableLog) {
    EXPECT_EQ(reader_.read_new_lines(folder(), recorded_), hc::VmLogResult::kMissing);
    EXPECT_FALSE(reader_.vm_log_seen.valid);
    EXPECT_EQ(hc::VmLogReader::read_lines(path(), 0, recorded_), hc::VmLogResult::kMissing);
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
    EXPECT_EQ(hc::VmLogReader::read_lines(path(), 0, recorded_), hc::VmLogResult::kUnreadable);
    reader_.copy_guest_entries(folder());
    EXPECT_TRUE(recorded_.lines.empty());
}

}  // namespace
