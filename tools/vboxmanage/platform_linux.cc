/*
 * Answers the platform questions on Linux from statvfs, sysconf and the /proc file system. Where a
 * query fails, a fallback value is returned rather than an error.
 */
#include <errno.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform.h"
#include "util.h"

namespace standin {

double free_disk_bytes(const std::string& path) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return -1;
    return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    // Signal 0 is not delivered, it only checks. A permission error still means the process
    // exists.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    std::string stat;
    if (!read_file(strformat("/proc/%ld/stat", pid), stat)) return true;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last one
    // counts: in "12 (a) b) Z 1" the state is the Z two characters after it.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
    char state = stat[paren + 2];
    return state != 'Z' && state != 'X';
}

std::string self_exe_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink does not terminate the text, so the length has to come from its result.
    return std::string(buf, static_cast<size_t>(n));
}

long long host_memory_mb() {
    long long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? pages * size / (1024 * 1024) : 4096;
}

long long host_memory_available_mb() {
    long long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // Free pages only; without them, half of the total is assumed.
    return pages > 0 && size > 0 ? pages * size / (1024 * 1024) : host_memory_mb() / 2;
}

const char* host_os_name() {
    return "Linux";
}

std::string host_build_tag() {
    return std::string("linux.") + host_arch_tag();
}

}  // namespace standin
