// Start-up: everything from process start to a running, monitored VM. The
// runtime and the init data come first; then the controller finds
// VirtualBox, the job description is read and checked against the host,
// the VM's names and sizes are set, the last checkpoint is restored and the
// VM is created or reused, started and waited for.
#ifndef HC_DRIVER_STARTUP_H
#define HC_DRIVER_STARTUP_H

#include <string>
#include <vector>

#include "driver/monitor_loop.h"
#include "driver/task.h"
#include "initdata/app_init_data.h"
#include "support/host_arch.h"

// The program's version, as the task log shows it: the project's version in
// the top CMakeLists.txt, which the build passes in as HC_VERSION.
constexpr int kHypercorralVersion = HC_VERSION;

// Diagnostics and the client runtime (the timer thread only records the
// client's requests), then the init data into `aid`.
void start_runtime(APP_INIT_DATA& aid);

// From VirtualBox discovery to the decision to start: every check that can
// end the task before the VM is touched. Fills the loop's state from the
// checkpoint record. Runs the steps below in this order; after the job
// description is read, the controller is configured and a job that the
// previous run had finished ends, and one whose time is used up ends after
// the checkpoint is restored.
TaskFlow prepare_task(TASK& task, int argc, char** argv, MONITOR_STATE& state);

// The steps of prepare_task. Those returning TaskFlow may end the task.
// The controller finds VirtualBox; the command line is read.
TaskFlow initialize_controller(TASK& task, int argc, char** argv);
// What the task log says about VirtualBox and the client's set-up.
void log_host_setup(TASK& task);
// A sandboxed client with a VM window, a VirtualBox release this program
// cannot use, a host VirtualBox does not answer on: each ends the task.
TaskFlow check_host(TASK& task);
// The job description, read and stripped of unsafe file names.
TaskFlow read_job_description(TASK& task);
// The shared and scratch directories, the files copied into "shared" and
// the command line written there, as the job asks.
void set_up_shared_folder(VBOX_BASE& vm, int argc, char** argv);
// Everything start-up decides for the controller, written here and nowhere
// else: the VM's names and file names, its CPU count, memory size and
// window, register-only, the job's own forwarded port and the VM limits,
// from the init data, the job, the command line and the timings.
void configure_controller(TASK& task);
// The checkpoint record's ports go to the controller and its times to the
// loop's state, with the first automatic checkpoint's offset.
void restore_checkpoint(TASK& task, MONITOR_STATE& state);

// Creates or reuses the VM, starts it, waits for it to come online and sets
// up the side channels; kGoOn with the VM running.
TaskFlow start_vm(TASK& task, MONITOR_STATE& state);

// The rules start-up applies, exposed for their tests.

// The start-up line naming the host's architecture, and whether this program
// runs translated.
void log_host_arch(const hc::HostArch& host);

// VirtualBox releases this program cannot run jobs on.
bool is_blacklisted_virtualbox_version(const std::string& version_raw);

// Virtual CPUs from the client's CPU count and the command line's request,
// as decimal text; a count above 32 is cut to 32, and one below 1 is 1.
std::string vm_cpu_count(double ncpus, double nthreads);
// The task-log warning for a request that vm_cpu_count cuts to 32.
void warn_if_vm_cpus_cut(double ncpus, double nthreads);

// The client shows the VM's window: asked for one, or a standalone run.
bool shows_vm_window(const APP_INIT_DATA& aid, bool standalone);

// The VM's name and description and its file names.
void set_vm_names(VBOX_BASE& vm, const APP_INIT_DATA& aid, bool standalone, int vmimage);

// Drops the job's file names that could reach outside their directory
// (empty list entries, absolute names, ".." components, control characters), each with
// a task-log line.
void refuse_unsafe_file_names(VBOX_JOB& job);

// A file the job's VM cannot start without, and the folder it must be in.
struct JobFile {
    const char* what;
    std::string name;
    std::string folder;
};
// The disk image (or the multi-attach parent in the project folder), or the
// ISO image and the cache disk, as the VM's creation attaches them.
std::vector<JobFile> files_the_job_needs(const VBOX_BASE& vm, const std::string& slot_dir,
                                         const std::string& project_dir);
// Whether every file is there; each missing one gets a task-log line naming
// it and its folder.
bool job_files_present(const std::vector<JobFile>& files);

// How a failed start ends the task, by what the controller's run returned.
// The texts are numbers of VBOX_BASE::get_error. A start that may succeed
// later exits temporarily with `advice_index` as the client's reason; an
// unrecoverable one finishes with `retval` and the VM removed.
struct StartFailure {
    int error_index = kNoAdvice;  // for the task log
    int advice_index = kNoAdvice;
    bool unrecoverable_error = true;
    bool skip_cleanup = false;
    bool dump_logs = false;
    int retval = 0;
    bool screenshot_and_checkpoint = false;
};
StartFailure start_failure(int run_result);

// How a VM that did not come online ends the task, by what its log shows.
struct NotOnlineFailure {
    int error_index = kNoAdvice;
    int advice_index = kNoAdvice;
    bool unrecoverable_error = true;
    bool dump_logs = false;
    int retval = 0;
    bool write_checkpoint = false;
};
NotOnlineFailure not_online_failure(VBOX_BASE& vm);

#endif
