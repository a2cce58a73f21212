// What the process-table code needs from the platform: the table itself and
// the processors' tick counters. procinfo_linux.cc reads /proc; procinfo_darwin.cc
// asks libproc (ps when that fails) and the Mach host. Both fill records
// through procinfo_add so the two agree on which processes belong to the
// client, and walk trees with procinfo_walk.
#ifndef HC_SUPPORT_PROCINFO_PLATFORM_H
#define HC_SUPPORT_PROCINFO_PLATFORM_H

#include "support/proc_map.h"

// Adds every process now running to `pm` (children not linked yet):
// 0, -108 when the table cannot be read, -139 when a listing has no header.
int read_process_table(PROC_MAP& pm);

// Adds `pid` and its living descendants to `pm` (children not linked yet).
// The tree is walked from each process's list of children, so the cost
// follows the tree, not the host; without such lists (an old Linux kernel,
// libproc failing) the whole table is read. Returns 0 or the error of
// read_process_table; a pid that is not running leaves `pm` without it.
// On Linux the /proc files of (up to 32 of) the processes found stay open
// until the next call, which re-reads them; call it from the main thread.
int read_process_tree(int pid, PROC_MAP& pm);

// User plus nice CPU seconds of all processors since boot; 0 when unknown.
double host_user_cpu_seconds();

// Sets `p.is_client_process` from its pid and command and inserts it under
// its pid unless that pid is already in `pm`.
void procinfo_add(PROC_MAP& pm, PROCINFO& p);

#endif
