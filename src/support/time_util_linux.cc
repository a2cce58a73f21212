// CPU time of another process as the Linux kernel reports it in /proc.
#include <stdio.h>
#include <string.h>

#include "support/file_util.h"
#include "support/time_util.h"

double linux_cpu_time(int pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = kavri_fopen(path, "r");
    if (!f) return 0;
    char line[4096];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) return 0;
    // The command name (field 2) is in parentheses and may hold blanks, so
    // fields are counted from the last ")": field 3 comes right after it.
    const char* p = strrchr(line, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    int n = sscanf(p + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &utime, &stime);
    if (n != 2) return 0;
    return (utime + stime) / 100.0;
}
