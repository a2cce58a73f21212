// The process table from /proc, with the fields and units of the macOS ps
// listing (sizes in whole KiB, CPU time user + system), so both platforms
// total trees alike.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/error_numbers.h"
#include "support/procinfo_platform.h"

namespace {

long clock_ticks() {
    static const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? ticks : 100;
}

// Small /proc files report size 0, so they are read to their end.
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
    }
    close(fd);
    return true;
}

// "pid (comm) state ppid ... majflt ... utime stime ... vsize rss ...".
// The command name may itself hold blanks and parentheses, so it ends at the
// last ')'.
bool parse_stat(const std::string& text, PROCINFO& p) {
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
    return p.pid > 0;
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++) {
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

}  // namespace

int read_process_table(PROC_MAP& pm) {
    DIR* dir = opendir("/proc");
    if (!dir) return ERR_FOPEN;
    while (struct dirent* e = readdir(dir)) {
        if (!all_digits(e->d_name)) continue;
        std::string text;
        PROCINFO p;
        // A process may end between the listing and the read: skip it.
        if (!read_proc_file(std::string("/proc/") + e->d_name + "/stat", text)) continue;
        if (parse_stat(text, p)) procinfo_add(pm, p);
    }
    closedir(dir);
    return 0;
}

namespace {

// /proc/PID/task/TID/children exists only on kernels built with it.
bool has_children_files() {
    static const bool has = access("/proc/thread-self/children", R_OK) == 0;
    return has;
}

// Appends the children of every thread of `pid`.
void append_children(int pid, std::vector<int>& out) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        if (!all_digits(e->d_name)) continue;
        std::string text;
        if (!read_proc_file(tasks + "/" + e->d_name + "/children", text)) continue;
        const char* s = text.c_str();
        for (;;) {
            char* end;
            long child = strtol(s, &end, 10);
            if (end == s) break;
            if (child > 0) out.push_back(static_cast<int>(child));
            s = end;
        }
    }
    closedir(dir);
}

}  // namespace

int read_process_tree(int pid, PROC_MAP& pm) {
    if (!has_children_files()) return read_process_table(pm);
    std::vector<int> todo = {pid};
    while (!todo.empty()) {
        int next = todo.back();
        todo.pop_back();
        // A pid seen already (reused while the tree was read) is not read
        // twice, so the walk ends.
        if (next <= 0 || pm.count(next)) continue;
        std::string text;
        PROCINFO p;
        if (!read_proc_file("/proc/" + std::to_string(next) + "/stat", text)) continue;
        if (!parse_stat(text, p)) continue;
        procinfo_add(pm, p);
        append_children(next, todo);
    }
    return 0;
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
