#include "driver/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "driver/endings.h"
#include "driver/guest_files.h"
#include "driver/side_channels.h"
#include "tasklog/vboxlogging.h"
#include "hypervisor/leftovers.h"
#include "hypervisor/vbm_status.h"
#include "hypervisor/vm_wait.h"
#include "runtime/app_status.h"
#include "runtime/init_data_runtime.h"
#include "runtime/kavri_options.h"
#include "runtime/kavri_status.h"
#include "runtime/runtime_init.h"
#include "support/clock.h"
#include "support/confined_file.h"
#include "support/diagnostics.h"
#include "support/error_numbers.h"
#include "support/file_util.h"
#include "support/filesys.h"
#include "support/md5.h"
#include "support/numbers.h"
#include "support/resolve_filename.h"
#include "support/str_util.h"
#include "support/xml_fragment.h"

namespace {

const int kIncompatibleDelay = 86400;
const int kStartFailureDelay = 86400;
const int kQuitDelay = 86400;
// The exit status (without a finish file) of a start that finds the job's
// time used up.
const int kExitTimeUsedUp = 197;
const int kMaxCpus = 32;
// The first automatic checkpoint comes up to this many seconds late, so
// that many tasks started together do not all snapshot at once.
const double kCheckpointOffsetRange = 600;
const char kSharedDir[] = "shared";
// VirtualBox's own code for a medium whose file is missing (VBOX_E_FILE_ERROR):
// the finish status of a job whose files are not all there.
const int kMissingFileStatus = static_cast<int>(0x80BB0004u);

// A name as the task log may show it: control characters become "?".
std::string printable(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

bool is_safe_name(const std::string& name) {
    return !name.empty() && is_valid_filename(name.c_str());
}

void refuse_name(const char* key, const std::string& name) {
    vboxlog_msg(
        "ERROR: Ignoring %s '%s' of the job description: not a file name inside its "
        "directory.",
        key, printable(name).c_str());
}

void refuse_single(const char* key, std::string& name) {
    if (name.empty() || is_safe_name(name)) return;
    refuse_name(key, name);
    name.clear();
}

template <typename T, typename Name>
void refuse_in_list(const char* key, std::vector<T>& list, Name name_of) {
    auto unsafe = [&](const T& item) {
        const std::string& name = name_of(item);
        if (is_safe_name(name)) return false;
        refuse_name(key, name);
        return true;
    };
    list.erase(std::remove_if(list.begin(), list.end(), unsafe), list.end());
}

// "shared" or the scratch directory: created when missing.
void make_directory(const char* path, const char* create_error, const char* kind_error) {
    if (!kavri_file_exists(path)) {
        int rc = kavri_mkdir(path);
        if (rc) vboxlog_msg(create_error, kavrierror(rc));
    } else if (!is_dir_follow_symlinks(path)) {
        vboxlog_msg("%s", kind_error);
    }
}

// A new file "shared/" + `name`, for writing. The guest controls the
// folder: whatever it left there (a link out of the slot, a FIFO) is
// neither written through nor waited on.
FILE* create_in_shared(const std::string& name) {
    int fd = open_confined(kSharedDir, name.c_str(), O_WRONLY | O_CREAT);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

// The name a copy of `name` has in "shared" until it is whole: hidden,
// beside the place it is going to.
std::string partial_copy_name(const std::string& name) {
    size_t slash = name.rfind('/');
    size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, leaf) + "." + name.substr(leaf) + ".copying";
}

// Copies the slot file `source` to "shared/" + `name` under a temporary
// name, renamed once the copy is whole: a copy cut short (a read error, a
// full disk, the task killed) never passes for the file, and the next
// start makes it again. 0 or an error number.
int copy_into_shared(const std::string& source, const std::string& name) {
    std::string partial = partial_copy_name(name);
    // What a start killed during its copy left.
    delete_confined(kSharedDir, partial.c_str());
    FILE* in = kavri_fopen(source.c_str(), "rb");
    if (!in) return ERR_FOPEN;
    int rc = ERR_FOPEN;
    if (FILE* out = create_in_shared(partial)) {
        rc = copy_stream(in, out);
        if (fclose(out) != 0 && rc == 0) rc = ERR_FCLOSE;
    }
    fclose(in);
    if (rc == 0 && rename_confined(kSharedDir, partial.c_str(), name.c_str()) != 0) {
        rc = ERR_RENAME;
    }
    if (rc) delete_confined(kSharedDir, partial.c_str());
    return rc;
}

void set_up_shared_directories(VBOX_BASE& vm) {
    make_directory(kSharedDir, "ERROR: couldn't create shared directory: %s.",
                   "ERROR: 'shared' exists but is not a directory.");
    std::string scratch;
    if (vm.get_scratch_directory(scratch)) {
        make_directory(scratch.c_str(), "ERROR: couldn't create scratch directory: %s.",
                       "ERROR: 'scratch' exists but is not a directory.");
    } else {
        // Without a project directory (a standalone run) the scratch
        // directory would be "/scratch" at the root of the host.
        vboxlog_msg("NOTE: No project directory: the scratch directory is left out.");
    }
    for (const std::string& name : vm.copy_to_shared) {
        struct stat kept;
        if (stat_confined(kSharedDir, name.c_str(), kept) == 0) continue;
        // Something else the guest put there (a link, a directory) stays.
        int rc = errno == ENOENT ? 0 : ERR_FOPEN;
        // A slot file may be the client's link to the file in the project.
        std::string source;
        kavri_resolve_filename_s(name.c_str(), source);
        if (rc == 0) rc = copy_into_shared(source, name);
        if (rc == 0) {
            vboxlog_msg("Successfully copied '%s' to the shared directory.", name.c_str());
        } else {
            vboxlog_msg("Failed to copy '%s' to the shared directory.", name.c_str());
            vboxlog_msg("  %s (%d); it is copied at the next start.", kavrierror(rc), rc);
        }
    }
}

void copy_cmdline_to_shared(int argc, char** argv) {
    delete_confined(kSharedDir, "cmdline");
    FILE* f = create_in_shared("cmdline");
    if (!f) {
        vboxlog_msg("Couldn't create shared/cmdline");
        return;
    }
    for (int i = 1; i < argc; i++) fprintf(f, "%s ", argv[i] ? argv[i] : "");
    fclose(f);
}

// The screenshot and checkpoint some failed starts leave behind.
void save_failed_start(TASK& task, MONITOR_STATE& state, bool screenshot) {
    if (screenshot && task.vm.online) task.vm.capture_screenshot();
    task.checkpoint.update(state.elapsed_time, state.cpu_time);
}

// Before anything of this run is registered, the VM left by an earlier run
// is addressed by its own name; VirtualBox tells whether it still runs, so
// that a clean-up powers it off first.
void take_over_left_vm(VBOX_BASE& vm) {
    vm.vm_name = vm.vm_master_name;
    vm.poll2(false);
}

// The guest's completion file outlived the previous run, killed while it
// removed the VM: the job is done and its result is in "shared". Starting
// again would fail on the deleted disk, so only what is left of the VM is
// removed and the task finishes with the guest's status.
TaskFlow finish_completed_job(TASK& task) {
    vboxlog_msg("NOTE: The previous run had already finished the job.");
    take_over_left_vm(task.vm);
    return finish_from_completion_file(task);
}

// The job's time was used up by earlier runs: what they left of the VM is
// removed, and the task exits with 197 through the runtime, which releases
// the slot.
TaskFlow end_used_up_job(TASK& task, double elapsed_time) {
    VBOX_BASE& vm = task.vm;
    vboxlog_msg(
        "NOTE: The job has used up its time: elapsed time '%f' exceeds the job duration '%f'. "
        "Removing the VM.",
        elapsed_time, vm.job_duration);
    take_over_left_vm(vm);
    vm.cleanup();
    return exit_task(task, kExitTimeUsedUp);
}

// Quit and abort, seen between the steps that bring the VM up or while it
// comes online, end the task as in the monitoring loop: a quit powers the
// VM off (a later start goes on from there), an abort is the failure
// sequence, which removes the VM.
TaskFlow obey_client(TASK& task) {
    if (kavri_status.no_heartbeat || kavri_status.quit_request) {
        task.vm.poweroff();
        return exit_task_temporarily(task, kQuitDelay, nullptr, false);
    }
    return failure_sequence(task);
}

TaskFlow report_clean(TASK& task, MONITOR_STATE& state, bool unrecoverable, bool skip_cleanup,
                      bool dump_logs, int retval, int error_index, int advice_index) {
    VBOX_BASE& vm = task.vm;
    std::string error = error_index >= 0 ? vm.get_error(error_index) : std::string();
    std::string advice = advice_index >= 0 ? vm.get_error(advice_index) : std::string();
    int rc = vm.report_clean(unrecoverable, skip_cleanup, dump_logs, retval, error,
                             kStartFailureDelay, advice, state.cpu_time, state.cpu_time, 0, 0, 0);
    if (rc == 0) return TaskFlow::kEnded;
    return end_after_failed_temporary_exit(task, rc);
}

}  // namespace

bool is_blacklisted_virtualbox_version(const std::string& version_raw) {
    for (const char* bad : {"4.2.6", "4.2.18", "4.3.0"}) {
        if (version_raw.find(bad) != std::string::npos) return true;
    }
    return false;
}

namespace {

// The command line's request, else the client's count; 1 when neither asks
// for more. Either is cut to kMaxCpus.
double requested_vm_cpus(double ncpus, double nthreads) {
    if (!(ncpus > 1 || nthreads > 1)) return 1;
    return nthreads == 0 ? ncpus : nthreads;
}

}  // namespace

void warn_if_vm_cpus_cut(double ncpus, double nthreads) {
    double count = requested_vm_cpus(ncpus, nthreads);
    if (count > kMaxCpus) {
        vboxlog_msg(
            "WARNING: Virtualbox only allows up to 32 processors to be allocated to a VM, "
            "resetting to 32.  (%f allocated)",
            count);
    }
}

std::string vm_cpu_count(double ncpus, double nthreads) {
    double count = requested_vm_cpus(ncpus, nthreads);
    if (count > kMaxCpus) count = kMaxCpus;
    if (!(count >= 1)) count = 1;
    char text[32];
    snprintf(text, sizeof text, "%d", double_to_int(ceil(count)));
    return text;
}

void set_vm_names(VBOX_BASE& vm, const APP_INIT_DATA& aid, bool standalone, int vmimage) {
    char buf[256];
    if (standalone) {
        vm.vm_master_name = "kavri_standalone";
        vm.vm_master_description = "standalone";
        vm.image_filename = "vm_image.vdi";
        if (vm.enable_floppyio) {
            snprintf(buf, sizeof buf, "%s.%s", "vm_floppy", "img");
            vm.floppy_image_filename = buf;
        }
    } else {
        vm.vm_master_name = "kavri_" + md5_string(std::string(aid.result_name)).substr(0, 16);
        vm.vm_master_description = aid.result_name;
        if (vmimage) {
            snprintf(buf, sizeof buf, "%s_%d.%s", "vm_image", vmimage, "vdi");
            vm.image_filename = buf;
        } else {
            vm.image_filename = "vm_image.vdi";
        }
        if (vm.enable_floppyio) {
            snprintf(buf, sizeof buf, "%s_%d.%s", "vm_floppy", aid.slot, "img");
            vm.floppy_image_filename = buf;
        }
    }
    if (vm.enable_cache_disk) vm.cache_disk_filename = "vm_cache.vdi";
    if (vm.enable_isocontextualization) vm.iso_image_filename = "vm_isocontext.iso";
}

void refuse_unsafe_file_names(VBOX_JOB& job) {
    refuse_single("fraction_done_filename", job.fraction_done_filename);
    refuse_single("heartbeat_filename", job.heartbeat_filename);
    refuse_single("completion_trigger_file", job.completion_trigger_file);
    refuse_single("temporary_exit_trigger_file", job.temporary_exit_trigger_file);
    refuse_in_list("copy_to_shared", job.copy_to_shared,
                   [](const std::string& s) -> const std::string& { return s; });
    refuse_in_list("trickle_trigger_file", job.trickle_trigger_files,
                   [](const std::string& s) -> const std::string& { return s; });
    refuse_in_list(
        "intermediate_upload_file", job.intermediate_uploads,
        [](const VBOX_INTERMEDIATE_UPLOAD& u) -> const std::string& { return u.filename; });
}

std::vector<JobFile> files_the_job_needs(const VBOX_BASE& vm, const std::string& slot_dir,
                                         const std::string& project_dir) {
    std::vector<JobFile> files;
    if (!vm.enable_isocontextualization) {
        if (vm.multiattach_vdi_file.empty()) {
            files.push_back({"disk image", vm.image_filename, slot_dir});
        } else {
            files.push_back({"multi-attach parent disk", vm.multiattach_vdi_file, project_dir});
        }
        return files;
    }
    files.push_back({"ISO image", vm.iso_image_filename, slot_dir});
    if (vm.enable_cache_disk) files.push_back({"cache disk", vm.cache_disk_filename, slot_dir});
    return files;
}

bool job_files_present(const std::vector<JobFile>& files) {
    bool all = true;
    for (const JobFile& f : files) {
        struct stat st;
        if (stat((f.folder + "/" + f.name).c_str(), &st) == 0) continue;
        vboxlog_msg("ERROR: The job's %s '%s' is missing: it is not in the folder '%s'.",
                    f.what, printable(f.name).c_str(), printable(f.folder).c_str());
        all = false;
    }
    return all;
}

namespace {

// A start that may succeed later: the VM stays and the task exits
// temporarily, asking the client to let it clean up.
StartFailure start_again_later(int error, int run_result) {
    StartFailure f;
    f.error_index = error;
    f.advice_index = kReasonCleanUp;
    f.unrecoverable_error = false;
    f.retval = run_result;
    return f;
}

// A start that cannot succeed: the task finishes, a screenshot and the
// checkpoint saved first.
StartFailure start_given_up(int error, int retval) {
    StartFailure f;
    f.error_index = error;
    f.retval = retval;
    f.screenshot_and_checkpoint = true;
    return f;
}

// A VM that may come online at a later start: the task exits temporarily
// with `reason`.
NotOnlineFailure not_online_later(int error, int reason) {
    NotOnlineFailure f;
    f.error_index = error;
    f.advice_index = reason;
    f.unrecoverable_error = false;
    return f;
}

// A VM that cannot come online on this host: the task finishes.
NotOnlineFailure not_online_given_up(int error) {
    NotOnlineFailure f;
    f.error_index = error;
    f.retval = ERR_EXEC;
    f.write_checkpoint = true;
    return f;
}

}  // namespace

StartFailure start_failure(int run_result) {
    if (run_result == VBOX_BASE::kRunTryLater) {
        return start_again_later(kAdviceCleanUpLater, run_result);
    }
    if (run_result == VBM_SESSION_LOCKED) {
        return start_again_later(kAdviceSessionLocked, run_result);
    }
    if (run_result == ERR_NOT_EXITED) return start_again_later(kAdviceAlreadyRunning, run_result);
    // Where the VM cannot run here or VirtualBox's service crashed, the
    // VM's logs say why: the report takes them before the clean-up.
    StartFailure f;
    if (run_result == ERR_INVALID_PARAM) {
        f = start_given_up(kAdviceNoHardwareAcceleration, ERR_EXEC);
        f.skip_cleanup = true;
    } else if (run_result == VBM_RPC_SERVER_UNAVAILABLE) {
        f = start_given_up(kAdviceServiceCrashedOnRestore, ERR_EXEC);
        f.skip_cleanup = true;
    } else {
        f = start_given_up(kNoAdvice, run_result);
        f.dump_logs = true;
    }
    return f;
}

NotOnlineFailure not_online_failure(VBOX_BASE& vm) {
    if (vm.is_logged_failure_vm_extensions_disabled()) {
        return not_online_given_up(kAdviceAccelerationDisabledInBios);
    }
    if (vm.is_logged_failure_vm_extensions_not_supported()) {
        return not_online_given_up(kAdviceNoHardwareAcceleration);
    }
    if (vm.is_logged_failure_vm_extensions_in_use()) {
        return not_online_later(kAdviceAccelerationLockedByOther, kReasonAccelerationLocked);
    }
    if (vm.is_logged_failure_host_out_of_memory()) {
        return not_online_later(kAdviceHostOutOfMemory, kReasonHostOutOfMemory);
    }
    NotOnlineFailure f = not_online_later(kAdviceNotOnlineInTime, kReasonNotOnlineInTime);
    f.dump_logs = true;
    return f;
}

void log_host_arch(const hc::HostArch& host) {
    if (host.translated) {
        vboxlog_msg("Detected: Host architecture %s, running translated (%s code)",
                    hc::cpu_name(host.cpu), hc::cpu_name(hc::build_cpu()));
    } else {
        vboxlog_msg("Detected: Host architecture %s, running natively", hc::cpu_name(host.cpu));
    }
}

void start_runtime(APP_INIT_DATA& aid) {
    kavri_init_diagnostics(kDiagnosticsFlags);
    // The timer thread only records the client's requests; the monitoring
    // loop carries them out and sends the status messages itself.
    KAVRI_OPTIONS options;
    options.is_main_program = 1;
    options.watch_heartbeat = 1;
    options.handle_control_msgs = 1;
    kavri_init_options(options);
    vboxlog_msg("Detected: hypercorral %d", kHypercorralVersion);
    log_host_arch(hc::host_arch());
    kavri_parse_init_data_file();
    kavri_get_init_data(aid);
    vboxlog_msg("Detected: KAVRI client v%d.%d.%d", aid.major_version, aid.minor_version,
                aid.release);
}

TaskFlow initialize_controller(TASK& task, int argc, char** argv) {
    VBOX_BASE& vm = task.vm;
    int rc = vm.initialize();
    if (rc) {
        vboxlog_msg("ERROR: VM initialization failed: %d", rc);
        if (vm.run_state.vbox_service_lost) return exit_after_service_loss(task);
        return finish_task(task, rc);
    }
    if (argc > 1) parse_options(argc, argv, task.settings);
    return TaskFlow::kGoOn;
}

bool shows_vm_window(const APP_INIT_DATA& aid, bool standalone) {
    return aid.vbox_window || standalone;
}

void log_host_setup(TASK& task) {
    VBOX_BASE& vm = task.vm;
    const APP_INIT_DATA& aid = task.aid;
    if (!vm.virtualbox_version_display.empty()) {
        vboxlog_msg("Detected: %s", vm.virtualbox_version_display.c_str());
    }
    if (kavri_file_exists((std::string(aid.project_dir) + "/app_info.xml").c_str())) {
        vboxlog_msg("Detected: Anonymous Platform Enabled");
    }
    if (aid.using_sandbox) vboxlog_msg("Detected: Sandbox Configuration Enabled");
    if (shows_vm_window(aid, kavri_is_standalone())) {
        vboxlog_msg("Detected: Headless Mode Disabled");
    }
}

TaskFlow check_host(TASK& task) {
    VBOX_BASE& vm = task.vm;
    const APP_INIT_DATA& aid = task.aid;
    if (aid.using_sandbox && aid.vbox_window) {
        vboxlog_msg("Invalid configuration detected.");
        vboxlog_msg(
            "NOTE: KAVRI cannot be installed as a service and run VirtualBox in headful mode at "
            "the same time.");
        return exit_task_temporarily(task, kIncompatibleDelay,
                                     "Incompatible configuration detected.", false);
    }
    if (is_blacklisted_virtualbox_version(vm.virtualbox_version_raw)) {
        vboxlog_msg(
            "Incompatible version of VirtualBox detected. Please upgrade to a later version.");
        return exit_task_temporarily(task, kIncompatibleDelay,
                                     "Incompatible version of VirtualBox detected; please upgrade.",
                                     true);
    }
    std::string message;
    if (!vm.is_system_ready(message)) {
        vboxlog_msg("ERROR: VBoxManage list hostinfo failed");
        if (vm.run_state.vbox_service_lost) return exit_after_service_loss(task);
        return finish_task(task, 1);
    }
    return TaskFlow::kGoOn;
}

TaskFlow read_job_description(TASK& task) {
    VBOX_BASE& vm = task.vm;
    int rc = vm.VBOX_JOB::parse();
    if (rc) {
        vboxlog_msg("ERROR: Cannot parse job file: %d", rc);
        return finish_task(task, rc);
    }
    refuse_unsafe_file_names(vm);
    if (!vm.heartbeat_filename.empty()) {
        vboxlog_msg("Detected: Heartbeat check (file: '%s' every %f seconds)",
                    vm.heartbeat_filename.c_str(), vm.minimum_heartbeat_interval);
    }
    // Often a misspelt key: the job then idles until the client gives up.
    if (vm.completion_trigger_file.empty() && vm.job_duration == 0) {
        vboxlog_msg(
            "NOTE: The job has no completion_trigger_file and no job_duration: it ends only when "
            "the guest powers the VM off.");
    }
    return TaskFlow::kGoOn;
}

void set_up_shared_folder(VBOX_BASE& vm, int argc, char** argv) {
    if (vm.enable_shared_directory) set_up_shared_directories(vm);
    if (vm.copy_cmdline_to_shared) copy_cmdline_to_shared(argc, argv);
}

void configure_controller(TASK& task) {
    VBOX_BASE& vm = task.vm;
    const APP_INIT_DATA& aid = task.aid;
    bool standalone = kavri_is_standalone();
    set_vm_names(vm, aid, standalone, task.settings.vmimage);
    vm.vm_cpu_count = vm_cpu_count(aid.ncpus, task.settings.nthreads);
    if (task.settings.memory_size_mb != 0) vm.memory_size_mb = task.settings.memory_size_mb;
    // A sandboxed client with a window never gets here (check_host).
    vm.headless = !shows_vm_window(aid, standalone);
    vm.register_only = task.settings.register_only;
    vm.settings.job_pf_host_port = vm.pf_host_port;
    vm.settings.limits = task.timings.vm_limits;
}

void restore_checkpoint(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    // A missing or unreadable record leaves zeros: a fresh start.
    task.checkpoint.parse();
    vm.pf_host_port = task.checkpoint.webapi_port;
    vm.rd_host_port = task.checkpoint.remote_desktop_port;
    vm.keep_ports_in(task.checkpoint);

    double offset = 0;
    if (!vm.disable_automatic_checkpoints) {
        srand(static_cast<unsigned int>(getpid()));
        offset = hc::clock().random() * kCheckpointOffsetRange;
        vboxlog_msg("Feature: Checkpoint interval offset (%d seconds)", double_to_int(offset));
        vboxlog_msg("Detected: Minimum checkpoint interval (%f seconds)",
                    vm.minimum_checkpoint_interval);
    }
    state.start_from(task.checkpoint, offset, task.timings.network_passes);
}

TaskFlow prepare_task(TASK& task, int argc, char** argv, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (initialize_controller(task, argc, argv) == TaskFlow::kEnded) return TaskFlow::kEnded;
    log_host_setup(task);
    if (check_host(task) == TaskFlow::kEnded) return TaskFlow::kEnded;
    if (read_job_description(task) == TaskFlow::kEnded) return TaskFlow::kEnded;
    configure_controller(task);
    // A job short of a file ends before anything is made for it. A job the
    // previous run finished may have lost its disk with its VM.
    if (!shared_file_exists(vm.completion_trigger_file)) {
        std::string slot_dir;
        if (!vm.get_slot_directory(slot_dir)) slot_dir = ".";
        if (!job_files_present(files_the_job_needs(vm, slot_dir, task.aid.project_dir))) {
            vboxlog_msg("NOTE: Nothing was made for the job; it ends with VirtualBox's code for a "
                        "missing file (VBOX_E_FILE_ERROR).");
            return finish_task(task, kMissingFileStatus);
        }
    }
    // A job this host cannot run ends before anything is made for it, with
    // VirtualBox's own code, so that the server sends it elsewhere.
    vm.detect_host_platform();
    if (!vm.fit_job_to_host()) return finish_task(task, VBM_PLATFORM_ARCH_NOT_SUPPORTED);
    // Only a client's slots have siblings that are the client's too.
    if (!kavri_is_standalone()) vboxmanage::sweep_wiped_slots(vm);
    set_up_shared_folder(vm, argc, argv);

    if (shared_file_exists(vm.completion_trigger_file)) return finish_completed_job(task);
    warn_if_vm_cpus_cut(task.aid.ncpus, task.settings.nthreads);
    restore_checkpoint(task, state);

    if (vm.job_duration != 0 && state.elapsed_time > vm.job_duration) {
        return end_used_up_job(task, state.elapsed_time);
    }
    return TaskFlow::kGoOn;
}

namespace {

// Another program holds one of the VM's host ports: it may let it go soon.
const int kPortTakenDelay = 300;

bool hypervisor_refused_power_up(VBOX_BASE& vm) {
    // The tail as it is now holds a failed power-up's lines.
    vm.log_reader.read_tail_now(vm.vm_master_name);
    return vm.is_logged_failure_vm_extensions_disabled() ||
           vm.is_logged_failure_vm_extensions_not_supported() ||
           vm.is_logged_failure_vm_extensions_in_use() || vm.is_logged_failure_host_out_of_memory();
}

// `keep_logs`: the log tails go into the task log whatever the cause, as
// a refused power-up's own lines there are its diagnosis.
TaskFlow end_not_online(TASK& task, MONITOR_STATE& state, bool keep_logs) {
    NotOnlineFailure f = not_online_failure(task.vm);
    if (keep_logs) f.dump_logs = true;
    if (f.write_checkpoint) save_failed_start(task, state, false);
    return report_clean(task, state, f.unrecoverable_error, false, f.dump_logs, f.retval,
                        f.error_index, f.advice_index);
}

}  // namespace

TaskFlow start_vm(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;

    int rc = vm.run(state.cpu_time > 0);
    if (rc && vm.client_wants_stop()) return obey_client(task);
    if (rc == VBOX_BASE::kRunPortTaken) {
        return exit_task_temporarily(task, kPortTakenDelay, vm.run_state.port_taken_reason.c_str(),
                                     false);
    }
    if (rc) {
        vboxlog_msg("ERROR: VM failed to start");
        // VirtualBox could not be reached through all the retries: nothing
        // is wrong with the job.
        if (vm.run_state.vbox_service_lost) return exit_after_service_loss(task);
        // A power-up the hypervisor refused (disabled, missing, held by
        // another program, out of memory) fails startvm itself: VirtualBox's
        // log says which, and the job ends as for a VM that stops at once,
        // with the advice that fits the host.
        if (hypervisor_refused_power_up(vm)) return end_not_online(task, state, true);
        StartFailure f = start_failure(rc);
        if (f.screenshot_and_checkpoint) save_failed_start(task, state, true);
        return report_clean(task, state, f.unrecoverable_error, f.skip_cleanup, f.dump_logs,
                            f.retval, f.error_index, f.advice_index);
    }

    vboxlog_msg("Reporting VM Process ID to KAVRI.");
    // A restart goes on from where the guest was: the client's progress
    // must not fall back to 0 until the guest writes again.
    progress_at_start(task, state);
    kavri_report_app_status_aux(state.cpu_time, state.cpu_time, state.fraction_done, vm.vm_pid, 0,
                                0);

    // Restoring a large saved state takes longer than the usual wait. The
    // client is obeyed meanwhile.
    bool client_stop = false;
    wait_for_vm(
        vm, task.timings.online_wait, [&] { vm.poll(true); },
        [&] {
            client_stop = vm.client_wants_stop();
            return client_stop || vm.run_state.vbox_service_lost || (vm.online && !vm.restoring);
        });
    if (client_stop) return obey_client(task);
    // The VM process ended with VirtualBox's service while it came up.
    if (vm.run_state.vbox_service_lost) return exit_after_service_loss(task);

    vm.lower_vm_process_priority();

    if (!vm.online) return end_not_online(task, state, false);

    set_floppy_image(task.aid, vm);
    report_web_graphics_url(vm);
    report_remote_desktop_info(vm);

    task.checkpoint.webapi_port = vm.pf_host_port;
    task.checkpoint.remote_desktop_port = vm.rd_host_port;
    task.checkpoint.update(state.elapsed_time, state.cpu_time);

    // The first pass then applies the throttles and the checkpoint interval.
    kavri_status.reread_app_info = 1;
    return TaskFlow::kGoOn;
}
