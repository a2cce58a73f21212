#include "driver/guest_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/fake_vm_test.h"
#include "support/file_util.h"
#include "testing/hostile_files.h"
#include "testing/test_util.h"

namespace {

using hc_test::FakeVm;

// Members are built in the order they are declared and destroyed in reverse, so dir_ has to stay
// ahead of cd_, which enters it, and clock_ ahead of scoped_clock_, which takes its address.
class GuestFilesTest : public ::testing::Test {
  protected:
    GuestFilesTest() { mkdir(dir_.file("shared").c_str(), 0755); }
    void guest_writes(const std::string& name, const std::string& text) {
        hc_test::write_all(dir_.file("shared/" + name), text);
    }

    hc_test::TempDir dir_;
    hc_test::ScopedChdir cd_{dir_.path()};
    hc_test::FakeClock clock_;
    hc_test::ScopedClock scoped_clock_{&clock_};
    FakeVm vm_;
};

TEST_F(GuestFilesTest, SharedFileHelpers) {
    EXPECT_FALSE(shared_file_exists(""));
    EXPECT_FALSE(shared_file_exists("beat"));
    struct stat st;
    EXPECT_NE(shared_stat("beat", st), 0);
    guest_writes("beat", "x");
    EXPECT_TRUE(shared_file_exists("beat"));
    EXPECT_EQ(shared_stat("beat", st), 0);
    EXPECT_EQ(st.st_size, 1);
    shared_delete_file("beat");
    EXPECT_FALSE(shared_file_exists("beat"));
}

// A name is taken as a C string, and cut where the path "shared/" + name
// leaves its 1024-byte buffer: what is beyond names nothing.
TEST_F(GuestFilesTest, NamesEndAtANulAndAtThePathsRoom) {
    guest_writes("beat", "x");
    EXPECT_TRUE(shared_file_exists(std::string("beat\0more", 9)));
    // Folders of 200 characters down to a file whose path has 1023.
    std::string folders;
    for (int i = 0; i < 4; i++) {
        folders += std::string(200, 'a' + i) + "/";
        ASSERT_EQ(mkdir(dir_.file("shared/" + folders).c_str(), 0755), 0);
    }
    const std::string name = folders + std::string(1023 - 7 - folders.size(), 'f');
    guest_writes(name, "x");
    for (const char* beyond : {"", "g", "/ghost"}) {
        EXPECT_TRUE(shared_file_exists(name + beyond)) << beyond;
    }
    EXPECT_FALSE(shared_file_exists(name.substr(0, name.size() - 1)));
}

TEST_F(GuestFilesTest, FractionDone) {
    const struct {
        const char* text;
        double fraction;
    } cases[] = {
        {"0.25\n0.5\n", 0.5},
        {"0.25\n0.5", 0.5},
        {"0.3\nworking\n", 0.3},
        {"", 0},
        {"no numbers\n", 0},
        {"1.7\n", 1},
        {"-0.2\n", 0},
        {"nan\n", 0},
        {"  0.75\n", 0.75},
        // Only the last 32 bytes count: the 0.9 lies before them.
        {"0.9\n                                 \nstill going\n", 0},
        {"0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n0.9\n", 0.9},
    };
    // The last line that begins with a number wins, so "working" does not hide the 0.3. The nine
    // numbers fill 36 bytes: the 32-byte tail begins at 0.2 and ends with 0.9. In the case before
    // them the tail holds 19 blanks, a line feed and the last line, hence 0.
    vm_.fraction_done_filename = "progress";
    for (const auto& c : cases) {
        guest_writes("progress", c.text);
        // A value the reader cannot produce, as it keeps results within 0..1, so an expected 0 is
        // known to have been written.
        double f = -1;
        EXPECT_TRUE(read_fraction_done(f, vm_)) << c.text;
        EXPECT_DOUBLE_EQ(f, c.fraction) << c.text;
    }
    shared_delete_file("progress");
    // Without the file the reader returns before it touches the variable, so the caller keeps the
    // fraction it had.
    double f = 0.4;
    EXPECT_FALSE(read_fraction_done(f, vm_));
    EXPECT_EQ(f, 0.4);
}

TEST_F(GuestFilesTest, CompletionAndTemporaryExitFiles) {
    const struct {
        const char* text;  // null: no file
        int number;
        bool notice_before, notice;
        const char* message;
    } cases[] = {
        {"0\n1\nAll done\n", 0, false, true, "All done\n"},
        {"3\n", 3, true, true, ""},
        {"3\n", 3, false, false, ""},
        {"7\n0\nline one\nline two", 7, true, false, "line one\nline two"},
        {"", 0, true, true, ""},
        {nullptr, 0, true, true, ""},
        {"oops\n", 0, false, false, ""},
    };
    vm_.completion_trigger_file = "done";
    vm_.temporary_exit_trigger_file = "later";
    for (const auto& c : cases) {
        // The case with a null text must not find the files of the case before it.
        shared_delete_file("done");
        shared_delete_file("later");
        if (c.text) {
            guest_writes("done", c.text);
            guest_writes("later", c.text);
        }
        // The number and the message are reset before the file is opened, so 99 and "stale" must
        // be gone even without a file. The notice flag is not reset: with "3\n" alone it comes
        // back as it went in, which is why that text is tried with both values.
        unsigned long status = 99;
        bool notice = c.notice_before;
        std::string message = "stale";
        read_completion_file_info(status, notice, message, vm_);
        EXPECT_EQ(status, static_cast<unsigned long>(c.number)) << c.text;
        EXPECT_EQ(notice, c.notice) << c.text;
        EXPECT_EQ(message, c.message) << c.text;

        int delay = 99;
        notice = c.notice_before;
        message = "stale";
        read_temporary_exit_file_info(delay, notice, message, vm_);
        EXPECT_EQ(delay, c.number) << c.text;
        EXPECT_EQ(notice, c.notice) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
}

// The guest decides how long the message is: the task keeps its first
// 4096 bytes, still with the status and notice lines.
TEST_F(GuestFilesTest, HugeExitMessageIsCut) {
    std::string body;
    while (body.size() < (1 << 20)) body += "message line " + std::to_string(body.size()) + "\n";
    body += std::string(5000, 'x');
    guest_writes("done", "3\n1\n" + body);
    guest_writes("later", "60\n1\n" + body);
    vm_.completion_trigger_file = "done";
    vm_.temporary_exit_trigger_file = "later";

    unsigned long status = 0;
    bool notice = false;
    std::string message;
    read_completion_file_info(status, notice, message, vm_);
    EXPECT_EQ(status, 3u);
    EXPECT_TRUE(notice);
    // Lines are appended while the message is below 4096 bytes and the surplus is then cut, so the
    // end can fall inside a line. The 4 bytes before the message and these 4096 fit into the 8192
    // that are read.
    EXPECT_EQ(message, body.substr(0, 4096));

    int delay = 0;
    notice = false;
    read_temporary_exit_file_info(delay, notice, message, vm_);
    EXPECT_EQ(delay, 60);
    EXPECT_TRUE(notice);
    EXPECT_EQ(message, body.substr(0, 4096));
}

// Only the head of an exit file is read, whatever the guest put after it:
// lines of NUL bytes add nothing to the message, yet do not make the reader
// go on to the end of a file that costs the guest nothing to make huge.
TEST_F(GuestFilesTest, ExitFilesAreReadNoFurtherThanTheirHead) {
    vm_.completion_trigger_file = "done";
    // Of the 10000 NULs, 8188 fall within the 8192 bytes read. They are taken 1023 at a time and
    // each piece is empty as a C string, so the loop ends with the data, not with a full message.
    guest_writes("done", "3\n1\n" + std::string(10000, '\0') + "read too far\n");
    unsigned long status = 0;
    bool notice = false;
    std::string message = "stale";
    read_completion_file_info(status, notice, message, vm_);
    EXPECT_EQ(status, 3u);
    EXPECT_TRUE(notice);
    EXPECT_EQ(message, "");

    // 4 GiB, nearly all of it a hole.
    guest_writes("done", "5\n0\nbye\n");
    // The shift is done in off_t because 4 << 30 does not fit a 32-bit int. The added bytes read
    // as NULs, so the message stays at its one line.
    ASSERT_EQ(truncate(dir_.file("shared/done").c_str(), off_t{4} << 30), 0);
    read_completion_file_info(status, notice, message, vm_);
    EXPECT_EQ(status, 5u);
    EXPECT_FALSE(notice);
    EXPECT_EQ(message, "bye\n");
}

// Where the job expects a file the guest can put anything: each kind is
// taken for a missing file, nothing is read through it, no reader blocks,
// and deleting a link leaves what it points to.
TEST_F(GuestFilesTest, WhatIsNotARegularFileIsNoGuestFile) {
    hc_test::TempDir outside;
    const std::string secret = outside.file("secret");
    // Laid out as a valid exit file: if a reader followed a link to it, the status would be 7, the
    // notice true and the message not empty.
    hc_test::write_all(secret, "7\n1\nsecret\n");
    vm_.fraction_done_filename = "progress";
    vm_.completion_trigger_file = "done";
    vm_.temporary_exit_trigger_file = "later";
    const std::string names[] = {"progress", "done", "later", "beat", "trickle"};
    double fraction;
    unsigned long status;
    int delay, stat_rc, read_rc;
    bool notice, progress_read;
    std::string message, text;
    auto read_everything = [&] {
        fraction = 0.4;
        notice = false;
        progress_read = read_fraction_done(fraction, vm_);
        read_completion_file_info(status, notice, message, vm_);
        read_temporary_exit_file_info(delay, notice, message, vm_);
        struct stat st;
        stat_rc = shared_stat("beat", st);
        int64_t size = 0;
        read_rc = shared_read_file("trickle", text, 1024, size);
    };
    for (const char* kind : hc_test::kHostileKinds) {
        bool made = true;
        for (const std::string& name : names) {
            made = made && hc_test::make_hostile(kind, dir_.file("shared/" + name), secret);
        }
        if (!made) {
            // This host does not let the test make it.
        } else if (!hc_test::returns_in_time(read_everything)) {
            ADD_FAILURE() << kind << ": a reader blocked";
        } else {
            // Called again once it is known not to block; the checks below look at what this call
            // leaves in the captured variables.
            read_everything();
            EXPECT_FALSE(progress_read) << kind;
            EXPECT_EQ(fraction, 0.4) << kind;
            EXPECT_EQ(status, 0u) << kind;
            EXPECT_EQ(delay, 0) << kind;
            EXPECT_FALSE(notice) << kind;
            EXPECT_EQ(message, "") << kind;
            EXPECT_NE(stat_rc, 0) << kind;
            EXPECT_EQ(read_rc, -108) << kind;
            EXPECT_EQ(text, "") << kind;
            for (const std::string& name : names) {
                EXPECT_FALSE(shared_file_exists(name)) << kind << " " << name;
            }
            shared_delete_file("done");
            const std::string done = dir_.file("shared/done");
            if (std::string(kind) != "directory") {
                EXPECT_FALSE(is_file(done.c_str()) || is_symlink(done.c_str())) << kind;
            }
            EXPECT_EQ(hc_test::read_all(secret), "7\n1\nsecret\n") << kind;
        }
        // Runs in every branch, also after a kind that could be made only in part, so the next
        // kind finds the names free.
        for (const std::string& name : names) hc_test::remove_hostile(dir_.file("shared/" + name));
    }
}

// A directory on the way that is a link leads out of the slot just as well.
TEST_F(GuestFilesTest, LinkOnTheWayLeadsNowhere) {
    hc_test::TempDir outside;
    hc_test::write_all(outside.file("progress"), "0.5\n");
    // The link is the middle part of the path and the file behind it is a regular one, so a check
    // of the last name alone would accept it.
    ASSERT_EQ(symlink(outside.path().c_str(), dir_.file("shared/sub").c_str()), 0);
    vm_.fraction_done_filename = "sub/progress";
    double fraction = 0.4;
    EXPECT_FALSE(shared_file_exists("sub/progress"));
    EXPECT_FALSE(read_fraction_done(fraction, vm_));
    shared_delete_file("sub/progress");
    EXPECT_TRUE(is_file(outside.file("progress").c_str()));

    // A real directory is fine.
    mkdir(dir_.file("shared/real").c_str(), 0755);
    guest_writes("real/progress", "0.5\n");
    vm_.fraction_done_filename = "real/progress";
    // fraction still holds 0.4 from above, so the 0.5 expected next can come only from this read.
    EXPECT_TRUE(read_fraction_done(fraction, vm_));
    EXPECT_EQ(fraction, 0.5);
    shared_delete_file("real/progress");
    EXPECT_FALSE(shared_file_exists("real/progress"));
}

}  // namespace
