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
// such files every ten seconds). The reads are positioned, so a descriptor
// kept open is read afresh from its start: procfs regenerates the text on a
// read from offset 0.
bool read_proc_fd(int fd, std::string& text) {
    text.clear();
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof(buf), offset);
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        offset += n;
        if (n < static_cast<ssize_t>(sizeof(buf)) - 512) break;
    }
    return true;
}

// `path` opened and read into `text`: its descriptor, or -1 (errno set).
int open_proc_file(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (read_proc_fd(fd, text)) return fd;
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

bool read_proc_file(const std::string& path, std::string& text) {
    int fd = open_proc_file(path, text);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The stat and main-thread children files of the processes the last tree
// walk found, kept open so that the next walk re-reads them without looking
// their paths up. A descriptor stays tied to the process it was opened for:
// once that process has ended its reads fail (ESRCH), even when the pid has
// gone to another process, so a kept file never speaks for a stranger.
class KeptProcFiles {
  public:
    // Enough for a VM and its helpers; a larger tree reads the rest by path.
    static const size_t kMaxProcesses = 32;

    struct Files {
        int pid;
        int stat_fd;
        int children_fd;
        unsigned walk;  // the walk whose read of stat_fd succeeded
    };

    KeptProcFiles() = default;
    KeptProcFiles(const KeptProcFiles&) = delete;
    KeptProcFiles& operator=(const KeptProcFiles&) = delete;
    ~KeptProcFiles() {
        for (Files& f : files_) close_files(f);
    }

    void begin_walk() { ++walk_; }
    unsigned walk() const { return walk_; }

    Files* find(int pid) {
        for (Files& f : files_) {
            if (f.pid == pid) return &f;
        }
        return nullptr;
    }

    // Keeps `stat_fd`, read in this walk, for `pid`; false when full.
    bool add(int pid, int stat_fd) {
        if (files_.size() >= kMaxProcesses) return false;
        files_.push_back(Files{pid, stat_fd, -1, walk_});
        return true;
    }

    void drop(int pid) {
        for (size_t i = 0; i < files_.size(); i++) {
            if (files_[i].pid != pid) continue;
            close_files(files_[i]);
            files_.erase(files_.begin() + static_cast<long>(i));
            return;
        }
    }

    // Closes the files of every process this walk did not find.
    void keep_only(const PROC_MAP& found) {
        for (size_t i = 0; i < files_.size();) {
            if (files_[i].walk == walk_ && found.count(files_[i].pid)) {
                i++;
                continue;
            }
            close_files(files_[i]);
            files_.erase(files_.begin() + static_cast<long>(i));
        }
    }

  private:
    static void close_files(Files& f) {
        if (f.stat_fd >= 0) close(f.stat_fd);
        if (f.children_fd >= 0) close(f.children_fd);
    }

    std::vector<Files> files_;
    unsigned walk_ = 0;
};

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
    // With `kept`, processes are read from kept descriptors where there are
    // some, and those newly read are kept while there is room.
    explicit ProcFiles(KeptProcFiles* kept = nullptr) : kept_(kept) {}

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
            std::string path = tasks + "/" + std::to_string(tid) + "/children";
            if (!(tid == pid ? read_main_children(pid, path, text) : read_proc_file(path, text))) {
                continue;
            }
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
        if (!read_stat(pid, text)) return errno == ENOENT || errno == ESRCH ? kGone : kFailed;
        // A process ending while it is read may leave a cut record.
        long threads = 0;
        if (!parse_stat(text, p, threads)) return kGone;
        threads_.emplace_back(pid, threads);
        return kRead;
    }

  private:
    bool read_stat(int pid, std::string& text) {
        KeptProcFiles::Files* f = kept_ ? kept_->find(pid) : nullptr;
        if (f) {
            if (read_proc_fd(f->stat_fd, text)) {
                f->walk = kept_->walk();
                return true;
            }
            // The process it was opened for has ended; the pid, if listed
            // again, is another process's and is read as a new one.
            kept_->drop(pid);
        }
        int fd = open_proc_file("/proc/" + std::to_string(pid) + "/stat", text);
        if (fd < 0) return false;
        if (!kept_ || !kept_->add(pid, fd)) close(fd);
        return true;
    }

    // Kept only for a process whose stat was read from its kept descriptor
    // in this walk, so that both belong to the same process.
    bool read_main_children(int pid, const std::string& path, std::string& text) {
        KeptProcFiles::Files* f = kept_ ? kept_->find(pid) : nullptr;
        if (!f || f->walk != kept_->walk()) return read_proc_file(path, text);
        if (f->children_fd >= 0) {
            if (read_proc_fd(f->children_fd, text)) return true;
            close(f->children_fd);
            f->children_fd = -1;
        }
        int fd = open_proc_file(path, text);
        if (fd < 0) return false;
        f->children_fd = fd;
        return true;
    }

    // The number of threads of each process read (a walk reads a handful).
    long threads_of(int pid) const {
        for (auto t = threads_.rbegin(); t != threads_.rend(); ++t) {
            if (t->first == pid) return t->second;
        }
        return 0;
    }
    KeptProcFiles* kept_;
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
    // Only the main thread walks trees (the monitoring loop every ten
    // seconds), so the kept files need no lock.
    static KeptProcFiles kept;
    kept.begin_walk();
    ProcFiles source(&kept);
    int retval = read_tree_from(source, pid, pm);
    kept.keep_only(pm);
    return retval;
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
