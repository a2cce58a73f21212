// Snapshots and screenshots against scripted VBoxManage outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hypervisor/controller_fixture_test.h"
#include "support/base64.h"
#include "support/md5.h"

namespace {

using Commands = std::vector<std::string>;

const char kFailure[] = "VBoxManage: error: Operation failed\n(0x80004005)\n";
// The code that vbm_popen is expected to hand back for kFailure. As a signed int, 0x80004005 is
// 2147500037 - 4294967296 = -2147467259, the number the log check below looks for.
const int kFailureCode = static_cast<int>(0x80004005u);

// Snapshot lines as VirtualBox lists them: children below their parents,
// indented, the current one marked.
const char kThreeSnapshots[] =
    "   Name: kavri_600 (UUID: 11111111-1111-1111-1111-111111111111)\n"
    "      Name: kavri_1200 (UUID: 22222222-2222-2222-2222-222222222222)\n"
    "         Name: kavri_1800 (UUID: 33333333-3333-3333-3333-333333333333) *\n";

// Builds the exact trace line of one deletion. The repeated digit fills the 8-4-4-4-12 groups of a
// UUID, so '2' names the kavri_1200 entry of kThreeSnapshots. The blank after the closing quote
// belongs to the command, because the trace is compared with blanks as written.
std::string delete_of(char digit) {
    std::string uuid = std::string(8, digit) + "-" + std::string(4, digit) + "-" +
                       std::string(4, digit) + "-" + std::string(4, digit) + "-" +
                       std::string(12, digit);
    return "snapshot \"kavri_test\" delete \"" + uuid + "\" ";
}

class SnapshotTest : public hc_test::ScriptedControllerTest {};

// The seconds are truncated, not rounded: 3599.9 gives kavri_3599. The listing comes only after
// the resume, so the VM is not kept paused while old snapshots are deleted. The starred kavri_1800
// is skipped, and kavri_1200 goes before its parent kavri_600.
TEST_F(SnapshotTest, CheckpointPausesTakesResumesAndKeepsOnlyTheCurrentSnapshot) {
    vbm_.respond("snapshot kavri_test", kThreeSnapshots);
    EXPECT_EQ(vm_.create_snapshot(3599.9), 0);
    EXPECT_EQ(commands(), (Commands{
                              "controlvm \"kavri_test\" pause",
                              "snapshot \"kavri_test\" take kavri_3599",
                              "controlvm \"kavri_test\" resume",
                              "snapshot \"kavri_test\" list ",
                              delete_of('2'),
                              delete_of('1'),
                          }));
    EXPECT_TRUE(logged("Creating new snapshot for VM."));
    EXPECT_TRUE(logged("Checkpoint completed."));
    EXPECT_FALSE(vm_.suspended);
}

// create_snapshot returns as soon as the take fails, before resume() and the cleanup. The seven
// commands are one pause and six attempts at the take.
TEST_F(SnapshotTest, FailedSnapshotLeavesTheVmPaused) {
    vbm_.respond("snapshot kavri_test", kFailure);
    EXPECT_EQ(vm_.create_snapshot(60), kFailureCode);
    Commands run = commands();
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.front(), "controlvm \"kavri_test\" pause");
    // Retried like any failure, and nothing after it.
    EXPECT_EQ(run.size(), 7u);
    EXPECT_EQ(run.back(), "snapshot \"kavri_test\" take kavri_60");
    EXPECT_TRUE(vm_.suspended);
    EXPECT_FALSE(logged("Checkpoint completed."));
}

// Each case feeds cleanup_snapshots one listing and checks which deletions follow the list
// command, in order. Deletion runs from the last whole line upwards, so the "does not have any
// snapshots" message at the bottom ends the walk before anything above it is deleted. An
// unterminated last line is ignored even with a valid UUID, and empty output leaves only the
// newline put in front, hence no line to examine.
TEST_F(SnapshotTest, ListingRules) {
    struct Case {
        const char* name;
        std::string listing;
        bool delete_active;
        Commands deletes;
    };
    const Case cases[] = {
        {"keeps the current one", kThreeSnapshots, false, {delete_of('2'), delete_of('1')}},
        {"deletes all, bottom up",
         kThreeSnapshots,
         true,
         {delete_of('3'), delete_of('2'), delete_of('1')}},
        {"no snapshots", "This machine does not have any snapshots\n", true, {}},
        // Lines above the message would be deleted first, were it not there.
        {"stops at the message",
         std::string(kThreeSnapshots) + "does not have any snapshots\n",
         true,
         {}},
        {"last line without newline",
         "   Name: kavri_600 (UUID: 11111111-1111-1111-1111-111111111111)\n"
         "      Name: kavri_1200 (UUID: 22222222-2222-2222-2222-222222222222)",
         true,
         {delete_of('1')}},
        {"no UUID", "   Name: kavri_600\n", true, {}},
        {"empty", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace accumulates over calls, so it is removed to compare each case with its own
        // commands only.
        unlink("vbox_trace.txt");
        vbm_.respond("snapshot kavri_test", c.listing);
        EXPECT_EQ(vm_.cleanup_snapshots(c.delete_active), 0);
        Commands expected{"snapshot \"kavri_test\" list "};
        expected.insert(expected.end(), c.deletes.begin(), c.deletes.end());
        EXPECT_EQ(commands(), expected);
    }
}

// cleanup_snapshots passes !delete_active as the flag for logging errors; the code is returned
// either way. The silent call has to come first, since the log is not cleared between the two.
TEST_F(SnapshotTest, ListingFailureIsLoggedOnlyWhenTheCurrentOneIsKept) {
    vbm_.respond("snapshot kavri_test", kFailure);
    EXPECT_EQ(vm_.cleanup_snapshots(true), kFailureCode);
    EXPECT_EQ(log_.text().find("Error in"), std::string::npos);
    EXPECT_EQ(vm_.cleanup_snapshots(false), kFailureCode);
    EXPECT_NE(log_.text().find("Error in enumerate snapshot(s) for VM: -2147467259"),
              std::string::npos);
    // Neither is retried.
    EXPECT_EQ(commands().size(), 2u);
}

TEST_F(SnapshotTest, Restore) {
    EXPECT_EQ(vm_.restore_snapshot(), 0);
    EXPECT_EQ(commands(), Commands{"snapshot \"kavri_test\" restorecurrent "});
    EXPECT_TRUE(logged("Restore from previously saved snapshot."));
    EXPECT_TRUE(logged("Restore completed."));

    unlink("vbox_trace.txt");
    // Without this, the "Restore completed." of the successful run would still be found after the
    // failing one.
    log_.clear();
    vbm_.respond("snapshot kavri_test", kFailure);
    EXPECT_EQ(vm_.restore_snapshot(), kFailureCode);
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_FALSE(logged("Restore completed."));
}

// The early return precedes the pause as well, so a VM without checkpoints is never held up.
TEST_F(SnapshotTest, NothingHappensWithAutomaticCheckpointsOff) {
    vm_.disable_automatic_checkpoints = true;
    EXPECT_EQ(vm_.create_snapshot(60), 0);
    EXPECT_EQ(vm_.restore_snapshot(), 0);
    EXPECT_TRUE(vbm_.call_lines().empty());
}

TEST_F(SnapshotTest, ScreenshotWakesTheScreenAndWritesIntoTheSlot) {
    vm_.enable_screenshots_on_error = true;
    EXPECT_EQ(vm_.capture_screenshot(), 0);
    EXPECT_EQ(commands(), (Commands{
                              "controlvm \"kavri_test\" keyboardputscancode 39",
                              "controlvm \"kavri_test\" screenshotpng \"" + env_.slot_dir() +
                                  "/vbox_screenshot.png\"",
                          }));
    // Checked before the failing half below, whose capture sleeps once more. The fake clock
    // records the second given to the guest to redraw.
    EXPECT_EQ(clock_.sleeps, std::vector<double>{1.0});
    EXPECT_TRUE(logged("Screenshot completed."));

    // A failed key press does not matter; a failed screenshot does.
    unlink("vbox_trace.txt");
    log_.clear();
    // This reply covers both controlvm commands. The key press's result is dropped, so the code
    // returned is the screenshot's.
    vbm_.respond("controlvm kavri_test", kFailure);
    EXPECT_EQ(vm_.capture_screenshot(), kFailureCode);
    EXPECT_FALSE(logged("Screenshot completed."));
}

TEST_F(SnapshotTest, NoScreenshotWhenOffOrWithVirtualBox5_0_0) {
    vm_.enable_screenshots_on_error = false;
    EXPECT_EQ(vm_.capture_screenshot(), 0);
    vm_.enable_screenshots_on_error = true;
    // The version test is strict: 5.0.0 is not newer than 5.0.0. Screenshots are switched on again
    // first, so that only the version can stop this call.
    vm_.virtualbox_version_raw = "5.0.0";
    EXPECT_EQ(vm_.capture_screenshot(), 0);
    EXPECT_TRUE(vbm_.call_lines().empty());
}

// The "Data:" line of a dump, decoded, with the MD5 line.
struct Dump {
    std::string md5;
    std::string data;
};

// Both keys start with a newline and so match only at the start of a line. The search for the
// line's end begins at m + 1 to step over that newline. For "\nMD5 Signature: ab\n", m is 0, the
// key has 16 characters and the end is at 18, which leaves 2 characters. If either line is
// missing, both fields stay empty.
Dump parse_dump(const std::string& text) {
    Dump d;
    const std::string md5_key = "\nMD5 Signature: ", data_key = "\nData: ";
    size_t m = text.find(md5_key), p = text.find(data_key);
    if (m == std::string::npos || p == std::string::npos) return d;
    d.md5 = text.substr(m + md5_key.size(), text.find('\n', m + 1) - m - md5_key.size());
    d.data = text.substr(p + data_key.size(), text.find('\n', p + 1) - p - data_key.size());
    return d;
}

TEST_F(SnapshotTest, DumpIsTheFileInBase64WithItsMd5) {
    EXPECT_EQ(vm_.dump_screenshot(), 0);
    EXPECT_EQ(log_.text(), "") << "no file, no dump";

    // Sizes 0 to 4 cover an empty file and each kind of base64 padding. An empty file still gets a
    // dump, unlike a missing one.
    for (size_t size : {0, 1, 2, 3, 4, 1000}) {
        SCOPED_TRACE(size);
        std::string bytes;
        // 37 is odd, so 256 successive steps give every byte value once; the 1000-byte file
        // therefore holds zero bytes, which would cut short any handling as a C string.
        for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xff);
        hc_test::write_all(env_.slot_file("vbox_screenshot.png"), bytes);
        log_.clear();
        EXPECT_EQ(vm_.dump_screenshot(), 0);
        std::string text = log_.text();
        EXPECT_EQ(text.rfind("\nScreen Shot Information (Base64 Encoded PNG):\n", 0), 0u);
        Dump d = parse_dump(text);
        // Four characters for each started group of three bytes: 1 byte gives 4, 4 bytes give 8
        // and 1000 give 1336. An exact length also rules out line breaks within the data.
        EXPECT_EQ(d.data.size(), 4 * ((size + 2) / 3));
        EXPECT_EQ(r_base64_decode(d.data), bytes);
        EXPECT_EQ(d.md5, md5_string(bytes));
    }
}

class RunningVmSnapshotTest : public hc_test::RunningVmTest {};

// Follows the snapshots through a whole life: the second checkpoint removes kavri_600, the restore
// then works on the one that is left, and cleanup with delete_active set removes even that.
TEST_F(RunningVmSnapshotTest, CheckpointsKeepTheLatestSnapshotToRestore) {
    ASSERT_TRUE(start_online());
    EXPECT_EQ(vm_.create_snapshot(600), 0);
    EXPECT_EQ(vm_.create_snapshot(1200.5), 0);
    EXPECT_TRUE(vm_.online);
    EXPECT_FALSE(vm_.suspended);
    std::string listing = vbm({"snapshot", "kavri_test", "list"});
    EXPECT_NE(listing.find("Name: kavri_1200 (UUID: "), std::string::npos) << listing;
    EXPECT_EQ(listing.find("kavri_600"), std::string::npos) << listing;

    // VirtualBox does not restore a snapshot while the VM is running, so the power-off has to come
    // first.
    EXPECT_EQ(vm_.poweroff(), 0);
    EXPECT_EQ(vm_.restore_snapshot(), 0);
    EXPECT_EQ(vm_.cleanup_snapshots(true), 0);
    listing = vbm({"snapshot", "kavri_test", "list"}, false);
    EXPECT_NE(listing.find("does not have any snapshots"), std::string::npos) << listing;
}

}  // namespace
