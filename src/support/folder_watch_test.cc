/*
 * Drives FolderWatch against real folders in a temporary directory and checks, pass by pass, when
 * a reader is told to look. The fixture counts passes alongside the watch, because every tenth
 * pass says "look" whatever happened; tests first run up to such a pass and then have nine in
 * which a true answer means a real notice. Where the watch has no notices, three tests skip and
 * the last one expects a look in each pass.
 */
#include "support/folder_watch.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/test_util.h"

namespace {

class FolderWatchTest : public ::testing::Test {
  protected:
    FolderWatchTest() {
        mkdir(dir_.file("a").c_str(), 0755);
        mkdir(dir_.file("b").c_str(), 0755);
        hc_test::write_all(dir_.file("a/file"), "1");
    }
    // A pass in which `id` looks once: what it is told.
    bool pass(int id) {
        // The pass starts before the question, so a change made between two calls of pass()
        // belongs to the second.
        next_pass();
        return watch_.changed(id);
    }
    void next_pass() {
        watch_.next_pass();
        // Kept in step with the watch by hand: a test that called watch_.next_pass() directly
        // would shift the tenth pass that ten_passes() aims for.
        ++pass_;
    }
    // Passes, each with a look, up to a tenth, where every reader looks
    // anyway and folders not watched are tried again: the next nine are
    // quiet unless something happens.
    void ten_passes(int id) {
        // Runs at least once, so from pass 10 it goes on to 20 rather than staying; from 1 it
        // makes passes 2 to 10.
        do {
            pass(id);
        } while (pass_ % 10);
    }

    int pass_ = 1;  // the watch's first pass is 1

    hc_test::TempDir dir_;
    // Declared after dir_, so it is destroyed first, while the temporary folders are still a live
    // member.
    hc::FolderWatch watch_;
};

TEST_F(FolderWatchTest, TellsOfEachKindOfChangeOnceAndOnlyInItsFolder) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> act;
    } cases[] = {
        {"made", [](const std::string& d) { hc_test::write_all(d + "/new", "x"); }},
        {"written", [](const std::string& d) { hc_test::write_all(d + "/file", "22"); }},
        {"renamed in", [](const std::string& d) {
             hc_test::write_all(d + "/.tmp", "3");
             rename((d + "/.tmp").c_str(), (d + "/file").c_str());
         }},
        {"stamped", [](const std::string& d) { utimes((d + "/file").c_str(), nullptr); }},
        {"removed", [](const std::string& d) { unlink((d + "/file").c_str()); }},
    };
    int a = watch_.reader(dir_.file("a"));
    int b = watch_.reader(dir_.file("b"));
    if (!watch_.supported()) GTEST_SKIP() << "no change notices on this system";
    EXPECT_TRUE(watch_.changed(a)) << "a first look";
    EXPECT_TRUE(watch_.changed(a)) << "a second look in the same pass";
    for (const auto& c : cases) {
        ten_passes(a);
        // Uses up b's own look in the tenth pass; left unasked, it could still be owed one and
        // fail the check on b below.
        watch_.changed(b);
        EXPECT_FALSE(pass(a)) << c.what << ": nothing happened yet";
        c.act(dir_.file("a"));
        // One new pass serves both readers. In the first case the quiet look is pass 11, this is
        // 12 and the "told once" look is 13.
        next_pass();
        EXPECT_TRUE(watch_.changed(a)) << c.what;
        EXPECT_FALSE(watch_.changed(b)) << c.what << ": another folder";
        EXPECT_FALSE(pass(a)) << c.what << ": told once";
    }
}

TEST_F(FolderWatchTest, AFolderMissingOrReplacedIsLookedAtEveryPassUntilWatchedAgain) {
    int missing = watch_.reader(dir_.file("c"));
    int a = watch_.reader(dir_.file("a"));
    if (!watch_.supported()) GTEST_SKIP() << "no change notices on this system";
    EXPECT_TRUE(pass(missing));
    EXPECT_TRUE(pass(missing));
    mkdir(dir_.file("c").c_str(), 0755);
    // The folder made in pass 3 is picked up by pass 10, when unwatched folders are tried again;
    // pass 11 is then quiet.
    ten_passes(missing);  // watched from here on
    EXPECT_FALSE(pass(missing));

    ten_passes(a);
    // An inotify watch follows the folder itself, not its path, so after the rename it would
    // report on "gone" unless dropped.
    ASSERT_EQ(rename(dir_.file("a").c_str(), dir_.file("gone").c_str()), 0);
    mkdir(dir_.file("a").c_str(), 0755);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pass(a)) << "pass " << i << " after the swap";
    ten_passes(a);
    EXPECT_FALSE(pass(a));
    hc_test::write_all(dir_.file("a/new"), "x");
    EXPECT_TRUE(pass(a)) << "the new folder is the one watched";
    hc_test::write_all(dir_.file("gone/file"), "x");
    EXPECT_FALSE(pass(a)) << "the old folder is not";
}

TEST_F(FolderWatchTest, ALookThatFoundNoNoticeSavesTheReadAndALaterChangeWaitsAPass) {
    int a = watch_.reader(dir_.file("a"));
    if (!watch_.supported()) GTEST_SKIP() << "no change notices on this system";
    ten_passes(a);
    next_pass();
    // Comes after next_pass() and before the write, so this pass answers from a poll that saw
    // nothing; the write's notice is told in pass 12.
    watch_.polled(false);
    hc_test::write_all(dir_.file("a/new"), "x");
    EXPECT_FALSE(watch_.changed(a)) << "changed after the look";
    EXPECT_TRUE(pass(a));
    EXPECT_FALSE(pass(a));
}

TEST_F(FolderWatchTest, EveryTenthPassEveryReaderLooks) {
    int a = watch_.reader(dir_.file("a"));
    if (!watch_.supported()) {
        // Twelve passes, 2 to 13, so the answer is checked on both sides of a tenth pass.
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(pass(a));
        return;
    }
    ten_passes(a);
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(pass(a)) << i;
    EXPECT_TRUE(pass(a));
}

}  // namespace
