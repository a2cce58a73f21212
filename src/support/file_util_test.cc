/*
 * Checks the kind tests on real files, folders and links, and the opening of streams in several
 * modes. A fake clock records the pauses, so the tests can tell an immediate failure from one that
 * waited.
 */
#include "support/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_util.h"

namespace {

TEST(FileKinds, LinksAreNotFollowed) {
    hc_test::TempDir dir;
    hc_test::write_all(dir.file("f"), "x");
    mkdir(dir.file("d").c_str(), 0755);
    ASSERT_EQ(symlink("f", dir.file("lf").c_str()), 0);
    ASSERT_EQ(symlink("d", dir.file("ld").c_str()), 0);
    // Each link counts as a link only, whatever it points to, and a missing name is none of the
    // three.
    struct Case {
        const char* name;
        bool file, dir, link;
    } cases[] = {
        {"f", true, false, false},  {"d", false, true, false},     {"lf", false, false, true},
        {"ld", false, false, true}, {"none", false, false, false},
    };
    for (const Case& c : cases) {
        std::string p = dir.file(c.name);
        EXPECT_EQ(is_file(p.c_str()), c.file) << c.name;
        EXPECT_EQ(is_dir(p.c_str()), c.dir) << c.name;
        EXPECT_EQ(is_symlink(p.c_str()), c.link) << c.name;
    }
}

class KavriFopen : public ::testing::Test {
  protected:
    // Declared before the scope that takes its address, so it is built first and destroyed last.
    hc_test::FakeClock fake;
    hc_test::ScopedClock scope{&fake};
    hc_test::TempDir dir;
};

TEST_F(KavriFopen, MissingFileForReadingFailsWithoutAPause) {
    EXPECT_EQ(kavri_fopen(dir.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(kavri_fopen(dir.file("missing").c_str(), "rb"), nullptr);
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(KavriFopen, OtherFailuresCostOnePauseOfAtMostASecond) {
    fake.random_value = 0.7;
    // Mode "w" skips the check for a missing file, so the open itself fails; that is no
    // interruption, so one pause of 0.7 s follows and no retry.
    EXPECT_EQ(kavri_fopen(dir.file("no/such/dir").c_str(), "w"), nullptr);
    ASSERT_EQ(fake.sleeps.size(), 1u);
    EXPECT_LE(fake.sleeps[0], 1.0);
}

TEST_F(KavriFopen, ModesBehaveAsFopenAndTheDescriptorIsCloseOnExec) {
    std::string p = dir.file("f");
    hc_test::write_all(p, "old");
    FILE* f = kavri_fopen(p.c_str(), "a");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    fputs("+new", f);
    fclose(f);
    EXPECT_EQ(hc_test::read_all(p), "old+new");

    // Truncation must remove "old+new", or its tail would remain after the single letter written.
    f = kavri_fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("w", f);
    fclose(f);
    EXPECT_EQ(hc_test::read_all(p), "w");

    // "r+" opens for reading and writing without truncating, so the letter is still there to read.
    f = kavri_fopen(p.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'w');
    fclose(f);
    // An open that succeeds at once never enters the retry loop.
    EXPECT_TRUE(fake.sleeps.empty());
}

}  // namespace
