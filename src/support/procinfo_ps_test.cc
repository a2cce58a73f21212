/*
 * Feeds parse_ps_output a recorded ps listing and short made-up ones, and compares the resulting
 * records with values worked out by hand. The fixture tests then run the tree, client and
 * remainder totals over those records. These functions leave marks in the map, so each test parses
 * the listing afresh instead of sharing one map.
 */
#include "support/procinfo_ps.h"

#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "support/procinfo.h"
#include "testing/test_util.h"

namespace {

// The parser skips to the first newline without looking at the column names, so the closing
// newline is the part it depends on.
const char kHeader[] = "  PID  PPID    RSS      VSZ PAGEIN      TIME COMMAND\n";

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The parser does not
// link children, so find_children must run before a tree is totalled.
PROC_MAP parse_fixture() {
    PROC_MAP pm;
    EXPECT_EQ(0, parse_ps_output(hc_test::read_all(HC_FIXTURE_DIR "/proc/ps_macos.txt"), pm));
    find_children(pm);
    return pm;
}

// The caller's own pid always counts as a client process, so a test
// process that happens to carry one of the listing's pids sees other flags.
class PsListing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (parse_fixture().count(static_cast<int>(getpid()))) {
            GTEST_SKIP() << "test pid appears in the listing";
        }
    }
};

TEST_F(PsListing, ReadsEveryFieldOfTheListing) {
    PROC_MAP pm = parse_fixture();
    // Counts distinct pids: the second line for 412 adds no record.
    ASSERT_EQ(12u, pm.size());
    struct Row {
        int pid, ppid;
        double rss_kib, vsz_kib;
        unsigned long page_ins;
        double cpu;
        const char* command;
        bool client;
    };
    // CPU is minutes * 60 + seconds, so 754.56 stands for 12:34.56. The blanks ending the last
    // command must survive, as the parser skips only those before it.
    const Row rows[] = {
        {1, 0, 13456, 4296840, 2911, 754.56, "launchd", false},
        {412, 1, 40960, 4521000, 230, 62.5, "KAVRI Manager", true},  // first 412 kept
        {530, 520, 819200, 9000000, 420, 3660, "VBoxHeadless", false},
        {700, 1, 2048, 4100000, 1, 0.75, "ScreenSaverEngine", true},
        {810, 1, 1024, 4100000, 0, 6000, "Renderer (GPU) helper  ", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pid);
        ASSERT_EQ(1u, pm.count(r.pid));
        const PROCINFO& p = pm[r.pid];
        EXPECT_EQ(r.ppid, p.ppid);
        EXPECT_DOUBLE_EQ(r.rss_kib * 1024, p.resident_size);
        EXPECT_DOUBLE_EQ(r.vsz_kib * 1024, p.virtual_size);
        EXPECT_EQ(r.page_ins, p.page_ins);
        EXPECT_DOUBLE_EQ(r.cpu, p.user_time);
        EXPECT_EQ(0, p.kernel_time);
        EXPECT_STREQ(r.command, p.command);
        EXPECT_EQ(r.client, p.is_client_process);
        EXPECT_FALSE(p.scanned);
    }
    // Direct children only: 531 belongs to 530.
    EXPECT_EQ((std::vector<int>{450, 530, 540}), pm[520].children);
}

TEST(ParsePsOutput, StopsAtTheFirstIncompleteLine) {
    struct Case {
        std::string text;
        int result;
        std::vector<int> pids;
    };
    const std::string h = kHeader;
    // A line cut short cannot borrow fields from the next, since its reader ends at the newline;
    // the good line for 7 after it is dropped too. The size 99999999999 exceeds an int but is
    // within the reader's limit, which is the long long maximum / 1024. A last line without a
    // newline still counts.
    const Case cases[] = {
        {"", -139, {}},
        {"  PID  PPID    RSS      VSZ PAGEIN      TIME COMMAND", -139, {}},
        {kHeader, 0, {}},
        {h + "   5   1 10 20 0 0:01.00 a\n   6   1 10 20 0\n   7   1 10 20 0 0:01.00 c\n", 0, {5}},
        {h + "   5   1 10 20 0 0:01.00 a\n   6   1 10 20 0 0-01.00 b\n", 0, {5}},
        {h + "   5   1 10 20 0 0:01.00 a\n\n   7   1 10 20 0 0:01.00 c\n", 0, {5}},
        {h + "   5   1 10 20 0 0:01.00 a\n   6   1 99999999999 20 0 0:01.00 b\n", 0, {5, 6}},
        {h + "   5   1 10 20 0 0:01.00 a\n   6   1 10 20 0 0:01.00 b", 0, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PROC_MAP pm;
        EXPECT_EQ(c.result, parse_ps_output(c.text, pm));
        std::vector<int> pids;
        for (const auto& e : pm) pids.push_back(e.first);
        EXPECT_EQ(c.pids, pids);
    }
}

// The copy is cut to the command buffer less its terminator, 255 characters here, but the parser
// moves on from the line's real end, so the rest of the name is not taken for a new line.
TEST(ParsePsOutput, CutsLongCommandsAndKeepsTheNextLine) {
    std::string long_name(400, 'x');
    PROC_MAP pm;
    ASSERT_EQ(0, parse_ps_output(std::string(kHeader) + "  5  1 1 1 0 0:00.00 " + long_name +
                                     "\n  6  1 1 1 0 0:00.00 next\n",
                                 pm));
    ASSERT_EQ(2u, pm.size());
    EXPECT_EQ(std::string(255, 'x'), pm[5].command);
    EXPECT_STREQ("next", pm[6].command);
}

TEST(ParsePsOutput, ReadsADecimalPointUnderACommaLocale) {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        if (setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    if (!comma) GTEST_SKIP() << "no decimal-comma locale installed";
    PROC_MAP pm;
    int result = parse_ps_output(std::string(kHeader) + "  5  1 1 1 0 1:02.50 a\n", pm);
    // Queried before the old locale is put back, to show that parsing left the comma locale in
    // force.
    std::string after = setlocale(LC_NUMERIC, nullptr);
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(0, result);
    // 1 * 60 + 2 + 50 / 100; a reader following the locale would stop at the point and give 62.
    EXPECT_DOUBLE_EQ(62.5, pm[5].user_time);
    EXPECT_EQ(comma, after);
}

// Trees totalled over the fixture: 520 has children 450, 530 (with 531) and
// 540; 450 has the lower pid although it is 520's child.
TEST_F(PsListing, SumsCpuAndTakesTheLargestMemoryOfTheTree) {
    PROC_MAP pm = parse_fixture();
    PROCINFO pi;
    pi.pid = 520;
    procinfo_app(pi, nullptr, pm, nullptr);
    // Time is summed over the five processes, 3675.75 s, while both sizes are those of 530 alone.
    EXPECT_DOUBLE_EQ(3.25 + 2 + 3660 + 0.5 + 10, pi.user_time + pi.kernel_time);
    EXPECT_DOUBLE_EQ(819200.0 * 1024, pi.resident_size);
    EXPECT_DOUBLE_EQ(9000000.0 * 1024, pi.virtual_size);
    for (int pid : {450, 520, 530, 531, 540}) {
        EXPECT_TRUE(pm[pid].scanned) << pid;
        EXPECT_TRUE(pm[pid].is_client_process) << pid;
    }
    EXPECT_FALSE(pm[600].scanned);
}

TEST_F(PsListing, CountsEachProcessOnceWhenListedTreesOverlap) {
    struct Case {
        int pid;
        std::vector<int> others;
        double cpu;
    };
    const Case cases[] = {
        // 450 is counted on its own before its parent is reached; the
        // parent's other children still count.
        {520, {450}, 3.25 + 2 + 3660 + 0.5 + 10},
        // 530 lies inside 520's tree, which is reached first.
        {520, {530, 531}, 3.25 + 2 + 3660 + 0.5 + 10},
        {530, {600}, 3660 + 0.5 + 310},
        {999, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        // A fresh map for each case, since procinfo_app leaves its scanned marks behind.
        PROC_MAP pm = parse_fixture();
        PROCINFO pi;
        pi.pid = c.pid;
        procinfo_app(pi, &c.others, pm, nullptr);
        EXPECT_DOUBLE_EQ(c.cpu, pi.user_time + pi.kernel_time);
    }
}

TEST_F(PsListing, MarksTheGraphicsProgramAsClient) {
    PROC_MAP pm = parse_fixture();
    PROCINFO pi;
    // No process has this pid, so no tree is walked and the flag on 88 can only come from the
    // program name.
    pi.pid = 999;
    procinfo_app(pi, nullptr, pm, "syslogd");
    EXPECT_TRUE(pm[88].is_client_process);
    EXPECT_FALSE(pm[88].scanned);
    EXPECT_EQ(0, pi.user_time);
}

TEST_F(PsListing, SplitClientAndOtherProcesses) {
    PROC_MAP pm = parse_fixture();
    pm[88].is_related = true;
    // Clients: 412 (its name), 700 (screen saver); related: 88.
    EXPECT_DOUBLE_EQ(62.5 + 0.75 + 0.91, kavri_related_cpu_time(pm, false));
    // Passing true adds the 310 s of the hypervisor services.
    EXPECT_DOUBLE_EQ(62.5 + 0.75 + 0.91 + 310, kavri_related_cpu_time(pm, true));

    // Filled with large values beforehand: the totals below hold only if the call replaces them
    // instead of adding to them.
    PROCINFO pi;
    pi.user_time = 1e9;
    pi.resident_size = 1e9;
    procinfo_non_kavri(pi, pm);
    // Everything else but the hypervisor services 600 and 601.
    EXPECT_DOUBLE_EQ(754.56 + 2 + 3.25 + 3660 + 0.5 + 10 + 6000, pi.user_time + pi.kernel_time);
    // Memory is summed here, unlike in a tree total, which takes the largest.
    EXPECT_DOUBLE_EQ((13456.0 + 3072 + 20480 + 819200 + 4096 + 2048 + 1024) * 1024,
                     pi.resident_size);
}

}  // namespace
