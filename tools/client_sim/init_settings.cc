/*
 * Turns setting names and text values into members of APP_INIT_DATA, and supplies the values to
 * start from. A caller first runs default_init_data(), which clears the structure, and then
 * apply_init_setting() for each override. That looks the name up in the kSettings table and calls
 * the entry's function, which passes the member and its allowed range to one of the set_ helpers.
 * The helpers share one contract: on success the member is stored, on failure `error` is set and
 * the member keeps its old value.
 */
#include "init_settings.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include "support/filesys.h"

namespace client_sim {

namespace {

// Accepts a decimal number that fills the whole text and lies in lo..hi. The default limits are
// those of int, so the cast at the end can't lose anything even where long is wider.
bool set_int(const std::string& v, int& out, std::string& error, long lo = INT_MIN,
             long hi = INT_MAX) {
    char* end = nullptr;
    // strtol reports overflow through errno but doesn't reset it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    // The empty text needs its own test: strtol would return 0 with `end` at the terminator, which
    // looks like a complete number. For "12x" `end` stops at the "x" and the value is refused.
    if (v.empty() || *end || errno || n < lo || n > hi) {
        error = "'" + v + "' is not a whole number" +
                (lo == 0 ? std::string(" of 0 or more") : std::string());
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

// Like set_int(), for finite numbers with both limits included. strtod also accepts "nan" and
// "inf", and nan would pass both range comparisons, hence the isfinite() test.
bool set_double(const std::string& v, double& out, std::string& error, double lo = -HUGE_VAL,
                double hi = HUGE_VAL) {
    char* end = nullptr;
    errno = 0;
    double d = strtod(v.c_str(), &end);
    if (v.empty() || *end || errno || !isfinite(d) || d < lo || d > hi) {
        // The message names just the limits that were given: "150" for a range of 0 to 100 gives
        // "'150' is not a number from 0 to 100", while a lower limit of 0 alone gives " of 0 or
        // more".
        char range[128] = "";
        if (lo > -HUGE_VAL && hi < HUGE_VAL) {
            snprintf(range, sizeof range, " from %g to %g", lo, hi);
        } else if (lo > -HUGE_VAL) {
            snprintf(range, sizeof range, " of %g or more", lo);
        }
        error = "'" + v + "' is not a number" + range;
        return false;
    }
    out = d;
    return true;
}

// A value longer than the member is refused rather than silently cut: a cut
// name or path would describe another job.
bool set_text(const std::string& v, char* out, size_t size, std::string& error) {
    // One byte is needed for the terminator, so a member of 256 bytes takes at most 255
    // characters. The copy below relies on this, as it writes size() + 1 bytes.
    if (v.size() >= size) {
        error = "'" + v + "' is longer than " + std::to_string(size - 1) + " characters";
        return false;
    }
    memcpy(out, v.c_str(), v.size() + 1);
    return true;
}

// Stores a directory as an absolute path, so the length limit applies to the expanded path and not
// to what was typed. An empty value is stored as empty, because absolute_path("") would return the
// current directory.
bool set_path(const std::string& v, char* out, size_t size, std::string& error) {
    if (v.empty()) return set_text(v, out, size, error);
    return set_text(absolute_path(v), out, size, error);
}

// An empty value means true: switches have no argument, so naming one is enough to turn it on. A
// reread action can still turn it off with "=0".
bool set_bool(const std::string& v, bool& out, std::string& error) {
    if (v.empty() || v == "1" || v == "true" || v == "yes") {
        out = true;
    } else if (v == "0" || v == "false" || v == "no") {
        out = false;
    } else {
        error = "'" + v + "' is not 0 or 1";
        return false;
    }
    return true;
}

// Reads all three parts into locals first, so a bad version never leaves the structure with a mix
// of old and new numbers.
bool set_version(const std::string& v, APP_INIT_DATA& aid, std::string& error) {
    int major = 0, minor = 0, release = 0;
    char extra = 0;
    // The trailing %c detects leftover text: "7.2.16" converts 3 items and passes, "7.2.16a"
    // converts 4 and "7.2" only 2, so both are refused.
    if (sscanf(v.c_str(), "%d.%d.%d%c", &major, &minor, &release, &extra) != 3 || major < 0 ||
        minor < 0 || release < 0) {
        error = "'" + v + "' is not a version MAJOR.MINOR.RELEASE";
        return false;
    }
    aid.major_version = major;
    aid.minor_version = minor;
    aid.release = release;
    return true;
}

using E = std::string;

// To add a setting, add an entry here; lookup and error reporting work from the table. Names must
// use "-", since find_init_setting() turns "_" into "-" before comparing, and a name with "_"
// would never match. The lambdas capture nothing, which lets them convert to the plain function
// pointer in InitSetting. Text setters pass sizeof the very member they fill, so keep the two in
// step when copying an entry.
const std::vector<InitSetting> kSettings = {
    {"slot-number", "N", "slot number",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.slot, e, 0); }},
    {"result-name", "NAME", "the job's (result's) name",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.result_name, sizeof a.result_name, e);
     }},
    {"wu-name", "NAME", "the work unit's name",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.wu_name, sizeof a.wu_name, e);
     }},
    {"app-name", "NAME", "the application's name",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.app_name, sizeof a.app_name, e);
     }},
    {"app-version", "N", "the application's version number",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.app_version, e, 0); }},
    {"project-dir", "DIR", "project directory (\"project\" beside the slot)",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_path(v, a.project_dir, sizeof a.project_dir, e);
     }},
    {"kavri-dir", "DIR", "the client's data directory (the slot's parent)",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_path(v, a.kavri_dir, sizeof a.kavri_dir, e);
     }},
    {"client-version", "X.Y.Z", "the client's version",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_version(v, a, e); }},
    {"checkpoint-period", "S", "checkpoint period",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.checkpoint_period, e, 0); }},
    {"ncpus", "N", "number of CPUs the job may use",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.ncpus, e, 0); }},
    {"wu-cpu-time", "S", "CPU time the job used before this start",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.wu_cpu_time, e, 0); }},
    {"starting-elapsed-time", "S", "elapsed time the job had before this start",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.starting_elapsed_time, e, 0);
     }},
    {"fraction-done-start", "F", "fraction of the job done before it starts",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         // A fraction, not a percentage: 0.25 is accepted and 25 is refused.
         return set_double(v, a.fraction_done_start, e, 0, 1);
     }},
    {"fraction-done-end", "F", "fraction of the job done when it ends",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.fraction_done_end, e, 0, 1);
     }},
    {"using-sandbox", nullptr, "the client runs jobs in a sandbox",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_bool(v, a.using_sandbox, e); }},
    {"vm-extensions-disabled", nullptr, "hardware virtualisation failed in an earlier run",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_bool(v, a.vm_extensions_disabled, e); }},
    {"vbox-window", nullptr, "show the VM's window",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_bool(v, a.vbox_window, e); }},
    {"no-priority-change", nullptr, "leave the job's process priority alone",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_bool(v, a.no_priority_change, e); }},
    {"process-priority", "N", "process priority class (-1: default)",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.process_priority, e, -1); }},
    {"user-name", "NAME", "the volunteer's name",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.user_name, sizeof a.user_name, e);
     }},
    {"team-name", "NAME", "the volunteer's team",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.team_name, sizeof a.team_name, e);
     }},
    {"authenticator", "KEY", "the volunteer's account key",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.authenticator, sizeof a.authenticator, e);
     }},
    {"userid", "N", "the volunteer's id",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.userid, e); }},
    {"teamid", "N", "the team's id",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.teamid, e); }},
    {"hostid", "N", "the host's id",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.hostid, e); }},
    {"user-total-credit", "X", "the volunteer's total credit",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.user_total_credit, e, 0); }},
    {"host-total-credit", "X", "the host's total credit",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.host_total_credit, e, 0); }},
    {"rsc-fpops-est", "X", "estimated floating-point operations of the job",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.rsc_fpops_est, e, 0); }},
    {"rsc-memory-bound", "BYTES", "memory the job may use",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.rsc_memory_bound, e, 0); }},
    {"rsc-disk-bound", "BYTES", "disk space the job may use",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.rsc_disk_bound, e, 0); }},
    {"computation-deadline", "TIME", "deadline, seconds since the epoch",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.computation_deadline, e, 0);
     }},
    {"cpu-usage-limit", "PERCENT", "preference: CPU usage limit",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.global_prefs.cpu_usage_limit, e, 0, 100);
     }},
    {"daily-xfer-limit-mb", "MB", "preference: network transfer limit per period",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.global_prefs.daily_xfer_limit_mb, e, 0);
     }},
    {"daily-xfer-period-days", "DAYS", "preference: length of that period",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_int(v, a.global_prefs.daily_xfer_period_days, e, 0);
     }},
    {"max-bytes-sec-down", "BYTES", "preference: download rate limit (0: none)",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.global_prefs.max_bytes_sec_down, e, 0);
     }},
    {"max-bytes-sec-up", "BYTES", "preference: upload rate limit (0: none)",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_double(v, a.global_prefs.max_bytes_sec_up, e, 0);
     }},
    {"p-features", "TEXT", "host: the CPU's feature flags",
     [](APP_INIT_DATA& a, const E& v, E& e) {
         return set_text(v, a.host_info.p_features, sizeof a.host_info.p_features, e);
     }},
    {"p-ncpus", "N", "host: number of CPUs",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_int(v, a.host_info.p_ncpus, e, 0); }},
    {"m-nbytes", "BYTES", "host: memory size",
     [](APP_INIT_DATA& a, const E& v, E& e) { return set_double(v, a.host_info.m_nbytes, e, 0); }},
};

}  // namespace

// The reference stays valid for the whole program, as the table is constant.
const std::vector<InitSetting>& init_settings() {
    return kSettings;
}

const InitSetting* find_init_setting(const std::string& name) {
    // Works on a copy, so "daily_xfer_limit_mb" finds "daily-xfer-limit-mb" while the caller's
    // spelling stays intact for the unknown-name message. The search is linear and case-sensitive;
    // the result points into the table and must not be freed.
    std::string key = name;
    std::replace(key.begin(), key.end(), '_', '-');
    for (const InitSetting& s : kSettings) {
        if (key == s.name) return &s;
    }
    return nullptr;
}

bool apply_init_setting(APP_INIT_DATA& aid, const std::string& name, const std::string& value,
                        std::string& error) {
    const InitSetting* s = find_init_setting(name);
    if (!s) {
        error = "unknown init data setting '" + name + "'";
        return false;
    }
    // The prefix uses the table's spelling, so a bad cpu_usage_limit is reported as
    // "cpu-usage-limit: ...", the form used on the command line.
    if (!s->apply(aid, value, error)) {
        error = std::string(s->name) + ": " + error;
        return false;
    }
    return true;
}

// Must run before any setting is applied, since it starts by clearing the structure. The project
// and client directories get no default here; prepare() in main.cc derives them from the slot when
// they are empty.
void default_init_data(APP_INIT_DATA& aid) {
    aid.clear();
    aid.global_prefs.defaults();
    aid.major_version = 8;
    aid.minor_version = 0;
    aid.release = 0;
    snprintf(aid.app_name, sizeof aid.app_name, "%s", "local_app");
    snprintf(aid.wu_name, sizeof aid.wu_name, "%s", "local_job");
    snprintf(aid.result_name, sizeof aid.result_name, "%s", "local_job_0");
    snprintf(aid.user_name, sizeof aid.user_name, "%s", "local user");
    // Copied after defaults() has filled the preferences. The link is not kept up: a later change
    // to disk_interval doesn't move the checkpoint period.
    aid.checkpoint_period = aid.global_prefs.disk_interval;
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1;
    aid.shm_key = -1;

    long ncpus = sysconf(_SC_NPROCESSORS_ONLN);
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 when it can't tell, so anything below 1 counts as one CPU.
    aid.ncpus = ncpus > 0 ? static_cast<double>(ncpus) : 1;
    HOST_INFO& h = aid.host_info;
    h.p_ncpus = ncpus > 0 ? static_cast<int>(ncpus) : 1;
    // Converted to double before multiplying, so the product can't overflow a 32-bit long: 4194304
    // pages of 4096 bytes are 17179869184 bytes. If either figure is unknown, the memory size
    // keeps its earlier value.
    if (pages > 0 && page_size > 0) h.m_nbytes = static_cast<double>(pages) * page_size;
    snprintf(h.p_features, sizeof h.p_features, "%s", "fpu sse sse2 vmx");
    struct utsname u;
    if (uname(&u) == 0) {
        snprintf(h.os_name, sizeof h.os_name, "%s", u.sysname);
        snprintf(h.os_version, sizeof h.os_version, "%s", u.release);
        snprintf(h.domain_name, sizeof h.domain_name, "%s", u.nodename);
    }
}

// Works on the text alone: the path need not exist, and ".." and symbolic links are kept as they
// are. In /work, "./projects/p" becomes "/work/projects/p", "../p" becomes "/work/../p", and both
// "" and "." become "/work".
std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[KAVRI_PATH_SIZE];
    // If the current directory can't be read, the path comes back still relative, so callers can't
    // take an absolute result for granted.
    if (!getcwd(cwd, sizeof cwd)) return path;
    if (path.empty() || path == ".") return cwd;
    std::string p = path;
    while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
    return std::string(cwd) + "/" + p;
}

}  // namespace client_sim
