// One sysctl tells both whether the process exists and whether it is a
// zombie; nothing is held between looks.
#include <string.h>
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include "support/proc_util.h"
#include "support/process_watch.h"

namespace hc {

ProcessWatch::~ProcessWatch() {
    release();
}

void ProcessWatch::release() {
    handle_ = -1;
    pid_ = 0;
}

bool ProcessWatch::running(int pid, int, bool& other_waiting) {
    other_waiting = true;
    return running(pid);
}

bool ProcessWatch::running(int pid) {
    if (pid <= 0) return false;
    if (unsupported_) return process_exists(pid);
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct kinfo_proc info;
    size_t size = sizeof info;
    memset(&info, 0, sizeof info);
    if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0) {
        unsupported_ = true;
        return process_exists(pid);
    }
    // No entry: no such process.
    if (size == 0) return false;
    return info.kp_proc.p_stat != SZOMB;
}

}  // namespace hc
