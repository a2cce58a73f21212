// macOS has no /proc: a process's CPU time comes from the process-tree
// totals (procinfo) instead.
#include "support/time_util.h"

double linux_cpu_time(int) {
    return 0;
}
