#include <limits.h>
#include <mach-o/dyld.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include "support/error_numbers.h"
#include "support/proc_util.h"

int get_real_executable_path(char* buf, size_t size) {
    if (!buf || size == 0) return ERR_BUFFER_OVERFLOW;
    uint32_t len = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    if (_NSGetExecutablePath(buf, &len) != 0) return ERR_BUFFER_OVERFLOW;
    // dyld gives the path the program was started by, links and ".." in it;
    // resolved, it names the file itself, as /proc/self/exe does on Linux.
    char real[PATH_MAX];
    if (!realpath(buf, real)) return 0;
    size_t n = strlen(real);
    if (n >= size) return ERR_BUFFER_OVERFLOW;
    memcpy(buf, real, n + 1);
    return 0;
}

bool process_is_zombie(int pid) {
    if (pid <= 0) return false;
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct kinfo_proc info;
    size_t size = sizeof info;
    memset(&info, 0, sizeof info);
    if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return false;
    return info.kp_proc.p_stat == SZOMB;
}
