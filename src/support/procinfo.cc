// Process-tree totals and descendant control on top of the platform's
// process table (procinfo_linux.cc / procinfo_darwin.cc).
#include "support/procinfo.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "support/clock.h"
#include "support/proc_util.h"
#include "support/procinfo_platform.h"

namespace {

// In place, without copies: it runs for every process of a walk.
bool contains_ignoring_case(const char* haystack, const char* needle) {
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    for (; *haystack; ++haystack) {
        size_t i = 0;
        while (needle[i] && haystack[i] && lower(haystack[i]) == lower(needle[i])) ++i;
        if (!needle[i]) return true;
    }
    return !*needle;
}

// The client's own processes: its name covers every edition of it.
bool is_client_command(const char* command) {
    return contains_ignoring_case(command, "kavri") ||
           contains_ignoring_case(command, "screensaverengine");
}

// Sizes are left to the callers, which combine them differently: some sum them, add_child_totals
// takes the largest.
void add_times(PROCINFO& total, const PROCINFO& p) {
    total.user_time += p.user_time;
    total.kernel_time += p.kernel_time;
}

// Lists a child before its own descendants: if 10 has children 20 and 30, and 20 has 25, the
// result is 20, 25, 30.
void append_descendants(PROC_MAP& pm, PROCINFO& entry, std::vector<int>& pids) {
    for (int child : entry.children) {
        auto it = pm.find(child);
        // scanned guards against cycles, which a table read while processes
        // come and go (pids reused) could contain.
        if (it == pm.end() || it->second.scanned) continue;
        it->second.scanned = true;
        pids.push_back(child);
        append_descendants(pm, it->second, pids);
    }
}

// kill() with a pid of 0 or below signals whole groups, even every process
// of the user: a table entry must never do that.
int signal_process(int pid, int sig) {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return kill(pid, sig);
}

}  // namespace

void procinfo_add(PROC_MAP& pm, PROCINFO& p) {
    p.is_client_process = p.pid == own_pid() || is_client_command(p.command);
    pm.emplace(p.pid, p);
}

int procinfo_setup(PROC_MAP& pm) {
    int retval = read_process_table(pm);
    if (retval) return retval;
    find_children(pm);
    return 0;
}

// Needs the complete table, as parents are looked up by pid. Run it once per snapshot, since a
// second run would append the same children again.
void find_children(PROC_MAP& pm) {
    for (auto& entry : pm) {
        PROCINFO& p = entry.second;
        if (p.ppid == p.pid) continue;  // never its own child
        auto parent = pm.find(p.ppid);
        if (parent != pm.end()) parent->second.children.push_back(p.pid);
    }
}

// Marks a child before going down into it, so a cycle stops at a process already counted.
void add_child_totals(PROCINFO& pi, PROC_MAP& pm, PROCINFO& entry) {
    for (int child_pid : entry.children) {
        auto it = pm.find(child_pid);
        if (it == pm.end()) continue;
        PROCINFO& child = it->second;
        // Counted already; its siblings still need counting.
        if (child.scanned) continue;
        add_times(pi, child);
        child.scanned = true;
        // Memory of a tree is that of its largest member: children share
        // much of their parent's pages, so sums would overstate it.
        pi.virtual_size = std::max(pi.virtual_size, child.virtual_size);
        // With pi at 100 MB, children of 300 MB and 50 MB leave it at 300 MB, not 450 MB.
        pi.resident_size = std::max(pi.resident_size, child.resident_size);
        child.is_client_process = true;
        add_child_totals(pi, pm, child);
    }
}

void procinfo_app(PROCINFO& pi, const std::vector<int>* other_pids, PROC_MAP& pm,
                  const char* graphics_exec) {
    for (auto& entry : pm) {
        PROCINFO& p = entry.second;
        bool listed = p.pid == pi.pid ||
                      (other_pids && std::find(other_pids->begin(), other_pids->end(), p.pid) !=
                                         other_pids->end());
        // A listed process may already have been counted as a descendant of an earlier one; its
        // time must not be added twice.
        if (listed && !p.scanned) {
            add_times(pi, p);
            pi.virtual_size += p.virtual_size;
            pi.resident_size += p.resident_size;
            p.is_client_process = true;
            p.scanned = true;
            add_child_totals(pi, pm, p);
        }
        // Matches the exact name and adds nothing to pi; the mark makes procinfo_non_kavri skip
        // the process.
        if (graphics_exec && strcmp(p.command, graphics_exec) == 0) p.is_client_process = true;
    }
}

double process_tree_cpu_time(int pid) {
    // Called every ten seconds for the VM: reading only its tree keeps the
    // cost independent of how many processes the host runs.
    PROC_MAP pm;
    if (read_process_tree(pid, pm)) return 0;
    find_children(pm);
    // The totals go into a fresh record, not the one in pm, so the root's own time enters once. If
    // pm lacks pid, nothing matches and the result is 0.
    PROCINFO pi;
    pi.pid = pid;
    procinfo_app(pi, nullptr, pm, nullptr);
    return pi.user_time + pi.kernel_time;
}

void procinfo_non_kavri(PROCINFO& pi, PROC_MAP& pm) {
    pi.user_time = 0;
    pi.kernel_time = 0;
    pi.virtual_size = 0;
    pi.resident_size = 0;
    for (const auto& entry : pm) {
        const PROCINFO& p = entry.second;
        // Relies on marks set by procinfo_add and procinfo_app, so total the client's trees first;
        // otherwise their helpers with other names count as foreign.
        if (p.is_client_process || p.is_related) continue;
        if (strstr(p.command, "VBoxSVC") || strstr(p.command, "VBoxXPCOMIPCD")) continue;
        add_times(pi, p);
        pi.virtual_size += p.virtual_size;
        pi.resident_size += p.resident_size;
    }
}

double kavri_related_cpu_time(PROC_MAP& pm, bool vbox_app_running) {
    double sum = 0;
    for (const auto& entry : pm) {
        const PROCINFO& p = entry.second;
        if (p.is_client_process || p.is_related ||
            (vbox_app_running && strstr(p.command, "VBoxSVC"))) {
            // user_time already includes system time, so kernel_time is not added.
            sum += p.user_time;
        }
    }
    return sum;
}

double total_cpu_time() {
    return host_user_cpu_seconds();
}

void get_descendants(int pid, std::vector<int>& pids) {
    pids.clear();
    PROC_MAP pm;
    if (procinfo_setup(pm)) return;
    auto root = pm.find(pid);
    if (root == pm.end()) return;
    // Keeps the root out of its own list if a cycle leads back to it.
    root->second.scanned = true;
    append_descendants(pm, root->second, pids);
}

bool any_process_exists(std::vector<int>& pids) {
    for (int pid : pids) {
        int status;
        // waitpid gives 0 for a child still running, its pid when it has just ended, and -1 for a
        // process that is not our child. Deeper descendants therefore do not count here, and an
        // ended child counts once, as this call reaps it.
        if (pid > 0 && waitpid(pid, &status, WNOHANG) >= 0) return true;
    }
    return false;
}

void kill_all(std::vector<int>& pids) {
    for (int pid : pids) signal_process(pid, SIGTERM);
}

void kill_descendants(int child_pid) {
    std::vector<int> descendants;
    // Listed before the signal is sent: once the child dies, its own children get another parent
    // and cannot be found from here.
    get_descendants(static_cast<int>(getpid()), descendants);
    if (child_pid) {
        signal_process(child_pid, SIGTERM);
        for (int i = 0; i < 10; i++) {
            if (!any_process_exists(descendants)) return;
            hc::clock().sleep(1);
        }
        // The old list still reaches processes that lost their parent during the wait; the new
        // snapshot adds those started since.
        kill_all(descendants);
        get_descendants(static_cast<int>(getpid()), descendants);
    }
    kill_all(descendants);
}

int suspend_or_resume_process(int pid, bool resume) {
    // SIGTSTP, unlike SIGSTOP, can be caught or ignored, so a process may keep running.
    return signal_process(pid, resume ? SIGCONT : SIGTSTP);
}

void suspend_or_resume_descendants(bool resume) {
    std::vector<int> descendants;
    get_descendants(static_cast<int>(getpid()), descendants);
    for (int pid : descendants) suspend_or_resume_process(pid, resume);
}

int process_priority_value(int level) {
    // A higher level means a lower nice value. An unknown level gets 0, the same as level 3;
    // negative values normally need privileges to set.
    switch (level) {
        case 1:
            return 19;
        case 2:
            return 10;
        case 3:
            return 0;
        case 4:
            return -10;
        case 5:
            return -15;
        default:
            return 0;
    }
}
