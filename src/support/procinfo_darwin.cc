// The process table from ps, and the processors' tick counters from the
// Mach host.
#include <mach/mach.h>
#include <mach/mach_host.h>
#include <mach/processor_info.h>
#include <unistd.h>

#include "support/error_numbers.h"
#include "support/procinfo_platform.h"
#include "support/procinfo_ps.h"
#include "support/subprocess.h"

int read_process_table(PROC_MAP& pm) {
    // Absolute paths so that PATH cannot choose the program; env -i gives ps
    // an empty environment (C locale, no COLUMNS cutting the listing).
    hc::SubprocessOptions options;
    options.timeout = 60;
    hc::SubprocessResult r = hc::run_subprocess(
        {"/usr/bin/env", "-i", "/bin/ps", "-axcopid,ppid,rss,vsz,pagein,time,command"}, options);
    // 126 and 127 are env's own "could not run ps".
    if (r.status != hc::SubprocessResult::kExited || r.exit_code == 126 || r.exit_code == 127) {
        return ERR_FOPEN;
    }
    int retval = parse_ps_output(r.output, pm);
    // ps itself has ended and been reaped: its pid may already belong to
    // someone else, who must not be taken for our descendant.
    pm.erase(static_cast<int>(r.pid));
    return retval;
}

int read_process_tree(int /*pid*/, PROC_MAP& pm) {
    return read_process_table(pm);
}

double host_user_cpu_seconds() {
    static const long ticks = sysconf(_SC_CLK_TCK);
    // Each mach_host_self() call adds a reference to the port: take it once.
    static const host_t host = mach_host_self();
    natural_t cpu_count = 0;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t info_count = 0;
    if (host_processor_info(host, PROCESSOR_CPU_LOAD_INFO, &cpu_count, &info, &info_count) !=
        KERN_SUCCESS) {
        return 0;
    }
    processor_cpu_load_info_t load = reinterpret_cast<processor_cpu_load_info_t>(info);
    double sum = 0;
    for (natural_t i = 0; i < cpu_count; i++) {
        sum += static_cast<double>(load[i].cpu_ticks[CPU_STATE_USER]) +
               static_cast<double>(load[i].cpu_ticks[CPU_STATE_NICE]);
    }
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                  info_count * sizeof(integer_t));
    return sum / (ticks > 0 ? ticks : 100);
}
