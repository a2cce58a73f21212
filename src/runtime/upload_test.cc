/*
 * Runs the upload calls in an attached task: a request must leave its file and send a notice up,
 * and a notice sent down must make the runtime read the result files. Both notices travel through
 * the shared memory channels, and ticks() gives the runtime the time to act on them.
 */
#include "runtime/upload.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "runtime/runtime_test_fixture.h"
#include "support/file_util.h"

namespace rt = hc::runtime;

namespace {

using hc_test::RuntimeTest;
using hc_test::write_all;
using UploadTest = RuntimeTest;

TEST_F(UploadTest, RequestLeavesAFileAndQueuesTheNotice) {
    start_attached();
    EXPECT_EQ(kavri_upload_status("result.tgz"), -161);
    ASSERT_EQ(kavri_upload_file("result.tgz"), 0);
    EXPECT_TRUE(is_file("kavri_ufr_result.tgz"));
    EXPECT_TRUE(rt::handle_trickle_downs);
    ticks(10);
    EXPECT_EQ(take(shm->trickle_up), "<have_new_upload_file/>\n");
    // A name that would be cut asks for nothing.
    EXPECT_EQ(kavri_upload_file(std::string(250, 'n').c_str()), -118);
}

// Covers each way through the parser. The number's base follows its prefix, so 0x10 reads as 16.
// The case "failed" stores -161 as a real result, which kavri_upload_status returns just as it
// does for a missing entry; only the count of log lines tells the two apart.
TEST_F(UploadTest, ResultFilesAreParsedOrRejected) {
    start_attached();
    ASSERT_EQ(kavri_upload_file("a"), 0);
    struct Case {
        const char* name;
        const char* contents;
        int status;        // -161: no entry
        const char* line;  // the can't-parse line, or null
    } cases[] = {
        {"ok", "<status>0</status>\n", 0, nullptr},
        {"failed", "<status>-161</status>\n", -161, nullptr},
        {"hex", "<status>0x10</status>\n", 16, nullptr},
        {"no_tag", "status 0\nmore\n", -161, "handle_upload_file_status: can't parse status 0"},
        {"no_number", "<status>x</status>\n", -161,
         "handle_upload_file_status: can't parse <status>x</status>"},
        {"huge", "<status>99999999999999999999</status>\n", -161,
         "handle_upload_file_status: can't parse <status>99999999999999999999</status>"},
        {"empty", "", -161, "handle_upload_file_status: can't parse kavri_ufs_empty"},
    };
    // All files are in place before the notice is sent, so a single scan meets every case.
    for (const Case& c : cases) write_all(std::string("kavri_ufs_") + c.name, c.contents);
    ::testing::internal::CaptureStderr();
    send(shm->trickle_down, "<upload_file_status/>");
    ticks(1);
    auto lines = messages(::testing::internal::GetCapturedStderr());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kavri_upload_status(c.name), c.status);
        if (c.line) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        }
    }
    // One line each for no_tag, no_number, huge and empty. The second line of no_tag is never
    // read, and the three parsed files log nothing.
    EXPECT_EQ(lines.size(), 4u);

    // The files stay; a later notice reads them again, and a rewritten
    // result replaces the earlier one.
    write_all("kavri_ufs_failed", "<status>0</status>\n");
    ::testing::internal::CaptureStderr();
    send(shm->trickle_down, "<upload_file_status/>");
    ticks(1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kavri_upload_status("failed"), 0);
    // Its file was read a second time unchanged, which leaves the status as it was.
    EXPECT_EQ(kavri_upload_status("ok"), 0);
}

}  // namespace
