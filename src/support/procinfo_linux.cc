// The process table from /proc, with the fields and units of the macOS ps
// listing (sizes in whole KiB, CPU time user + system), so both platforms
// total trees alike.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/procinfo_platform.h"
#include "support/procinfo_walk.h"

namespace {

long clock_ticks() {
    static const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? ticks : 100;
}

// Small /proc files report size 0, so they are read to their end. The kernel
// hands them out whole (stat) or in records of a few bytes (children), as
// much as the buffer takes: a read that left more than 512 bytes of room met
// the end, and the call that would return 0 is saved (the walk reads a few
// such files every ten seconds).
bool read_proc_file(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (n < static_cast<ssize_t>(sizeof(buf)) - 512) break;
    }
    close(fd);
    return true;
}

// "pid (comm) state ppid ... majflt ... utime stime ... vsize rss ...".
// The command name may itself hold blanks and parentheses, so it ends at the
// last ')'.
// `threads` gets the number of its threads (0 when unknown).
bool parse_stat(const std::string& text, PROCINFO& p, long& threads) {
    size_t open_paren = text.find('(');
    size_t close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren) {
        return false;
    }
    p.clear();
    p.pid = atoi(text.c_str());
    std::string comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    p.command[comm.copy(p.command, sizeof(p.command) - 1)] = '\0';

    // Fields after the command, counted from the state letter as 0.
    const char* s = text.c_str() + close_paren + 1;
    threads = 0;
    unsigned long long field[22] = {};
    while (*s == ' ') ++s;
    if (!*s) return false;
    ++s;  // state letter
    for (int i = 1; i < 22; i++) {
        char* end;
        field[i] = strtoull(s, &end, 10);
        if (end == s) return false;
        s = end;
    }
    long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    p.ppid = static_cast<int>(field[1]);
    p.page_ins = static_cast<unsigned long>(field[9]);
    p.user_time = static_cast<double>(field[11] + field[12]) / clock_ticks();
    p.kernel_time = 0;
    p.virtual_size = static_cast<double>(field[20] / 1024) * 1024;
    p.resident_size = static_cast<double>(field[21]) * page_kib * 1024;
    threads = static_cast<long>(field[17]);
    return p.pid > 0;
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++) {
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

// Numbered entries of a /proc folder: processes, or a process's threads.
PROCESS_SOURCE::Result numbered_entries(const std::string& dir, std::vector<int>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        bool gone = errno == ENOENT || errno == ESRCH;
        return gone ? PROCESS_SOURCE::kGone : PROCESS_SOURCE::kFailed;
    }
    while (struct dirent* e = readdir(d)) {
        if (all_digits(e->d_name)) out.push_back(atoi(e->d_name));
    }
    closedir(d);
    return PROCESS_SOURCE::kRead;
}

// /proc/PID/task/TID/children exists only on kernels built with it.
bool has_children_files() {
    static const bool has = access("/proc/thread-self/children", R_OK) == 0;
    return has;
}

class ProcFiles : public PROCESS_SOURCE {
  public:
    Result all_pids(std::vector<int>& pids) override { return numbered_entries("/proc", pids); }

    // The children of every thread: a hypervisor starts its helpers from any
    // of them. A process read just before with one thread has no other to
    // list.
    Result child_pids(int pid, std::vector<int>& pids) override {
        std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::vector<int> threads;
        if (threads_of(pid) == 1) {
            threads.push_back(pid);
        } else {
            Result r = numbered_entries(tasks, threads);
            if (r != kRead) return r;
        }
        for (int tid : threads) {
            std::string text;
            if (!read_proc_file(tasks + "/" + std::to_string(tid) + "/children", text)) continue;
            const char* s = text.c_str();
            for (;;) {
                char* end;
                long child = strtol(s, &end, 10);
                if (end == s) break;
                if (child > 0) pids.push_back(static_cast<int>(child));
                s = end;
            }
        }
        return kRead;
    }

    Result read(int pid, PROCINFO& p) override {
        std::string text;
        if (!read_proc_file("/proc/" + std::to_string(pid) + "/stat", text)) {
            return errno == ENOENT || errno == ESRCH ? kGone : kFailed;
        }
        // A process ending while it is read may leave a cut record.
        long threads = 0;
        if (!parse_stat(text, p, threads)) return kGone;
        threads_.emplace_back(pid, threads);
        return kRead;
    }

  private:
    // The number of threads of each process read (a walk reads a handful).
    long threads_of(int pid) const {
        for (auto t = threads_.rbegin(); t != threads_.rend(); ++t) {
            if (t->first == pid) return t->second;
        }
        return 0;
    }
    std::vector<std::pair<int, long>> threads_;
};

}  // namespace

int read_process_table(PROC_MAP& pm) {
    ProcFiles source;
    return read_table_from(source, pm);
}

// Walking the tree costs what the tree holds, not what the host runs.
int read_process_tree(int pid, PROC_MAP& pm) {
    if (!has_children_files()) return read_process_table(pm);
    ProcFiles source;
    return read_tree_from(source, pid, pm);
}

double host_user_cpu_seconds() {
    std::string text;
    if (!read_proc_file("/proc/stat", text)) return 0;
    unsigned long long ticks = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        // Per-processor lines "cpuN user nice system ..."; the "cpu" line
        // is their sum and is left out.
        const char* line = text.c_str() + pos;
        if (strncmp(line, "cpu", 3) == 0 && isdigit(static_cast<unsigned char>(line[3]))) {
            char* s;
            strtoul(line + 3, &s, 10);
            unsigned long long user = strtoull(s, &s, 10);
            unsigned long long nice = strtoull(s, &s, 10);
            ticks += user + nice;
        }
        pos = eol + 1;
    }
    return static_cast<double>(ticks) / clock_ticks();
}
