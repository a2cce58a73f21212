/*
 * Runs the upload and trickle-up handling on real files in a temporary slot, then checks the
 * returned answers, the files left behind and, in one test, what the runtime's side reads back.
 * request() plays the task by leaving an empty request file. The summary is tested on answers made
 * by hand, without the fixture.
 */
#include "uploads.h"

#include <gtest/gtest.h>

#include "runtime/upload.h"
#include "slot_setup.h"
#include "support/file_util.h"
#include "testing/test_util.h"

namespace client_sim {
namespace {

// Upload statuses are cleared before and after each test, so that those read in one do not reach
// the next.
class UploadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(make_dirs(slot), 0);
        ASSERT_EQ(make_dirs(outside), 0);
        clear_upload_file_status();
    }
    void TearDown() override { clear_upload_file_status(); }

    void request(const std::string& name) { hc_test::write_all(slot + "/kavri_ufr_" + name, ""); }

    // Must stay the first member: slot and outside are initialised from it, in the order of
    // declaration.
    hc_test::TempDir dir;
    std::string slot = dir.file("slots/0");
    std::string outside = dir.file("project");
};

TEST_F(UploadsTest, AnswersEachRequestOnceInAFormTheRuntimeReads) {
    hc_test::write_all(slot + "/result.txt", "plain");
    hc_test::write_all(outside + "/big.bin", "linked");
    // The slot lies two levels below the temporary directory, so ../../ leads from slots/0 back to
    // it and on to project.
    ASSERT_EQ(write_soft_link(slot, "big.bin", "../../project/big.bin"), 0);
    request("result.txt");
    request("big.bin");
    // No such file is created, so this request has to give -163.
    request("gone.txt");
    UploadSettings settings;
    settings.upload_dir = dir.file("uploaded");
    ASSERT_EQ(make_dirs(settings.upload_dir), 0);

    std::vector<UploadAnswer> answers = answer_upload_requests(slot, settings);
    ASSERT_EQ(answers.size(), 3u);
    for (const UploadAnswer& a : answers) {
        EXPECT_TRUE(a.answered) << a.name;
        EXPECT_EQ(a.status, a.name == "gone.txt" ? -163 : 0) << a.name;
        EXPECT_FALSE(is_file((slot + "/kavri_ufr_" + a.name).c_str())) << a.name;
    }
    EXPECT_EQ(hc_test::read_all(slot + "/kavri_ufs_result.txt"), "<status>0</status>\n");
    // The soft link was followed: the linked file is what got uploaded.
    EXPECT_EQ(hc_test::read_all(settings.upload_dir + "/big.bin"), "linked");
    EXPECT_EQ(hc_test::read_all(settings.upload_dir + "/result.txt"), "plain");

    // The task's side reads the answers back.
    hc_test::ScopedChdir cd(slot);
    // Takes no path: it works in the current directory, which is the slot at this point.
    handle_upload_file_status();
    EXPECT_EQ(kavri_upload_status("result.txt"), 0);
    EXPECT_EQ(kavri_upload_status("big.bin"), 0);
    EXPECT_EQ(kavri_upload_status("gone.txt"), -163);

    // The first call removed the requests, so a second one finds nothing to answer.
    EXPECT_TRUE(answer_upload_requests(slot, settings).empty());
}

TEST_F(UploadsTest, AForcedStatusAnswersEveryRequest) {
    hc_test::write_all(slot + "/result.txt", "plain");
    request("result.txt");
    request("gone.txt");
    UploadSettings settings;
    settings.force_status = true;
    settings.status = -127;
    // gone.txt would give -163 by itself; the forced status covers missing and present files
    // alike.
    for (const UploadAnswer& a : answer_upload_requests(slot, settings)) {
        EXPECT_EQ(a.status, -127) << a.name;
    }
    EXPECT_EQ(hc_test::read_all(slot + "/kavri_ufs_gone.txt"), "<status>-127</status>\n");
}

TEST(UploadSummary, EachUploadWithItsOutcome) {
    EXPECT_EQ(upload_summary({}), "");
    // A new answer has status 0, so part1 counts as uploaded without being set.
    std::vector<UploadAnswer> answers(2);
    answers[0].name = "part1";
    answers[1].name = "result.tgz";
    answers[1].status = -163;
    EXPECT_EQ(upload_summary(answers),
              "uploads: part1 (uploaded), result.tgz (FAILED: -163 file missing)");
}

TEST_F(UploadsTest, TrickleUpFileIsTakenOnce) {
    hc_test::write_all(slot + "/trickle_up.xml", "<variety>v</variety>\n<x>1</x>");
    std::string text;
    ASSERT_TRUE(take_trickle_up(slot, text));
    EXPECT_EQ(text, "<variety>v</variety>\n<x>1</x>");
    // The first call removed the file, so there is nothing left to take.
    EXPECT_FALSE(take_trickle_up(slot, text));
}

}  // namespace
}  // namespace client_sim
