/*
 * Runs the file helpers against real files in a temporary directory and checks both results and
 * error numbers. The clock is a fake that records sleeps and moves its time forward by them, so
 * the retry windows pass without real waiting and an empty sleep list proves success or failure at
 * the first try. Several cases place links, FIFOs or awkward names where a careless implementation
 * would block, leave the tree or run a command.
 */
#include "support/filesys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/dir_scanner.h"
#include "support/file_util.h"
#include "testing/hostile_files.h"
#include "testing/test_util.h"

namespace {

// `scope` points to `fake`, so `fake` is declared first and destroyed after it.
class Filesys : public ::testing::Test {
  protected:
    hc_test::FakeClock fake;
    hc_test::ScopedClock scope{&fake};
    hc_test::TempDir dir;
    std::string p(const std::string& name) const { return dir.file(name); }
};

TEST_F(Filesys, DeleteFile) {
    EXPECT_EQ(kavri_delete_file(p("missing").c_str()), 0);
    // A missing file must count as deleted without entering the retry loop.
    EXPECT_TRUE(fake.sleeps.empty());

    hc_test::write_all(p("f"), "x");
    EXPECT_EQ(kavri_delete_file(p("f").c_str()), 0);
    EXPECT_FALSE(kavri_file_exists(p("f").c_str()));

    // A directory exists but cannot be unlinked: the retries fill the
    // 5-second window with pauses of up to 2 s, then give up.
    mkdir(p("d").c_str(), 0755);
    double start = fake.now();
    EXPECT_EQ(kavri_delete_file(p("d").c_str()), -110);
    EXPECT_GE(fake.now() - start, 5.0);
    // The last pause may begin just before the fifth second and last up to two more, hence the
    // bound of seven.
    EXPECT_LT(fake.now() - start, 5.0 + 2);
    for (double s : fake.sleeps) EXPECT_LE(s, 2.0);
    EXPECT_STREQ(kavri_failed_file, p("d").c_str());
}

TEST_F(Filesys, RenameMissingSourceFailsAtOnce) {
    EXPECT_EQ(kavri_rename(p("missing").c_str(), p("new").c_str()), -163);
    EXPECT_TRUE(fake.sleeps.empty());
}

// Names a shell would act on: every one must stay a plain name.
const char* const kHostileNames[] = {
    "a b", "q\"uo\"te", "it's", "$(touch PWNED)", "`touch PWNED`", "-n x", "semi;touch PWNED",
};

TEST_F(Filesys, RenameFallbackToMvKeepsPathsWhole) {
    // rename() cannot replace a directory with a file, so mv takes over and
    // moves the file into the directory: proof that it saw the two paths.
    hc_test::ScopedChdir cd(dir.path());
    for (const char* name : kHostileNames) {
        std::string target = std::string("dir ") + name;
        // The target directory has to exist: it makes rename fail and gives mv a place to put the
        // file.
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        std::string from = name;  // relative, so "-n x" looks like an option
        hc_test::write_all(from, name);
        ASSERT_EQ(kavri_rename(from.c_str(), target.c_str()), 0) << name;
        // The file carries its own name as content, so both its place and its bytes are checked.
        EXPECT_EQ(hc_test::read_all(target + "/" + name), name);
        EXPECT_FALSE(kavri_file_exists(from.c_str()));
    }
    // The file would appear in the working directory, which is the temporary one, if a shell had
    // run a name.
    EXPECT_FALSE(kavri_file_exists("PWNED"));
    // mv succeeded within the first attempt each time, so no pause was needed.
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(Filesys, CopyFiles) {
    // Larger than three blocks of 65536, so the copy loop runs four times and ends on a partial
    // block. The byte pattern includes NULs, which a text-based copy would lose.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
    // The empty string covers a source whose first read already returns zero; it must give an
    // empty destination, not a read error.
    for (const std::string& content : {std::string(), big}) {
        hc_test::write_all(p("src"), content);
        EXPECT_EQ(kavri_copy(p("src").c_str(), p("dst").c_str()), 0);
        EXPECT_EQ(hc_test::read_all(p("dst")), content);
    }
    EXPECT_EQ(kavri_copy(p("missing").c_str(), p("dst").c_str()), -108);
    // The source can be opened but the destination cannot, which takes the path that closes the
    // input again.
    EXPECT_EQ(kavri_copy(p("src").c_str(), p("no/dir/dst").c_str()), -108);
    // Copying a file onto itself must not truncate it.
    ASSERT_EQ(symlink("src", p("alias").c_str()), 0);
    EXPECT_EQ(kavri_copy(p("src").c_str(), p("alias").c_str()), 0);
    EXPECT_EQ(hc_test::read_all(p("src")), big);
}

TEST_F(Filesys, MakeDirectories) {
    // The directory exists already, which counts as success.
    EXPECT_EQ(kavri_mkdir(dir.path().c_str()), 0);
    hc_test::write_all(p("file"), "");
    // A regular file in the way is not accepted as a directory.
    EXPECT_EQ(kavri_mkdir(p("file").c_str()), -192);

    // This umask would turn 0771 into 0700, so the exact mode below proves the later chmod. It is
    // process-wide and is put back at once for the other tests.
    mode_t old = umask(077);
    EXPECT_EQ(kavri_mkdir(p("new").c_str()), 0);
    umask(old);
    struct stat sb;
    ASSERT_EQ(stat(p("new").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0771u);

    EXPECT_EQ(kavri_make_dirs(dir.path().c_str(), "a/b/c/file.txt"), 0);
    EXPECT_TRUE(is_dir_follow_symlinks(p("a/b/c").c_str()));
    // The part after the last slash names a file, so nothing is created for it.
    EXPECT_FALSE(kavri_file_exists(p("a/b/c/file.txt").c_str()));
    // The name has no slash, so no directory would be made from it; the error comes from the
    // length check alone.
    std::string long_name(1024, 'x');
    EXPECT_EQ(kavri_make_dirs(dir.path().c_str(), long_name.c_str()), -118);
}

TEST_F(Filesys, ScanningDirectories) {
    DIRREF d = dir_open(dir.path().c_str());
    char name[256];
    EXPECT_EQ(dir_scan(name, d, sizeof name), -161);
    dir_close(d);
    EXPECT_TRUE(is_dir_empty(dir.path().c_str()));
    EXPECT_TRUE(is_dir_empty(p("missing").c_str()));

    // A hidden file counts as an entry for is_dir_empty, while DirScanner passes over it, as the
    // single name seen below shows.
    hc_test::write_all(p(".profile"), "");
    hc_test::write_all(p("visible"), "");
    EXPECT_FALSE(is_dir_empty(dir.path().c_str()));
    DirScanner scanner(dir.path());
    std::string entry;
    std::vector<std::string> seen;
    while (scanner.scan(entry)) seen.push_back(entry);
    EXPECT_EQ(seen, std::vector<std::string>{"visible"});
    DirScanner none(p("missing"));
    // Scanning a directory that does not exist yields no entries instead of failing.
    EXPECT_FALSE(none.scan(entry));
}

TEST_F(Filesys, CleanOutDirEmptiesTheTreeButNotWhatLinksPointTo) {
    hc_test::TempDir outside;
    hc_test::write_all(outside.file("keep"), "precious");
    mkdir(p("sub").c_str(), 0755);
    mkdir(p("sub/deeper").c_str(), 0755);
    hc_test::write_all(p("sub/deeper/f"), "x");
    hc_test::write_all(p("top"), "y");
    // A walk that followed this link would empty the second temporary directory and take "keep"
    // with it.
    ASSERT_EQ(symlink(outside.path().c_str(), p("link_to_dir").c_str()), 0);
    // The target never existed. Deleting must look at the link itself, or it would take the entry
    // for already gone and leave it there.
    ASSERT_EQ(symlink("gone", p("dangling").c_str()), 0);

    EXPECT_EQ(clean_out_dir(dir.path().c_str()), 0);
    EXPECT_TRUE(is_dir(dir.path().c_str()));
    EXPECT_TRUE(is_dir_empty(dir.path().c_str()));
    EXPECT_EQ(hc_test::read_all(outside.file("keep")), "precious");
}

TEST_F(Filesys, DirSizeCountsRegularFilesOnly) {
    mkdir(p("sub").c_str(), 0755);
    hc_test::write_all(p("a"), std::string(100, 'a'));
    hc_test::write_all(p("sub/b"), std::string(20, 'b'));
    ASSERT_EQ(symlink("a", p("link").c_str()), 0);
    // Starts at a value no directory can have, so a call that left it alone would be noticed.
    double size = -1;
    EXPECT_EQ(dir_size(dir.path().c_str(), size, true), 0);
    // 100 bytes in "a" and 20 in "sub/b"; following the link would count "a" twice and give 220.
    EXPECT_EQ(size, 120);
    EXPECT_EQ(dir_size(dir.path().c_str(), size, false), 0);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(dir_size(p("missing").c_str(), size), -111);
    EXPECT_EQ(dir_size_alloc(dir.path().c_str(), size), 0);
    // Allocation depends on the file system, so no exact figure can be expected.
    EXPECT_GE(size, 0);

    EXPECT_EQ(file_size(p("a").c_str(), size), 0);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(file_size(p("missing").c_str(), size), -161);
}

TEST_F(Filesys, ReadFile) {
    // 25 characters: the last ten start at offset 15, which is "f", and a limit of 100 exceeds the
    // size and changes nothing.
    hc_test::write_all(p("f"), "0123456789abcdefghijKLMNO");
    struct Case {
        size_t max_len;
        bool tail;
        const char* want;
    } cases[] = {
        {0, false, "0123456789abcdefghijKLMNO"},
        {10, true, "fghijKLMNO"},
        {10, false, "0123456789"},
        {100, true, "0123456789abcdefghijKLMNO"},
    };
    for (const Case& c : cases) {
        // Old content must be replaced, not appended to, and must be gone after a failed read as
        // well.
        std::string s = "stale";
        EXPECT_EQ(read_file_string(p("f").c_str(), s, c.max_len, c.tail), 0);
        EXPECT_EQ(s, c.want) << c.max_len << " " << c.tail;
    }
    char* buf = nullptr;
    ASSERT_EQ(read_file_malloc(p("f").c_str(), buf, 3), 0);
    EXPECT_STREQ(buf, "012");
    // read_file_malloc hands the buffer over, so the test frees it.
    free(buf);
    std::string s = "stale";
    EXPECT_EQ(read_file_string(p("missing").c_str(), s), -161);
    EXPECT_EQ(s, "");

    // Only regular files are read, links followed; a FIFO would block.
    ASSERT_EQ(symlink("f", p("link").c_str()), 0);
    EXPECT_EQ(read_file_string(p("link").c_str(), s, 3), 0);
    EXPECT_EQ(s, "012");
    // Nobody writes to this FIFO, so a plain blocking open would hang. The first call below
    // therefore runs under a time limit, and the second checks its result.
    ASSERT_EQ(mkfifo(p("fifo").c_str(), 0644), 0);
    mkdir(p("dir").c_str(), 0755);
    for (const char* name : {"fifo", "dir"}) {
        ASSERT_TRUE(hc_test::returns_in_time([&] { read_file_string(p(name).c_str(), s); }))
            << name;
        EXPECT_EQ(read_file_string(p(name).c_str(), s), -108) << name;
        EXPECT_EQ(s, "") << name;
    }
    int fd = open(p("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A limit of 5 from the end starts at offset 20. The descriptor stays open and is closed by
    // the test.
    EXPECT_EQ(read_fd_string(fd, s, 5, true), 0);
    EXPECT_EQ(s, "KLMNO");
    close(fd);
}

TEST_F(Filesys, SmallFileOperations) {
    EXPECT_EQ(kavri_touch_file(p("t").c_str()), 0);
    EXPECT_TRUE(is_file_follow_symlinks(p("t").c_str()));
    hc_test::write_all(p("t"), "keep");
    // The second touch finds the file there and must leave its four bytes alone.
    EXPECT_EQ(kavri_touch_file(p("t").c_str()), 0);
    EXPECT_EQ(hc_test::read_all(p("t")), "keep");
    EXPECT_EQ(kavri_touch_file(p("no/dir/t").c_str()), -1);

    EXPECT_EQ(kavri_truncate(p("t").c_str(), 2), 0);
    EXPECT_EQ(hc_test::read_all(p("t")), "ke");
    EXPECT_EQ(kavri_truncate(p("missing").c_str(), 2), -218);

    chmod(p("t").c_str(), 0640);
    hc_test::write_all(p("u"), "");
    // Both files belong to the test's own user, so the chown inside needs no privileges.
    EXPECT_EQ(kavri_copy_attributes(p("t").c_str(), p("u").c_str()), 0);
    struct stat sb;
    stat(p("u").c_str(), &sb);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
    EXPECT_EQ(kavri_copy_attributes(p("missing").c_str(), p("u").c_str()), -240);
    // Group 0 stands for no change, so this succeeds without calling chown.
    EXPECT_EQ(kavri_chown(p("u").c_str(), 0), 0);

    EXPECT_EQ(kavri_rmdir(p("missing").c_str()), -227);

    char buf[KAVRI_PATH_SIZE];
    EXPECT_TRUE(kavri_path_to_dir("a/b/c.txt", buf));
    EXPECT_STREQ(buf, "a/b");
    EXPECT_FALSE(kavri_path_to_dir("c.txt", buf));
    EXPECT_STREQ(buf, ".");
    EXPECT_TRUE(is_path_absolute("/x"));
    EXPECT_FALSE(is_path_absolute(""));
    EXPECT_FALSE(is_path_absolute("x/y"));

    hc_test::ScopedChdir cd(dir.path());
    char cwd[KAVRI_PATH_SIZE];
    ASSERT_NE(kavri_getcwd(cwd), nullptr);
    relative_to_absolute("f.xml", buf);
    EXPECT_EQ(std::string(buf), std::string(cwd) + "/f.xml");
    relative_to_absolute("", buf);
    EXPECT_STREQ(buf, cwd);

    FILE* f = kavri_temp_file(cwd, "tmp", buf);
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The characters after "/tmp_" are random, so the comparison stops after the directory and
    // those five characters.
    EXPECT_EQ(strncmp(buf, (std::string(cwd) + "/tmp_").c_str(), strlen(cwd) + 5), 0);
    EXPECT_TRUE(is_file(buf));

    // Free space may truly be 0, so it starts at -1 to show that the call stored a value.
    double total = 0, free_space = -1;
    EXPECT_EQ(get_filesystem_info(total, free_space, cwd), 0);
    EXPECT_GT(total, 0);
    EXPECT_GE(free_space, 0);
}

}  // namespace
