/*
 * Tests the checkpoint record both through real files and through documents held in strings. The
 * fixture tests work in a temporary directory, because the record and the port files are opened by
 * relative name, and check the files' exact text as well as what is read back. The remaining tests
 * need no files: they feed documents to the parser and check the result code, the values kept and
 * the log lines. Log capture starts before the call under test and is read after it.
 */
#include "jobfiles/vbox_checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/xml_parser.h"
#include "testing/task_log_capture.h"
#include "testing/test_util.h"
#include "testing/xml_text.h"

namespace {

using hc_test::TaskLogCapture;
using Lines = std::vector<std::string>;

// No element name is passed, as VBOX_CHECKPOINT::parse() looks for its own start tag.
int parse_text(const std::string& text, VBOX_CHECKPOINT& cp) {
    return hc_test::parse_text(text, nullptr, [&](XML_PARSER& xp) { return cp.parse(xp); });
}

// The order of the members matters: cd is built from the path of dir, and use from the address of
// clock. They are destroyed in reverse, so each goes before the one it depends on.
class CheckpointTest : public ::testing::Test {
  protected:
    std::string slot(const char* name) const { return hc_test::read_all(dir.file(name)); }
    hc_test::TempDir dir;
    hc_test::ScopedChdir cd{dir.path()};
    hc_test::FakeClock clock;
    hc_test::ScopedClock use{&clock};
};

TEST_F(CheckpointTest, WrittenRecordReadsBack) {
    VBOX_CHECKPOINT cp;
    cp.webapi_port = 8080;
    cp.remote_desktop_port = 5900;
    TaskLogCapture log;
    EXPECT_EQ(cp.update(3600.5, 1200), 0);
    EXPECT_EQ(log.messages(), Lines{});
    EXPECT_EQ(slot("vbox_checkpoint.xml"),
              "<vbox_checkpoint>\n"
              "    <elapsed_time>3600.500000</elapsed_time>\n"
              "    <cpu_time>1200.000000</cpu_time>\n"
              "    <webapi_port>8080</webapi_port>\n"
              "    <remote_desktop_port>5900</remote_desktop_port>\n"
              "</vbox_checkpoint>\n");
    EXPECT_EQ(slot("vbox_webapi.xml"), "<webapi>\n  <host_port>8080</host_port>\n</webapi>\n");
    EXPECT_EQ(slot("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>5900</host_port>\n</remote_desktop>\n");
    EXPECT_NE(access(dir.file("vbox_checkpoint.xml.tmp").c_str(), F_OK), 0);  // no leftover

    VBOX_CHECKPOINT back;
    EXPECT_EQ(back.parse(), 0);
    // Exact comparison is right here: 3600.5 has an exact binary form, and the six decimals of %f
    // lose nothing of it.
    EXPECT_EQ(back.elapsed_time, 3600.5);
    EXPECT_EQ(back.cpu_time, 1200);
    EXPECT_EQ(back.webapi_port, 8080);
    EXPECT_EQ(back.remote_desktop_port, 5900);
}

TEST_F(CheckpointTest, PortFilesKeepTheFirstPorts) {
    hc_test::write_all(dir.file("vbox_webapi.xml"), "from an earlier run");
    VBOX_CHECKPOINT cp;
    cp.webapi_port = 1;
    cp.remote_desktop_port = 2;
    // The web API file exists already, so the exclusive create leaves it alone; the remote desktop
    // file does not, and is made with port 2.
    cp.write();
    cp.remote_desktop_port = 3;
    // Port 3 now reaches the record, which is replaced on each write, but not the port file made
    // by the first call.
    cp.update(10, 5);
    EXPECT_EQ(slot("vbox_webapi.xml"), "from an earlier run");
    EXPECT_EQ(slot("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>2</host_port>\n</remote_desktop>\n");
    EXPECT_NE(slot("vbox_checkpoint.xml").find("<remote_desktop_port>3<"), std::string::npos);
}

TEST_F(CheckpointTest, UnwritableRecordIsLoggedAndTheOldOneKept) {
    hc_test::write_all(dir.file("vbox_checkpoint.xml"), "old");
    // A directory under the temporary name cannot be opened for writing, so write() never gets as
    // far as the rename and the old record is untouched.
    mkdir(dir.file("vbox_checkpoint.xml.tmp").c_str(), 0755);  // blocks the write
    VBOX_CHECKPOINT cp;
    TaskLogCapture log;
    EXPECT_EQ(cp.write(), 0);
    EXPECT_EQ(log.messages(), Lines{"VBOX_CHECKPOINT::write(): can't create vbox_checkpoint.xml"});
    EXPECT_EQ(slot("vbox_checkpoint.xml"), "old");
    EXPECT_NE(slot("vbox_webapi.xml"), "");  // the other files are still made
}

TEST_F(CheckpointTest, MissingFileIsAnOpenError) {
    VBOX_CHECKPOINT cp;
    EXPECT_EQ(cp.parse(), -108);
}

TEST(Checkpoint, ParseResultsAndWhatTheyKeep) {
    const char* ut = "VBOX_CHECKPOINT::parse(): unexpected text ";
    // A number of 5000 digits is not taken as a value: its tag is logged as unexpected, the parse
    // ends in an error and the time is left alone.
    std::string huge(5000, '7');
    struct Case {
        std::string doc;
        int result;
        double elapsed;
        int webapi;
        Lines log;
    } cases[] = {
        {"<vbox_checkpoint><elapsed_time>5</elapsed_time><note>hi</note>"
         "<webapi_port>80</webapi_port></vbox_checkpoint>",
         0,
         5,
         80,
         {std::string(ut) + "note", std::string(ut) + "hi", std::string(ut) + "/note"}},
        // Members absent from the file keep what they held.
        {"<?xml version=\"1.0\"?><vbox_checkpoint></vbox_checkpoint>", 0, -1, -1, {}},
        // Truncated: what was read before the cut is kept.
        {"<vbox_checkpoint><elapsed_time>7.25</elapsed_time><cpu_ti", -112, 7.25, -1, {}},
        {"", -112, -1, -1, {}},
        {"<vbox_job></vbox_job>", -112, -1, -1, {}},
        {"<vbox_checkpoint><elapsed_time>" + huge + "</elapsed_time></vbox_checkpoint>",
         -112,
         -1,
         -1,
         {std::string(ut) + "elapsed_time"}},
    };
    for (const Case& c : cases) {
        // Shortened so that the 5000 digit document does not flood a failure message.
        SCOPED_TRACE(c.doc.substr(0, 60));
        VBOX_CHECKPOINT cp;
        // The parser turns negative times and ports into 0, so it can never store -1 itself. A -1
        // in the expected columns therefore means that the member was not touched.
        cp.elapsed_time = -1;
        cp.webapi_port = -1;
        TaskLogCapture log;
        EXPECT_EQ(parse_text(c.doc, cp), c.result);
        EXPECT_EQ(log.messages(), c.log);
        EXPECT_EQ(cp.elapsed_time, c.elapsed);
        EXPECT_EQ(cp.webapi_port, c.webapi);
    }
}

// A damaged record never hands the task a negative or not-a-number time,
// nor a port that cannot exist: each such value reads as 0, and is named.
TEST(Checkpoint, ImpossibleValuesReadAsZero) {
    // 65536 is the first value past the highest port, 65535, and so tests the edge of the range.
    const char* docs[] = {
        "<vbox_checkpoint><elapsed_time>nan</elapsed_time><cpu_time>-5</cpu_time>"
        "<webapi_port>99999999</webapi_port><remote_desktop_port>-1</remote_desktop_port>"
        "</vbox_checkpoint>",
        "<vbox_checkpoint><elapsed_time>inf</elapsed_time><cpu_time>-inf</cpu_time>"
        "<webapi_port>65536</webapi_port><remote_desktop_port>-80</remote_desktop_port>"
        "</vbox_checkpoint>",
    };
    for (const char* doc : docs) {
        SCOPED_TRACE(doc);
        VBOX_CHECKPOINT cp;
        // Starting from 9 tells a stored 0 apart from a member that was skipped.
        cp.elapsed_time = cp.cpu_time = 9;
        cp.webapi_port = cp.remote_desktop_port = 9;
        TaskLogCapture log;
        EXPECT_EQ(parse_text(doc, cp), 0);
        EXPECT_EQ(cp.elapsed_time, 0);
        EXPECT_EQ(cp.cpu_time, 0);
        EXPECT_EQ(cp.webapi_port, 0);
        EXPECT_EQ(cp.remote_desktop_port, 0);
        // One line for each of the four members.
        EXPECT_EQ(log.messages().size(), 4u);
    }
}

TEST(Checkpoint, RandomBytesNeverCrash) {
    // The fixed seed gives the same documents on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string pieces[] = {"<vbox_checkpoint>",
                                  "</vbox_checkpoint>",
                                  "<cpu_time>",
                                  "</cpu_time>",
                                  "<",
                                  ">",
                                  "/",
                                  "1e308",
                                  "<!--"};
    for (int round = 0; round < 300; ++round) {
        // Starting with the real root tag lets the random part reach the element loop instead of
        // failing at the start tag.
        std::string doc = "<vbox_checkpoint>";
        int n = rng() % 100;
        for (int i = 0; i < n; ++i) {
            if (rng() % 2)
                doc += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
            else
                doc += static_cast<char>(1 + rng() % 255);
        }
        VBOX_CHECKPOINT cp;
        TaskLogCapture log;
        int r = parse_text(doc, cp);
        // Random input may happen to form a complete record, so success is allowed too; no other
        // result is.
        EXPECT_TRUE(r == 0 || r == -112) << r;
    }
}

}  // namespace
