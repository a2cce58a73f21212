// The volunteer's computing preferences (<global_preferences> in the init
// data): their defaults, the rules applied when they are read, the mask of
// which ones a document set, venues, and the per-day time windows.
#ifndef HC_INITDATA_PREFS_H
#define HC_INITDATA_PREFS_H

#include "support/miofile.h"
#include "support/xml_parser.h"

// One day's window, in hours of the day (0-24).
struct TIME_SPAN {
    bool present;
    double start_hour;
    double end_hour;

    TIME_SPAN() : present(false), start_hour(0), end_hour(0) {}
};

// A window per day of the week; 0 is Sunday, as in struct tm.
struct WEEK_PREFS {
    TIME_SPAN days[7];

    void clear();
    void set(int day, double start_hour, double end_hour);
};

// A daily window with optional per-day exceptions.
struct TIME_PREFS {
    double start_hour;
    double end_hour;
    WEEK_PREFS week;

    TIME_PREFS() { clear(); }
    void clear();
};

// Which preferences a document set; one flag per preference.
struct GLOBAL_PREFS_MASK {
    enum {
        BATTERY_CHARGE_MIN_PCT = 0,
        BATTERY_MAX_TEMPERATURE = 1,
        CONFIRM_BEFORE_CONNECTING = 2,
        CPU_SCHEDULING_PERIOD_MINUTES = 3,
        CPU_USAGE_LIMIT = 4,
        DAILY_XFER_LIMIT_MB = 5,
        DAILY_XFER_PERIOD_DAYS = 6,
        DISK_INTERVAL = 7,
        DISK_MAX_USED_GB = 8,
        DISK_MAX_USED_PCT = 9,
        DISK_MIN_FREE_GB = 10,
        DONT_VERIFY_IMAGES = 11,
        END_HOUR = 12,
        HANGUP_IF_DIALED = 13,
        IDLE_TIME_TO_RUN = 14,
        LEAVE_APPS_IN_MEMORY = 15,
        MAX_BYTES_SEC_DOWN = 16,
        MAX_BYTES_SEC_UP = 17,
        MAX_CPUS = 18,
        MAX_NCPUS_PCT = 19,
        NET_END_HOUR = 20,
        NET_START_HOUR = 21,
        UNUSED_22 = 22,  // never set by the reader
        NIU_CPU_USAGE_LIMIT = 23,
        NIU_MAX_NCPUS_PCT = 24,
        NIU_SUSPEND_CPU_USAGE = 25,
        RAM_MAX_USED_BUSY_PCT = 26,
        RAM_MAX_USED_IDLE_PCT = 27,
        RUN_IF_USER_ACTIVE = 28,
        RUN_GPU_IF_USER_ACTIVE = 29,
        RUN_ON_BATTERIES = 30,
        START_HOUR = 31,
        SUSPEND_CPU_USAGE = 32,
        SUSPEND_IF_NO_RECENT_INPUT = 33,
        VM_MAX_USED_PCT = 34,
        WORK_BUF_ADDITIONAL_DAYS = 35,
        WORK_BUF_MIN_DAYS = 36,
        COUNT = 37
    };

    bool flags[COUNT];

    GLOBAL_PREFS_MASK() { clear(); }
    void clear();
    void set(int index) { flags[index] = true; }
    bool is_set(int index) const { return flags[index]; }
};

// One member per preference, named as its element. Hours are 0-24;
// percentages are 0-100 except the *_frac members, which are fractions.
struct GLOBAL_PREFS {
    double mod_time;  // seconds since the epoch, never in the future
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    TIME_PREFS cpu_times;  // start_hour, end_hour, day_prefs
    double cpu_usage_limit;
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;  // seconds
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;  // minutes
    bool leave_apps_in_memory;
    double max_bytes_sec_down;  // 0 = no limit
    double max_bytes_sec_up;    // 0 = no limit
    int max_cpus;
    double max_ncpus_pct;
    TIME_PREFS net_times;  // net_start_hour, net_end_hour, day_prefs
    bool network_wifi_only;
    double niu_cpu_usage_limit;
    double niu_max_ncpus_pct;
    double niu_suspend_cpu_usage;
    double ram_max_used_busy_frac;
    double ram_max_used_idle_frac;
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;
    double suspend_if_no_recent_input;  // minutes
    double vm_max_used_frac;
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[256];
    char source_scheduler[256];
    bool host_specific;
    bool override_file_present;  // set by whoever reads an override file

    GLOBAL_PREFS();

    // The default of every preference; the record's origin (mod_time,
    // source_project, source_scheduler, host_specific) is kept.
    void defaults();
    // defaults() and an empty origin.
    void init();

    // Resets the record (init) and reads a document into it: the start tag
    // may still be ahead or already read. `venue` selects a venue's
    // preferences ("" the top-level ones). 0, or -112 when input ends first.
    int parse(XML_PARSER& xp, const char* venue, bool& found_venue, GLOBAL_PREFS_MASK& mask);
    // Reads on top of the current values; clears found_venue and mask first.
    int parse_override(XML_PARSER& xp, const char* venue, bool& found_venue,
                       GLOBAL_PREFS_MASK& mask);
    // parse() from a file: -108 when it cannot be opened.
    int parse_file(const char* path, const char* venue, bool& found_venue);
    // One <day_prefs> element (its start tag was just read): 0, or -112 for a
    // day outside 0..6 or input ending first.
    int parse_day(XML_PARSER& xp);

    // The whole <global_preferences> element, in the form parse() reads back
    // to the same values.
    int write(MIOFILE& out) const;

  private:
    // parse() and a matching venue start from defaults with these switches.
    void clear_bools();
};

// Every preference a document carries (override_file_present is not one).
bool operator==(const TIME_PREFS& a, const TIME_PREFS& b);
bool operator==(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b);

#endif
