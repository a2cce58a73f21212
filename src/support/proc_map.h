// The record of one process and the map of them by pid that the process-table
// code fills (procinfo_platform.h) and totals (procinfo.h).
#ifndef HC_SUPPORT_PROC_MAP_H
#define HC_SUPPORT_PROC_MAP_H

#include <map>
#include <vector>

struct PROCINFO {
    int pid = 0;
    int ppid = 0;
    double virtual_size = 0;   // bytes
    double resident_size = 0;  // bytes
    unsigned long page_ins = 0;
    double user_time = 0;    // seconds of CPU time, system time included
    double kernel_time = 0;  // 0: user_time already holds it
    bool is_client_process = false;
    bool is_related = false;
    char command[256] = {};  // the command name, cut to 255 characters
    bool scanned = false;    // already counted in the tree being totalled
    std::vector<int> children;

    void clear() { *this = PROCINFO(); }
};

// Ordered by pid; when a pid is seen twice the first record is kept.
typedef std::map<int, PROCINFO> PROC_MAP;

#endif
