// The init data record: what the client tells the task in init_data.xml
// about the job, the project, the user, the host, the preferences and how to
// reach the client; with its reader and its writer (the client's side).
#ifndef HC_INITDATA_APP_INIT_DATA_H
#define HC_INITDATA_APP_INIT_DATA_H

#include <stdio.h>

#include <string>
#include <vector>

#include "initdata/host_info.h"
#include "initdata/prefs.h"
#include "initdata/proxy_info.h"

// A value record: copies are deep. It is large (the host description alone
// is tens of kilobytes), so keep it off small thread stacks.
struct APP_INIT_DATA {
    int major_version;  // the client's version
    int minor_version;
    int release;
    int app_version;
    char app_name[256];
    char symstore[256];
    char acct_mgr_url[256];
    // The whole <project_preferences> element as raw text, or null. Owned.
    char* project_preferences;
    int userid;
    int teamid;
    int hostid;
    char user_name[256];
    char team_name[256];
    char project_dir[256];
    char kavri_dir[1024];  // the client's data directory
    char wu_name[256];
    char result_name[256];    // the job's name
    char authenticator[256];  // the user's account key: never log it
    int slot;
    int client_pid;  // 0 = unknown
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_prefs;
    double starting_elapsed_time;  // seconds
    bool using_sandbox;
    bool vm_extensions_disabled;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;
    double rsc_disk_bound;
    double computation_deadline;  // seconds since the epoch
    double fraction_done_start;
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;
    int gpu_opencl_dev_index;
    double gpu_usage;
    double ncpus;      // CPUs the job may use
    bool vbox_window;  // show the VM's window
    bool no_priority_change;
    int process_priority;
    int process_priority_special;
    std::vector<std::string> app_files;  // not touched by clear()
    double checkpoint_period;            // seconds
    int shm_key;                         // -1: use the memory-mapped file
    double wu_cpu_time;                  // CPU seconds used before this start

    APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA& other);
    APP_INIT_DATA& operator=(const APP_INIT_DATA& other);
    ~APP_INIT_DATA();

    // Every member to its empty value (frees project_preferences); app_files
    // is kept.
    void clear();

    // Every member equal, app_files aside (the reader never fills it).
    bool equals_except_app_files(const APP_INIT_DATA& other) const;
};

// Reads init data from `f`: 0; -112 when the root is not <app_init_data>
// (the record is then untouched), when input ends before its end tag (the
// record keeps what was read), or the error of the preferences reader.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid);

// Writes init data in the form parse_init_data_file reads. Always 0.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid);

#endif
