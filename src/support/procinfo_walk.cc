// The process-table walks over a PROCESS_SOURCE, free of platform calls so
// that they are tested anywhere.
#include "support/procinfo_walk.h"

#include "support/error_numbers.h"
#include "support/procinfo_platform.h"

int read_table_from(PROCESS_SOURCE& source, PROC_MAP& pm) {
    std::vector<int> pids;
    if (source.all_pids(pids) != PROCESS_SOURCE::kRead) return ERR_FOPEN;
    for (int pid : pids) {
        PROCINFO p;
        // Ended since the listing, or not ours to read: not in the table.
        if (pid > 0 && source.read(pid, p) == PROCESS_SOURCE::kRead) procinfo_add(pm, p);
    }
    return 0;
}

int read_tree_from(PROCESS_SOURCE& source, int pid, PROC_MAP& pm) {
    PROC_MAP found;
    PROCINFO root;
    switch (pid > 0 ? source.read(pid, root) : PROCESS_SOURCE::kGone) {
        case PROCESS_SOURCE::kRead:
            break;
        case PROCESS_SOURCE::kGone:
            return 0;
        case PROCESS_SOURCE::kFailed:
            return ERR_FOPEN;
    }
    procinfo_add(found, root);
    std::vector<int> todo = {pid};
    std::vector<int> children;
    while (!todo.empty()) {
        int parent = todo.back();
        todo.pop_back();
        children.clear();
        PROCESS_SOURCE::Result listed = source.child_pids(parent, children);
        if (listed == PROCESS_SOURCE::kFailed) return ERR_FOPEN;
        if (listed == PROCESS_SOURCE::kGone) continue;
        for (int child : children) {
            if (child <= 0 || found.count(child)) continue;
            PROCINFO p;
            PROCESS_SOURCE::Result r = source.read(child, p);
            if (r == PROCESS_SOURCE::kFailed) return ERR_FOPEN;
            // Ended between the listing and the read, perhaps with its pid
            // already given to a process of someone else.
            if (r == PROCESS_SOURCE::kGone || p.ppid != parent) continue;
            procinfo_add(found, p);
            todo.push_back(child);
        }
    }
    for (auto& entry : found) pm.emplace(entry.first, entry.second);
    return 0;
}

double time_units_to_seconds(uint64_t units, uint32_t numer, uint32_t denom) {
    if (denom == 0) return 0;
    return static_cast<double>(units) * numer / denom / 1e9;
}
