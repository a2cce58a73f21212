/*
 * Runs the confined stat, open, rename and delete calls against real entries in two temporary
 * directories, one passed as the confining directory and the other standing for what lies outside
 * it. The fixture links the first to the second, so a call that followed a link would touch a file
 * the tests then look at. Refusals are compared by errno, and the outside directory is examined
 * after creating, renaming and deleting to show that it did not change.
 */
#include "support/confined_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/file_util.h"
#include "testing/hostile_files.h"
#include "testing/test_util.h"

namespace {

// Gives a test dir_ with sub/file and the link out, which leads to the directory outside_ and its
// file secret.
class ConfinedFile : public ::testing::Test {
  protected:
    ConfinedFile() {
        mkdir(dir_.file("sub").c_str(), 0755);
        hc_test::write_all(dir_.file("sub/file"), "inside");
        hc_test::write_all(outside_.file("secret"), "outside");
        // The target is a directory, so out/secret has its link in the middle of the path; the
        // tests add links of their own for the last component.
        EXPECT_EQ(symlink(outside_.path().c_str(), dir_.file("out").c_str()), 0);
    }
    const char* dir() const { return dir_.path().c_str(); }

    hc_test::FakeClock clock_;
    // Declared after clock_, whose address it takes: members are destroyed in reverse order, so
    // the fake clock outlives this.
    hc_test::ScopedClock scoped_clock_{&clock_};
    hc_test::TempDir dir_;
    hc_test::TempDir outside_;
};

TEST_F(ConfinedFile, OnlyRegularFilesReachedWithoutLinks) {
    const std::string secret = outside_.file("secret");
    ASSERT_TRUE(hc_test::make_hostile("fifo", dir_.file("fifo"), secret));
    ASSERT_TRUE(hc_test::make_hostile("link out of the slot", dir_.file("link"), secret));
    // Doubled slashes and "." are accepted, but ".." is refused even where it would stay inside,
    // as in sub/../sub/file, and so is a trailing slash.
    const struct {
        const char* rel;
        int error;  // 0: opened
    } cases[] = {
        {"sub/file", 0},  {"sub//./file", 0},    {"fifo", EINVAL},    {"sub", EISDIR},
        {"link", ELOOP},  {"out/secret", ELOOP}, {"missing", ENOENT}, {"sub/../sub/file", EINVAL},
        {"sub/", EINVAL},
    };
    for (const auto& c : cases) {
        struct stat st;
        // Cleared so that an error left by the previous case cannot pass for this one.
        errno = 0;
        EXPECT_EQ(stat_confined(dir(), c.rel, st), c.error ? -1 : 0) << c.rel;
        if (c.error) {
            EXPECT_EQ(errno, c.error) << c.rel;
        }
        // Opening the FIFO must not wait for a writer.
        ASSERT_TRUE(hc_test::returns_in_time([&] { open_confined(dir(), c.rel, O_RDONLY); }))
            << c.rel;
        int fd = open_confined(dir(), c.rel, O_RDONLY);
        // Saved at once, because the assertions below may change errno.
        int error = errno;
        if (c.error) {
            EXPECT_EQ(fd, -1) << c.rel;
            EXPECT_EQ(error, c.error) << c.rel;
        } else {
            ASSERT_GE(fd, 0) << c.rel;
            // The call passed O_RDONLY alone, so the close-on-exec flag must come from
            // open_confined itself.
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.rel;
            close(fd);
        }
    }
    // The directory itself is the caller's and may be reached through a link.
    struct stat st;
    EXPECT_EQ(stat_confined(dir_.file("out").c_str(), "secret", st), 0);
    int fd = open_confined(dir_.file("out").c_str(), "secret", O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);

    FILE* f = fopen_confined(dir(), "sub/file");
    ASSERT_TRUE(f);
    char line[16] = "";
    EXPECT_TRUE(fgets(line, sizeof line, f));
    EXPECT_STREQ(line, "inside");
    fclose(f);
    EXPECT_EQ(fopen_confined(dir(), "link"), nullptr);
}

TEST_F(ConfinedFile, NewFilesAreMadeOnlyWhereNothingIs) {
    // The target does not exist, so a create that followed this link would make planted outside,
    // which is checked below.
    ASSERT_EQ(symlink(outside_.file("planted").c_str(), dir_.file("dangling").c_str()), 0);
    const int create = O_WRONLY | O_CREAT | O_EXCL;
    int fd = open_confined(dir(), "sub/new", create);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(is_file(dir_.file("sub/new").c_str()));
    // Neither a link at the end nor one on the way is written through.
    EXPECT_EQ(open_confined(dir(), "dangling", create), -1);
    EXPECT_EQ(open_confined(dir(), "out/new", create), -1);
    EXPECT_FALSE(is_file(outside_.file("planted").c_str()));
    EXPECT_FALSE(is_file(outside_.file("new").c_str()));
}

TEST_F(ConfinedFile, RenamingMovesEntriesNeverWhatALinkLeadsTo) {
    ASSERT_EQ(symlink(outside_.file("secret").c_str(), dir_.file("link").c_str()), 0);
    hc_test::write_all(dir_.file("part"), "whole");
    EXPECT_EQ(rename_confined(dir(), "part", "sub/whole"), 0);
    EXPECT_EQ(hc_test::read_all(dir_.file("sub/whole")), "whole");
    // A link in the way is replaced, not written through.
    EXPECT_EQ(rename_confined(dir(), "sub/whole", "link"), 0);
    EXPECT_EQ(hc_test::read_all(dir_.file("link")), "whole");
    EXPECT_FALSE(is_symlink(dir_.file("link").c_str()));
    EXPECT_EQ(hc_test::read_all(outside_.file("secret")), "outside");
    // Nor is a link on the way followed.
    errno = 0;
    // By now link is a regular file, so the refusal can come only from out in the destination.
    EXPECT_EQ(rename_confined(dir(), "link", "out/moved"), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(is_file(outside_.file("moved").c_str()));
}

TEST_F(ConfinedFile, DeletingRemovesTheEntryNeverWhatALinkLeadsTo) {
    ASSERT_EQ(symlink(outside_.file("secret").c_str(), dir_.file("link").c_str()), 0);
    EXPECT_EQ(delete_confined(dir(), "link"), 0);
    EXPECT_FALSE(is_symlink(dir_.file("link").c_str()));
    // The result is 0 although out is a link on the way; the next check shows that nothing behind
    // it was deleted.
    EXPECT_EQ(delete_confined(dir(), "out/secret"), 0);
    EXPECT_EQ(hc_test::read_all(outside_.file("secret")), "outside");
    EXPECT_EQ(delete_confined(dir(), "sub/file"), 0);
    EXPECT_FALSE(is_file(dir_.file("sub/file").c_str()));
    EXPECT_EQ(delete_confined(dir(), "missing"), 0);
}

}  // namespace
