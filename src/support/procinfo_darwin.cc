// The process table from the kernel's per-process calls (libproc), and the
// processors' tick counters from the Mach host. Nothing is started to read
// them; only when libproc fails is the table read from ps (the first time
// with a note in the task log).
#include <errno.h>
#include <libproc.h>
#include <mach/mach.h>
#include <mach/mach_host.h>
#include <mach/mach_time.h>
#include <mach/processor_info.h>
#include <stdio.h>
#include <string.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include "support/error_numbers.h"
#include "support/host_arch.h"
#include "support/procinfo_platform.h"
#include "support/procinfo_ps.h"
#include "support/procinfo_walk.h"
#include "support/subprocess.h"
#include "support/time_util.h"

namespace {

// The unit of the kernel's task times, as numer/denom nanoseconds: the Mach
// time unit (1 ns on Intel, 125/3 ns on Apple silicon). A translated program
// is told the Intel unit while the kernel still counts in the machine's own,
// whose frequency sysctl gives (an answer of 1 GHz would be the Intel face
// again).
struct TimeUnit {
    uint32_t numer = 1, denom = 1;
};

TimeUnit kernel_time_unit() {
    TimeUnit unit;
    if (hc::detect_host_arch().translated) {
        uint64_t hz = 0;
        size_t size = sizeof hz;
        if (sysctlbyname("hw.tbfrequency", &hz, &size, nullptr, 0) == 0 && hz > 0 &&
            hz < 1000000000) {
            unit.numer = 1000000000;
            unit.denom = static_cast<uint32_t>(hz);
        } else {
            // Every Mac with Apple silicon counts at 24 MHz.
            unit.numer = 125;
            unit.denom = 3;
        }
        return unit;
    }
    mach_timebase_info_data_t info;
    if (mach_timebase_info(&info) == KERN_SUCCESS && info.denom != 0) {
        unit.numer = info.numer;
        unit.denom = info.denom;
    }
    return unit;
}

class Libproc : public PROCESS_SOURCE {
  public:
    Result all_pids(std::vector<int>& pids) override {
        return list(1024, pids, [](pid_t* buf, int bytes) { return proc_listallpids(buf, bytes); });
    }

    Result child_pids(int pid, std::vector<int>& pids) override {
        return list(16, pids,
                    [pid](pid_t* buf, int bytes) { return proc_listchildpids(pid, buf, bytes); });
    }

    Result read(int pid, PROCINFO& p) override {
        struct proc_bsdinfo bsd;
        errno = 0;
        if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &bsd, sizeof bsd) != sizeof bsd) {
            return gone_or_failed();
        }
        // A zombie has its record but no task any more.
        struct proc_taskinfo task;
        errno = 0;
        if (proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &task, sizeof task) != sizeof task) {
            return gone_or_failed();
        }
        static const TimeUnit unit = kernel_time_unit();
        p.clear();
        p.pid = pid;
        p.ppid = static_cast<int>(bsd.pbi_ppid);
        p.virtual_size = static_cast<double>(task.pti_virtual_size);
        p.resident_size = static_cast<double>(task.pti_resident_size);
        p.page_ins = task.pti_pageins > 0 ? static_cast<unsigned long>(task.pti_pageins) : 0;
        p.user_time = time_units_to_seconds(task.pti_total_user + task.pti_total_system, unit.numer,
                                            unit.denom);
        p.kernel_time = 0;
        // The longer name when the process registered one; neither need end
        // with a NUL.
        const char* name = bsd.pbi_name[0] ? bsd.pbi_name : bsd.pbi_comm;
        size_t cap = bsd.pbi_name[0] ? sizeof bsd.pbi_name : sizeof bsd.pbi_comm;
        size_t n = strnlen(name, cap);
        if (n > sizeof p.command - 1) n = sizeof p.command - 1;
        memcpy(p.command, name, n);
        p.command[n] = '\0';
        return kRead;
    }

  private:
    static Result gone_or_failed() { return errno == ESRCH ? kGone : kFailed; }

    // The list calls answer with the number of pids stored; a full buffer
    // may have cut the list, so it is asked again with a larger one.
    template <typename Call>
    static Result list(size_t capacity, std::vector<int>& pids, Call call) {
        const size_t kMaxPids = 1 << 20;
        std::vector<pid_t> buf;
        for (;;) {
            buf.resize(capacity);
            int n = call(buf.data(), static_cast<int>(capacity * sizeof(pid_t)));
            if (n < 0) return kFailed;
            size_t count = static_cast<size_t>(n);
            if (count < capacity || capacity >= kMaxPids) {
                if (count > capacity) count = capacity;
                pids.insert(pids.end(), buf.begin(), buf.begin() + count);
                return kRead;
            }
            capacity *= 4;
        }
    }
};

// The first fall-back to ps is logged; later ones are the same story.
void note_ps_fallback() {
    static bool noted = false;
    if (noted) return;
    noted = true;
    int e = errno;
    fprintf(stderr,
            "%s: NOTE: libproc could not read the process table (%s); reading it from ps "
            "instead\n",
            time_to_string(dtime()), e ? strerror(e) : "no reason given");
}

int read_table_from_ps(PROC_MAP& pm) {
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

}  // namespace

int read_process_table(PROC_MAP& pm) {
    Libproc source;
    if (read_table_from(source, pm) == 0) return 0;
    note_ps_fallback();
    return read_table_from_ps(pm);
}

int read_process_tree(int pid, PROC_MAP& pm) {
    Libproc source;
    if (read_tree_from(source, pid, pm) == 0) return 0;
    note_ps_fallback();
    return read_table_from_ps(pm);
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
