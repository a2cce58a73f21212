// Reading VirtualBox's reasons for a pause of its own.
#include "hypervisor/vm_pause_reason.h"

#include <gtest/gtest.h>

namespace {

using hc::PauseCause;

// Table test of the parser and of disk_full() on its result. Rejected lines list the default
// values of VmPauseReason, since a false return must leave the reason as it was passed in.
TEST(VmPauseReason, ReadsTheHostsSleepAndRuntimeErrors) {
    struct Case {
        const char* text;
        bool found;
        PauseCause cause;
        const char* id;
        bool fatal;
        bool disk_full;
    };
    // The rows cover both spellings of the host's sleep, the three ids that mean a full disk, ids
    // that don't, and near misses: a wrong verb, an unknown reason, a fatal value that is neither
    // true nor false, and a missing id.
    const Case cases[] = {
        {"Pausing VM execution, reason 'HostSuspend'", true, PauseCause::kHostSuspend, "", false,
         false},
        {"Pausing VM execution, reason 'host suspend'", true, PauseCause::kHostSuspend, "", false,
         false},
        {"Console: VM runtime error: fatal=false, errorID=DrvVD_DISKFULL message=\"Host system "
         "reported disk full. VM execution is suspended. You can resume after freeing some "
         "space\"",
         true, PauseCause::kRuntimeError, "DrvVD_DISKFULL", false, true},
        {"Console: VM runtime error: fatal=false, errorID=DevATA_DISKFULL message=\"x\"", true,
         PauseCause::kRuntimeError, "DevATA_DISKFULL", false, true},
        {"Console: VM runtime error: fatal=false, errorID=DrvVD_FILETOOBIG message=\"x\"", true,
         PauseCause::kRuntimeError, "DrvVD_FILETOOBIG", false, true},
        {"Console: VM runtime error: fatal=false, errorID=HostMemoryLow message=\"x\"", true,
         PauseCause::kRuntimeError, "HostMemoryLow", false, false},
        {"Console: VM runtime error: fatal=true, errorID=BLKCACHE_IOERR message=\"x\"", true,
         PauseCause::kRuntimeError, "BLKCACHE_IOERR", true, false},
        // A message that names other fields does not change the error's own.
        {"Console: VM runtime error: fatal=false, errorID=HostMemoryLow message=\"fatal=true "
         "errorID=DrvVD_DISKFULL\"",
         true, PauseCause::kRuntimeError, "HostMemoryLow", false, false},
        // Lines that only look alike.
        {"Resuming VM execution, reason 'HostResume'", false, PauseCause::kNone, "", false, false},
        {"Pausing VM execution, reason 'Other'", false, PauseCause::kNone, "", false, false},
        {"Console: VM runtime error: fatal=maybe, errorID=X message=\"\"", false, PauseCause::kNone,
         "", false, false},
        {"Console: VM runtime error: fatal=false, message=\"no id\"", false, PauseCause::kNone, "",
         false, false},
        {"VM: Raising runtime error 'DrvVD_DISKFULL' (fFlags=0x6)", false, PauseCause::kNone, "",
         false, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that an accepted row can't lend its values to a rejected one
        // after it.
        hc::VmPauseReason reason;
        EXPECT_EQ(hc::vbox_pause_reason(c.text, reason), c.found) << c.text;
        EXPECT_EQ(reason.cause, c.cause) << c.text;
        EXPECT_EQ(reason.error_id, c.id) << c.text;
        EXPECT_EQ(reason.fatal, c.fatal) << c.text;
        EXPECT_EQ(reason.disk_full(), c.disk_full) << c.text;
        if (c.found) {
            // The stored words start at the line's own beginning, not at its fields. Twenty
            // characters are enough to tell: "Pausing VM execution" is exactly that long.
            EXPECT_EQ(reason.words.compare(0, 20, c.text, 20), 0) << c.text;
        }
    }
}

TEST(VmPauseReason, KeepsVirtualBoxsWordsWithinBounds) {
    // 72 characters come before the x's, so the line has 5,073 in all; the cut at 300 keeps those
    // 72 and 228 x's.
    std::string text = "Console: VM runtime error: fatal=false, errorID=DrvVD_DISKFULL message=\"" +
                       std::string(5000, 'x') + "\"";
    hc::VmPauseReason reason;
    // Has to hold first: with no match the words would be empty and the bound below would pass
    // without testing the cut.
    ASSERT_TRUE(hc::vbox_pause_reason(text, reason));
    EXPECT_LE(reason.words.size(), 300u);
}

}  // namespace
