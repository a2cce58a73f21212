/*
 * Answers the platform questions on macOS through statfs, sysctl and the dyld call for the
 * program's path. Where the system gives no answer, each function falls back to a fixed value its
 * callers can work with.
 */
#include <errno.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "platform.h"

namespace standin {

// statvfs counts blocks in 32 bits here; statfs in 64.
double free_disk_bytes(const std::string& path) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return -1;
    // Both factors become doubles before the product, so a large disk cannot overflow an integer.
    return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_bsize);
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only checks for the process. A refusal for lack of permission still proves that it
    // exists; only ESRCH means it is gone.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    struct kinfo_proc info;
    size_t size = sizeof info;
    // Without process details the result of kill stands.
    if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return true;
    return info.kp_proc.p_stat != SZOMB;
}

std::string self_exe_path() {
    char buf[PATH_MAX];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0) return "";
    char real[PATH_MAX];
    // Links are resolved where possible; otherwise the path comes back as dyld gave it.
    return realpath(buf, real) != nullptr ? real : buf;
}

long long host_memory_mb() {
    int64_t bytes = 0;
    size_t size = sizeof bytes;
    if (sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0) return 8192;
    return bytes / (1024 * 1024);
}

long long host_memory_available_mb() {
    // An estimate: half of the installed memory, not a measurement.
    return host_memory_mb() / 2;
}

const char* host_os_name() {
    return "Darwin";
}

std::string host_build_tag() {
    return std::string("darwin.") + host_arch_tag();
}

}  // namespace standin
