#include "support/procinfo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/cloexec.h"
#include "support/procinfo_platform.h"
#include "testing/test_util.h"

namespace {

const int kNoSuchPid = 0x7fffffff;

double own_cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

void burn_cpu(double seconds) {
    volatile double x = 0;
    while (own_cpu_seconds() < seconds) {
        for (int i = 0; i < 100000; i++) x = x + i;
    }
}

void hold_memory(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    if (p != MAP_FAILED) memset(p, 1, bytes);
}

// Processes forked for a test. Each runs its body, reports its pid on the
// ready pipe and then waits to be signalled; every one holds the write end of
// the life pipe, which therefore reads end-of-file once all have ended.
class ForkedProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, hc::cloexec_pipe(ready_));
        ASSERT_EQ(0, hc::cloexec_pipe(life_));
    }

    void TearDown() override {
        for (pid_t g : groups_) kill(-g, SIGKILL);
        for (pid_t g : groups_) waitpid(g, nullptr, 0);
        for (int fd : {ready_[0], ready_[1], life_[0], life_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    // A child of the test in a process group of its own, so that stop
    // signals are not dropped and clean-up reaches its children too.
    pid_t start(const std::function<void()>& body) {
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            run(body);
        }
        setpgid(pid, pid);
        groups_.push_back(pid);
        return pid;
    }

    // Called inside a child: forks a grandchild of the test.
    pid_t start_inner(const std::function<void()>& body) {
        pid_t pid = fork();
        if (pid == 0) run(body);
        return pid;
    }

    // The pids the next `n` processes report once their bodies have run.
    std::vector<pid_t> wait_ready(int n) {
        std::vector<pid_t> pids;
        while (static_cast<int>(pids.size()) < n) {
            struct pollfd pfd = {ready_[0], POLLIN, 0};
            if (poll(&pfd, 1, 30000) != 1) break;
            pid_t pid;
            if (read(ready_[0], &pid, sizeof(pid)) != sizeof(pid)) break;
            pids.push_back(pid);
        }
        return pids;
    }

    bool all_ended() {
        close(life_[1]);
        life_[1] = -1;
        struct pollfd pfd = {life_[0], POLLIN, 0};
        char c;
        return poll(&pfd, 1, 30000) == 1 && read(life_[0], &c, 1) == 0;
    }

  private:
    [[noreturn]] void run(const std::function<void()>& body) {
        body();
        pid_t self = getpid();
        if (write(ready_[1], &self, sizeof(self)) != sizeof(self)) _exit(1);
        for (;;) pause();
    }

    int ready_[2] = {-1, -1};
    int life_[2] = {-1, -1};
    std::vector<pid_t> groups_;
};

// The raw status of a change `flags` asks for, or -1 after 30 s.
int wait_for(pid_t pid, int flags) {
    for (int i = 0; i < 3000; i++) {
        int status;
        pid_t r = waitpid(pid, &status, flags | WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -1;
        usleep(10000);
    }
    return -1;
}

bool ended_by_sigterm(pid_t pid) {
    int status = wait_for(pid, 0);
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

TEST_F(ForkedProcesses, TreeCpuTimeSumsTheTreeAndMemoryIsItsLargest) {
    const size_t big = 64 << 20;
    pid_t parent = start([&] {
        start_inner([&] {
            burn_cpu(0.2);
            hold_memory(big);
        });
        start_inner([] { burn_cpu(0.2); });
        burn_cpu(0.2);
    });
    ASSERT_EQ(3u, wait_ready(3).size());

    PROC_MAP pm;
    ASSERT_EQ(0, procinfo_setup(pm));
    ASSERT_EQ(1u, pm.count(parent));
    EXPECT_TRUE(pm[getpid()].is_client_process);
    EXPECT_EQ(getpid(), pm[parent].ppid);
    std::vector<int> tree = pm[parent].children;
    ASSERT_EQ(2u, tree.size());
    tree.push_back(parent);

    double cpu_sum = 0, rss_sum = 0, rss_max = 0;
    for (int pid : tree) {
        cpu_sum += pm[pid].user_time + pm[pid].kernel_time;
        rss_sum += pm[pid].resident_size;
        rss_max = std::max(rss_max, pm[pid].resident_size);
    }
    // Each burnt 0.2 s; the bounds also catch ticks or KiB taken for
    // seconds or bytes.
    EXPECT_GE(cpu_sum, 0.5);
    EXPECT_LT(cpu_sum, 3);
    EXPECT_GE(rss_max, static_cast<double>(big));
    EXPECT_LT(rss_max, 8.0 * (1 << 30));

    PROCINFO pi;
    pi.pid = parent;
    procinfo_app(pi, nullptr, pm, nullptr);
    EXPECT_DOUBLE_EQ(cpu_sum, pi.user_time + pi.kernel_time);
    EXPECT_EQ(rss_max, pi.resident_size);
    EXPECT_LT(pi.resident_size, rss_sum);

    // The processes only wait now, so a fresh snapshot cannot read less.
    EXPECT_GE(process_tree_cpu_time(parent), cpu_sum - 1e-9);
}

// A hypervisor starts its helpers from any of its threads; their time
// belongs to the tree all the same.
TEST_F(ForkedProcesses, TreeCpuTimeCountsChildrenOfEveryThread) {
    pid_t parent = start([&] {
        std::thread helper([&] { start_inner([] { burn_cpu(0.3); }); });
        helper.join();
    });
    ASSERT_EQ(2u, wait_ready(2).size());
    EXPECT_GE(process_tree_cpu_time(parent), 0.3 - 0.02);
}

// The same while the thread that started the helper still runs: its
// children are listed under it, not under the main thread.
TEST_F(ForkedProcesses, TreeCpuTimeCountsChildrenOfAThreadStillRunning) {
    pid_t parent = start([&] {
        std::thread helper([&] {
            start_inner([] { burn_cpu(0.3); });
            for (;;) pause();
        });
        helper.detach();
    });
    ASSERT_EQ(2u, wait_ready(2).size());
    EXPECT_GE(process_tree_cpu_time(parent), 0.3 - 0.02);
}

// The pids of a tree walk from `pid`.
std::set<int> tree_pids(int pid) {
    PROC_MAP pm;
    EXPECT_EQ(0, read_process_tree(pid, pm));
    std::set<int> pids;
    for (const auto& entry : pm) pids.insert(entry.first);
    return pids;
}

// CPU seconds of `pid`'s tree from the whole table, read file by file.
double table_tree_cpu_time(int pid) {
    PROC_MAP pm;
    EXPECT_EQ(0, procinfo_setup(pm));
    PROCINFO pi;
    pi.pid = pid;
    procinfo_app(pi, nullptr, pm, nullptr);
    return pi.user_time + pi.kernel_time;
}

// The caller's open descriptors; those that read /proc files fail the test
// unless they are close-on-exec.
int open_descriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        if (fd == dirfd(d)) continue;
        count++;
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
            strncmp(target, "/proc/", 6) == 0) {
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
        }
    }
    closedir(d);
    return count;
}

// Gives the next forked process `pid` when the kernel lets the test choose
// (root only); false otherwise.
bool next_pid_is(pid_t pid) {
    FILE* f = fopen("/proc/sys/kernel/ns_last_pid", "we");
    if (!f) return false;
    bool ok = fprintf(f, "%d", static_cast<int>(pid) - 1) > 0;
    return fclose(f) == 0 && ok;
}

// Walks repeat every ten seconds for the life of a VM: a second walk reads
// the same tree as the first, and as the whole table does, and sees time
// spent since.
TEST_F(ForkedProcesses, TreeWalkReadsTheSameTreeTwiceAndFreshTimes) {
    pid_t parent = start([&] {
        start_inner([] { burn_cpu(0.1); });
        burn_cpu(0.1);
    });
    ASSERT_EQ(2u, wait_ready(2).size());
    process_tree_cpu_time(kNoSuchPid);  // nothing kept from other tests

    double cold = process_tree_cpu_time(parent);
    std::set<int> cold_pids = tree_pids(parent);
    double warm = process_tree_cpu_time(parent);
    EXPECT_EQ(2u, cold_pids.size());
    EXPECT_EQ(cold_pids, tree_pids(parent));
    EXPECT_GE(cold, 0.2 - 0.02);
    EXPECT_DOUBLE_EQ(table_tree_cpu_time(parent), cold);
    EXPECT_DOUBLE_EQ(cold, warm);

    // The test's own tree: its time grows between walks.
    double before = process_tree_cpu_time(getpid());
    double own = own_cpu_seconds();
    burn_cpu(own + 0.2);
    EXPECT_GE(process_tree_cpu_time(getpid()), before + 0.2 - 0.02);
}

// A child that ended is gone from the next walk, though the last walk kept
// its files open; a new child that is given its pid is counted.
TEST_F(ForkedProcesses, TreeWalkTrustsNoFileOfAProcessThatEnded) {
    process_tree_cpu_time(kNoSuchPid);
    auto start_walked = [&](double cpu) {
        pid_t pid = start([cpu] { burn_cpu(cpu); });
        EXPECT_EQ(1u, wait_ready(1).size());
        for (int walk = 0; walk < 2; walk++) EXPECT_EQ(1u, tree_pids(getpid()).count(pid));
        return pid;
    };
    auto end = [](pid_t pid) {
        kill(pid, SIGKILL);
        EXPECT_EQ(pid, waitpid(pid, nullptr, 0));
    };

    pid_t ended = start_walked(0);
    end(ended);
    EXPECT_EQ(0u, tree_pids(getpid()).count(ended));

    for (int attempt = 0; attempt < 20; attempt++) {
        pid_t old = start_walked(0);
        end(old);
        if (!next_pid_is(old)) GTEST_SKIP() << "only root can have a pid given again";
        pid_t reused = start([] { burn_cpu(0.1); });
        ASSERT_EQ(1u, wait_ready(1).size());
        if (reused != old) {  // another process of the host took it first
            end(reused);
            continue;
        }
        PROC_MAP pm;
        ASSERT_EQ(0, read_process_tree(getpid(), pm));
        ASSERT_EQ(1u, pm.count(reused));
        EXPECT_GE(pm[reused].user_time + pm[reused].kernel_time, 0.1 - 0.02);
        return;
    }
    GTEST_SKIP() << "the pid went to other processes every time";
}

// More processes than the walk keeps files for: the rest are read by path,
// totals as the whole table's; nothing stays open once the tree has ended.
TEST_F(ForkedProcesses, TreeWalkOfALargeTreeTotalsRightAndLeavesNothingOpen) {
    const int helpers = 40;
    process_tree_cpu_time(kNoSuchPid);
    int open_before = open_descriptors();
    pid_t parent = start([&] {
        for (int i = 0; i < helpers; i++) start_inner([] { burn_cpu(0.01); });
        burn_cpu(0.05);
    });
    ASSERT_EQ(static_cast<size_t>(helpers + 1), wait_ready(helpers + 1).size());

    double reference = table_tree_cpu_time(parent);
    EXPECT_GE(reference, 0.05 - 0.02);
    for (int walk = 0; walk < 3; walk++) {
        EXPECT_DOUBLE_EQ(reference, process_tree_cpu_time(parent)) << walk;
        EXPECT_EQ(static_cast<size_t>(helpers + 1), tree_pids(parent).size()) << walk;
        int open_now = open_descriptors();
        EXPECT_GT(open_now, open_before) << walk;
        EXPECT_LE(open_now, open_before + 2 * 32) << walk;
    }

    kill(-parent, SIGKILL);
    ASSERT_TRUE(all_ended());
    waitpid(parent, nullptr, 0);
    EXPECT_EQ(0, process_tree_cpu_time(parent));
    EXPECT_EQ(open_before - 1, open_descriptors());  // all_ended closed one pipe end
}

TEST(ProcessTreeCpuTime, IsZeroForAPidThatDoesNotExist) {
    EXPECT_EQ(0, process_tree_cpu_time(kNoSuchPid));
}

TEST_F(ForkedProcesses, DescendantsAreListedDepthFirst) {
    pid_t a = start([&] { start_inner([] {}); });
    pid_t b = start([] {});
    std::vector<pid_t> ready = wait_ready(3);
    ASSERT_EQ(3u, ready.size());
    pid_t grandchild = 0;
    for (pid_t p : ready) {
        if (p != a && p != b) grandchild = p;
    }

    std::vector<int> list;
    get_descendants(getpid(), list);
    auto at = [&](int pid) { return std::find(list.begin(), list.end(), pid) - list.begin(); };
    ASSERT_LT(at(a), static_cast<long>(list.size()));
    ASSERT_LT(at(b), static_cast<long>(list.size()));
    EXPECT_EQ(at(a) + 1, at(grandchild));

    get_descendants(a, list);
    EXPECT_EQ(std::vector<int>{grandchild}, list);
    get_descendants(kNoSuchPid, list);
    EXPECT_TRUE(list.empty());
}

TEST_F(ForkedProcesses, SuspendsAndResumesDescendants) {
    pid_t a = start([] {});
    pid_t b = start([] {});
    ASSERT_EQ(2u, wait_ready(2).size());

    suspend_or_resume_descendants(false);
    for (pid_t pid : {a, b}) {
        int status = wait_for(pid, WUNTRACED);
        ASSERT_NE(-1, status) << pid;
        EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << pid;
    }
    suspend_or_resume_descendants(true);
    for (pid_t pid : {a, b}) {
        int status = wait_for(pid, WCONTINUED);
        ASSERT_NE(-1, status) << pid;
        EXPECT_TRUE(WIFCONTINUED(status)) << pid;
    }

    EXPECT_EQ(0, suspend_or_resume_process(a, true));
    EXPECT_EQ(-1, suspend_or_resume_process(kNoSuchPid, true));
    // Pid 0 would mean the caller's whole process group.
    EXPECT_EQ(-1, suspend_or_resume_process(0, true));
}

TEST_F(ForkedProcesses, KillDescendantsEndsTheWholeTree) {
    pid_t a = start([&] { start_inner([] {}); });
    pid_t b = start([] {});
    ASSERT_EQ(3u, wait_ready(3).size());

    kill_descendants();
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(ended_by_sigterm(a));
    EXPECT_TRUE(ended_by_sigterm(b));
}

TEST_F(ForkedProcesses, KillDescendantsGivesTheChildTenSecondsThenEndsTheRest) {
    hc_test::FakeClock clock;
    hc_test::ScopedClock use(&clock);
    pid_t a = start([] {});
    pid_t b = start([] {});
    ASSERT_EQ(2u, wait_ready(2).size());

    // b outlives a, so the wait runs its full course before b is signalled.
    kill_descendants(a);
    EXPECT_EQ(std::vector<double>(10, 1.0), clock.sleeps);
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(ended_by_sigterm(b));
}

TEST(ProcessPriorityValue, MapsLevelsToNiceValues) {
    const int table[][2] = {{-1, 0}, {0, 0}, {1, 19}, {2, 10}, {3, 0}, {4, -10}, {5, -15}, {6, 0}};
    for (const auto& row : table) EXPECT_EQ(row[1], process_priority_value(row[0])) << row[0];
}

TEST(TotalCpuTime, ReadsTheHostsCounters) {
    EXPECT_GT(total_cpu_time(), 0);
}

}  // namespace
