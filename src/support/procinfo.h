// A snapshot of the host's process table as a map from pid to PROCINFO, with
// each process's children, and what is built on it: the CPU time and memory
// of a whole process tree, and listing, stopping, resuming and killing the
// descendants of a process.
//
//   double t = process_tree_cpu_time(vm_pid);  // 0 when the snapshot fails
#ifndef HC_SUPPORT_PROCINFO_H
#define HC_SUPPORT_PROCINFO_H

#include <vector>

#include "support/proc_map.h"

// Fills `pm` with the processes running now. 0; -108 when the table cannot
// be read; -139 when the listing lacks its header line.
int procinfo_setup(PROC_MAP& pm);

// Appends every process whose parent is in `pm` to that parent's children.
void find_children(PROC_MAP& pm);

// Totals process `pi.pid`, the processes in `other_pids` (may be null) and
// all their descendants into `pi`: CPU times are summed, memory is the
// largest of the tree. Every process counted is marked client and scanned,
// and counted once only. A process whose command equals `graphics_exec` (when
// not null) is marked client too.
void procinfo_app(PROCINFO& pi, const std::vector<int>* other_pids, PROC_MAP& pm,
                  const char* graphics_exec);

// Adds the not yet scanned descendants of `entry` into `pi` (see above).
void add_child_totals(PROCINFO& pi, PROC_MAP& pm, PROCINFO& entry);

// CPU seconds of `pid` and all its living descendants; 0 when `pid` is not
// running or the snapshot fails.
double process_tree_cpu_time(int pid);

// Resets `pi`'s totals and sums CPU times and sizes of every process that is
// neither client nor related, leaving out the hypervisor's own services.
void procinfo_non_kavri(PROCINFO& pi, PROC_MAP& pm);

// Summed user_time of client and related processes, plus the hypervisor
// service when `vbox_app_running`.
double kavri_related_cpu_time(PROC_MAP& pm, bool vbox_app_running);

// User and nice CPU seconds of all processors since boot.
double total_cpu_time();

// `pids` = the descendants of `pid`, depth first (each child, then its
// descendants). Empty for an unknown pid or a failed snapshot.
void get_descendants(int pid, std::vector<int>& pids);

// True when a non-blocking wait on one of `pids` succeeds: a child of the
// caller that still runs or has just ended (and is reaped by this call).
bool any_process_exists(std::vector<int>& pids);

// SIGTERM to every pid in `pids`.
void kill_all(std::vector<int>& pids);

// Terminates the caller's descendants. With `child_pid` not 0 that child gets
// SIGTERM first and up to ten seconds to take its descendants with it.
void kill_descendants(int child_pid = 0);

// SIGTSTP (resume false) or SIGCONT (resume true) to every descendant of the
// calling process / to `pid` (the kill() result).
void suspend_or_resume_descendants(bool resume);
int suspend_or_resume_process(int pid, bool resume);

// The nice value of a priority level 1 (lowest) to 5 (highest); 0 for any
// other level.
int process_priority_value(int level);

#endif
