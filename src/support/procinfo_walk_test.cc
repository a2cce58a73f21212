#include "support/procinfo_walk.h"

#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "support/error_numbers.h"
#include "support/procinfo.h"

namespace {

// A process table in memory. What a listing names and what a read finds are
// kept apart, as the kernel's answers are, so that a test can make them
// disagree; `after_listing` runs once a process's children were listed, to
// change the table in the middle of a walk.
class FakeProcesses : public PROCESS_SOURCE {
  public:
    void add(int pid, int ppid, double cpu, double rss, const char* command = "proc") {
        PROCINFO p;
        p.pid = pid;
        p.ppid = ppid;
        p.user_time = cpu;
        p.resident_size = rss;
        strncpy(p.command, command, sizeof p.command - 1);
        procs[pid] = p;
        children[ppid].push_back(pid);
    }
    void end(int pid) {
        procs.erase(pid);
        for (auto& entry : children) {
            std::vector<int>& list = entry.second;
            for (size_t i = 0; i < list.size(); i++) {
                if (list[i] == pid) list.erase(list.begin() + static_cast<long>(i--));
            }
        }
    }

    Result all_pids(std::vector<int>& pids) override {
        if (listing_fails) return kFailed;
        for (const auto& entry : procs) pids.push_back(entry.first);
        return kRead;
    }
    Result child_pids(int pid, std::vector<int>& pids) override {
        if (listing_fails) return kFailed;
        listings++;
        pids.insert(pids.end(), children[pid].begin(), children[pid].end());
        if (after_listing) after_listing(pid);
        return kRead;
    }
    Result read(int pid, PROCINFO& p) override {
        if (failing.count(pid)) return kFailed;
        auto it = procs.find(pid);
        if (it == procs.end()) return kGone;
        p = it->second;
        return kRead;
    }

    std::map<int, PROCINFO> procs;
    std::map<int, std::vector<int>> children;
    std::set<int> failing;
    bool listing_fails = false;
    int listings = 0;
    std::function<void(int)> after_listing;
};

// The VM's process 100 with two helpers, one of which has its own child;
// beside them processes that are not the VM's.
void vm_tree(FakeProcesses& table) {
    table.add(1, 0, 50, 10e6, "launchd");
    table.add(100, 1, 10, 800e6, "VBoxHeadless");
    table.add(101, 100, 2, 20e6, "helper");
    table.add(102, 100, 3, 30e6, "helper");
    table.add(103, 101, 4, 900e6, "grandchild");
    table.add(200, 1, 7, 5e6, "stranger");
}

std::set<int> pids_of(const PROC_MAP& pm) {
    std::set<int> out;
    for (const auto& entry : pm) out.insert(entry.first);
    return out;
}

// CPU seconds and largest resident size of the tree, as the VM's CPU time
// is totalled.
std::pair<double, double> totals(PROC_MAP& pm, int pid) {
    find_children(pm);
    PROCINFO pi;
    pi.pid = pid;
    procinfo_app(pi, nullptr, pm, nullptr);
    return {pi.user_time + pi.kernel_time, pi.resident_size};
}

TEST(ProcessTreeWalk, ReadsTheTreeAndNothingElse) {
    FakeProcesses table;
    vm_tree(table);
    PROC_MAP pm;
    ASSERT_EQ(0, read_tree_from(table, 100, pm));
    EXPECT_EQ((std::set<int>{100, 101, 102, 103}), pids_of(pm));
    EXPECT_EQ(4, table.listings);
    EXPECT_EQ(std::make_pair(19.0, 900e6), totals(pm, 100));
    EXPECT_STREQ("VBoxHeadless", pm[100].command);
}

TEST(ProcessTreeWalk, FollowsATreeThatChangesBetweenReads) {
    FakeProcesses table;
    vm_tree(table);
    PROC_MAP first;
    ASSERT_EQ(0, read_tree_from(table, 100, first));

    // A helper ends (its child goes to launchd) and a new one starts.
    table.end(101);
    table.end(103);
    table.add(103, 1, 4, 900e6, "grandchild");
    table.add(104, 100, 1, 40e6, "helper");
    PROC_MAP second;
    ASSERT_EQ(0, read_tree_from(table, 100, second));
    EXPECT_EQ((std::set<int>{100, 102, 104}), pids_of(second));
    EXPECT_EQ(std::make_pair(14.0, 800e6), totals(second, 100));
}

TEST(ProcessTreeWalk, LeavesOutAPidReusedByAStranger) {
    FakeProcesses table;
    vm_tree(table);
    // Helper 101 ends right after it was listed; a process of someone else
    // gets its pid, and has a child of its own.
    table.after_listing = [&](int pid) {
        if (pid != 100) return;
        table.end(101);
        table.end(103);
        table.add(101, 200, 500, 2e9, "stranger's");
        table.add(300, 101, 500, 2e9, "stranger's child");
    };
    PROC_MAP pm;
    ASSERT_EQ(0, read_tree_from(table, 100, pm));
    EXPECT_EQ((std::set<int>{100, 102}), pids_of(pm));
    EXPECT_EQ(std::make_pair(13.0, 800e6), totals(pm, 100));
}

TEST(ProcessTreeWalk, SkipsAProcessThatVanishesMidWalk) {
    FakeProcesses table;
    vm_tree(table);
    table.after_listing = [&](int pid) {
        if (pid == 100) table.end(102);
    };
    PROC_MAP pm;
    ASSERT_EQ(0, read_tree_from(table, 100, pm));
    EXPECT_EQ((std::set<int>{100, 101, 103}), pids_of(pm));
}

TEST(ProcessTreeWalk, EndsOnATableThatClaimsACycle) {
    FakeProcesses table;
    table.add(100, 101, 1, 1e6);
    table.add(101, 100, 1, 1e6);
    PROC_MAP pm;
    ASSERT_EQ(0, read_tree_from(table, 100, pm));
    EXPECT_EQ((std::set<int>{100, 101}), pids_of(pm));
}

TEST(ProcessTreeWalk, ARootThatIsNotRunningGivesNothing) {
    FakeProcesses table;
    vm_tree(table);
    for (int pid : {999, 0, -1}) {
        PROC_MAP pm;
        EXPECT_EQ(0, read_tree_from(table, pid, pm)) << pid;
        EXPECT_TRUE(pm.empty()) << pid;
    }
}

// A source that cannot answer fails the walk, which then adds nothing: the
// caller reads the table another way.
TEST(ProcessTreeWalk, ASourceThatFailsFailsTheWalkAndAddsNothing) {
    struct Case {
        const char* name;
        int failing_pid;
        bool listing_fails;
    };
    for (const Case& c : {Case{"root unreadable", 100, false}, Case{"child unreadable", 103, false},
                          Case{"listing fails", 0, true}}) {
        FakeProcesses table;
        vm_tree(table);
        table.failing.insert(c.failing_pid);
        table.listing_fails = c.listing_fails;
        PROC_MAP pm;
        EXPECT_EQ(ERR_FOPEN, read_tree_from(table, 100, pm)) << c.name;
        EXPECT_TRUE(pm.empty()) << c.name;
    }
}

TEST(ProcessTableWalk, ReadsWhatCanBeReadAndFailsOnlyWithoutAListing) {
    FakeProcesses table;
    vm_tree(table);
    table.failing.insert(1);  // not ours to read
    PROC_MAP pm;
    ASSERT_EQ(0, read_table_from(table, pm));
    EXPECT_EQ((std::set<int>{100, 101, 102, 103, 200}), pids_of(pm));

    table.listing_fails = true;
    PROC_MAP none;
    EXPECT_EQ(ERR_FOPEN, read_table_from(table, none));
    EXPECT_TRUE(none.empty());
}

TEST(TimeUnitsToSeconds, ConvertsWithTheClocksUnit) {
    struct Case {
        uint64_t units;
        uint32_t numer, denom;
        double seconds;
    };
    const Case cases[] = {
        {1500000000, 1, 1, 1.5},                   // Intel: nanoseconds
        {24000000, 125, 3, 1.0},                   // Apple silicon: 24 MHz ticks
        {864000ull * 24000000, 125, 3, 864000.0},  // ten days
        {24000000, 1000000000, 24000000, 1.0},
        {0, 125, 3, 0},
        {1000, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.seconds, time_units_to_seconds(c.units, c.numer, c.denom))
            << c.units << " × " << c.numer << "/" << c.denom;
    }
}

}  // namespace
