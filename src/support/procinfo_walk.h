// Reading the process table, or one process's tree, from a source that
// answers for one process at a time (the kernel's per-process calls on macOS,
// /proc on Linux, a fake in tests). The walk copes with a table that changes
// while it is read: processes end and their pids are reused.
#ifndef HC_SUPPORT_PROCINFO_WALK_H
#define HC_SUPPORT_PROCINFO_WALK_H

#include <stdint.h>

#include <vector>

#include "support/proc_map.h"

class PROCESS_SOURCE {
  public:
    enum Result {
        kRead,
        kGone,    // the process is not (or no longer) there
        kFailed,  // the source cannot answer
    };
    virtual ~PROCESS_SOURCE() {}
    // Appends every process running now to `pids`.
    virtual Result all_pids(std::vector<int>& pids) = 0;
    // Appends the processes whose parent is `pid` now to `pids`.
    virtual Result child_pids(int pid, std::vector<int>& pids) = 0;
    // pid, ppid, sizes, times and command of `pid` (flags and children unset).
    virtual Result read(int pid, PROCINFO& p) = 0;
};

// Adds every process that can be read to `pm` (see procinfo_add); those that
// cannot are left out. 0, or ERR_FOPEN when the listing fails.
int read_table_from(PROCESS_SOURCE& source, PROC_MAP& pm);

// Adds `pid` and its descendants to `pm` (children not linked yet). A listed
// child counts only when it still names its lister as its parent: one that
// ended and whose pid went to a stranger is left out, with its subtree. A pid
// already in `pm` is not read twice, so the walk ends. 0 (with `pm` unchanged
// when `pid` is not running), or ERR_FOPEN when the source fails; `pm` is then
// unchanged.
int read_tree_from(PROCESS_SOURCE& source, int pid, PROC_MAP& pm);

// Seconds in `units` of a clock whose unit is numer/denom nanoseconds (1/1
// on Intel Macs; 125/3 on Apple silicon); 0 for a zero denominator.
double time_units_to_seconds(uint64_t units, uint32_t numer, uint32_t denom);

#endif
