// The VM controller: the job description extended with what the program
// learns about VirtualBox and the job's VM at run time, and the interface
// through which the task driver drives it. VBOX_BASE implements everything
// that does not depend on how VirtualBox is reached (the life-cycle decision
// run(), cleanup(), log readers and failure tests, reports, helpers); the
// concrete vboxmanage::VBOX_VM (vbox_vm.h) implements the rest by running
// VBoxManage through the runner vbm_popen. What the controller needs from
// outside is handed in: the client (attach_client) and the process runner
// (use_vbm_runner, vbm_process_runner.h).
//
// The members: the model's own first, in their order; then what start-up
// decides (settings), what the host told (host_facts) and what changes
// while the job runs (run_state); then what reading VBox.log keeps.
//
// Where the code lives (the VirtualBox-specific half: vbox_vm.h):
//   vbox_base.cc        this model: construction, the client and the port
//                       record, cleanup, directories, version, floppy,
//                       the VM process's watch
//   vm_bring_up.cc      run(), in the steps of VmBringUp
//   host_ports.cc       the host ports made free before each start and a
//                       taken one replaced (host_ports.h)
//   vbm_runner.cc       the command runner vbm_popen and its trace
//   vm_log.cc           what VBox.log's lines say (its state, guest lines),
//                       the other logs' tails, the failure tests; the
//                       reader of VBox.log itself is vm_log_reader.h
//   host_platform.cc    the host's platform, the job fitted to it
//   creation_marker.cc  whether creation went to its end
//   registration.cc     the registration steps run() takes (VBOX_VM's)
//   run_control.cc      discard_saved_state, beside the pollers
//   leftovers.cc        the VMs of the client's wiped slots swept at
//                       start-up (leftovers.h)
//   snapshots.cc        dump_screenshot
//   failure_report.cc   dumps, the VM's kept logs, advice texts,
//                       report_clean
#ifndef HC_HYPERVISOR_VBOX_BASE_H
#define HC_HYPERVISOR_VBOX_BASE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "hypervisor/vbm_call.h"
#include "hypervisor/vbm_command.h"
#include "hypervisor/vbm_process_runner.h"
#include "hypervisor/vm_limits.h"
#include "hypervisor/vm_log_reader.h"
#include "hypervisor/vm_pause_reason.h"
#include "hypervisor/vm_platform.h"
#include "initdata/app_init_data.h"
#include "jobfiles/vbox_checkpoint.h"
#include "jobfiles/vbox_job.h"
#include "runtime/kavri_status.h"
#include "runtime/task_endings.h"
#include "support/file_stamp.h"
#include "support/folder_watch.h"
#include "support/process_watch.h"

namespace FloppyIONS {
class FloppyIO;
}

// The numbers of the texts VBOX_BASE::get_error returns: advice for the
// task log (kAdvice...) and the short reasons a temporary exit gives the
// client (kReason...).
enum AdviceText : int {
    kNoAdvice = -1,
    kAdviceCleanUpLater = 0,
    kAdviceAlreadyRunning = 1,
    kAdviceNoHardwareAcceleration = 2,
    kAdviceServiceCrashedOnRestore = 3,
    kAdviceSessionLocked = 4,
    kAdviceAccelerationDisabledInBios = 5,
    kAdviceAccelerationLockedByOther = 6,
    kAdviceHostOutOfMemory = 7,
    kAdviceNotOnlineInTime = 8,
    kReasonCleanUp = 9,
    kReasonAccelerationLocked = 10,
    kReasonHostOutOfMemory = 11,
    kReasonNotOnlineInTime = 12,
};

// What start-up decides once for the controller, beyond what the model
// names itself: the driver's configure_controller fills it, and nothing
// else writes it.
namespace hc {

struct VmSettings {
    // How long VirtualBox may take over the long operations.
    VM_LIMITS limits;
    // The job's own pf_host_port, before start-up put the checkpoint's in
    // its place: non-zero when the job fixed the forwarded port.
    int job_pf_host_port = 0;
};

// What the host told about VirtualBox, beyond its directories and version.
struct VmHostFacts {
    // The platform VirtualBox's logs name ("darwin.arm64"); "" when none
    // did and the host's own architecture decided.
    std::string virtualbox_platform;
    // The architecture of the VMs VirtualBox on this host runs.
    hc::VmArch vm_arch = hc::VmArch::kX86;
};

// What changes while the job runs, beyond the model's state flags: what
// the pollers read, what VirtualBox lost, the ports given up.
struct VmRunState {
    // The VM's execution state is kept on disk ('saved'); the next start
    // resumes from it.
    bool saved = false;
    // VirtualBox is saving or restoring the VM's state or taking or
    // deleting a snapshot: an operation that must run to its end.
    bool busy = false;
    // Busy, or starting or stopping: a state that changes by itself.
    bool settling = false;
    // VirtualBox's service went away: the VM process said so in VBox.log,
    // or VBoxManage could not reach the service through all its retries.
    // The VM's work since its last snapshot is lost, and VirtualBox answers
    // nothing until a new service is up.
    bool vbox_service_lost = false;
    // The state name the last successful poll read, as it read it.
    std::string vm_state;
    // The state each poll last reported a change to, as poll reads it from
    // VBox.log and as poll2 reads it from VBoxManage: a change is logged once.
    std::string log_poll_state_logged = "poweredoff";
    std::string vbm_poll_state_logged = "poweroff";
    // Held on the VM's process, looked at once a pass for its end.
    mutable hc::ProcessWatch vm_process_watch;
    // Tells the monitoring loop's readers of VBox.log and of the guest's
    // files whether their folders changed since their last look.
    mutable hc::FolderWatch folder_watch;
    // Why run() could not start the VM: the host port another program holds.
    std::string port_taken_reason;
    // The VM runs, in this run, without the forward of pf_host_port or
    // without its remote-desktop server (another program holds the port and
    // it could not be moved): the client is not told that address.
    bool web_forward_lost = false;
    bool remote_desktop_lost = false;
    // The task log named an extension pack that does not match VirtualBox.
    bool extpack_mismatch_logged = false;
};

}  // namespace hc

class VBOX_BASE : public VBOX_JOB {
  public:
    // The model's own members, in their order.

    // VirtualBox's per-user home; its VBoxSVC.log is the system log.
    std::string virtualbox_home_directory;
    // The project directory followed by "/scratch".
    std::string scratch_directory;
    // Always empty here: VBoxManage is found through PATH.
    std::string virtualbox_install_directory;
    std::string virtualbox_guest_additions;
    // "major.minor.release" or "Unknown".
    std::string virtualbox_version_raw;
    std::string virtualbox_version_display;
    // The floppy mailbox, owned; created by create_vm when the job uses it.
    FloppyIONS::FloppyIO* floppy_io;
    // VBox.log's reader: its tail, position and copying bookkeeping. The
    // members of its own named in the controller's interface are reached
    // here too, by the references that follow it and vm_log_position.
    hc::VmLogReader log_reader;
    // Last captured tail of VBox.log, searched by the failure tests.
    std::string& vm_log = log_reader.vm_log;
    // Newest "Guest Log:" entry already copied to the task log.
    VBOX_TIMESTAMP& last_guest_log_time = log_reader.last_guest_log_time;
    // The VM's name as created, also its folder in the slot directory.
    std::string vm_master_name;
    std::string vm_master_description;
    // Name or UUID placed on every VBoxManage command line.
    std::string vm_name;
    // Number of virtual CPUs as decimal text.
    std::string vm_cpu_count;
    std::string image_filename;
    std::string iso_image_filename;
    std::string cache_disk_filename;
    std::string floppy_image_filename;
    // Highest CPU time of the VM's process tree seen so far, seconds.
    double current_cpu_time;
    bool suspended;
    bool network_suspended;
    bool online;
    bool saving;
    bool restoring;
    bool crashed;
    // start() learnt the VM's process id in this run.
    bool vm_pid_valid;
    // Create or register the VM only, never run it.
    bool register_only;
    int32_t rd_host_port;
    bool headless;
    // Byte offset in VBox.log up to which read_vm_log consumed whole lines.
    int64_t& vm_log_position = log_reader.vm_log_position;
    // Process id of the VM's hypervisor process; 0 = unknown.
    int32_t vm_pid;

    // What start-up decides once, beyond the model's names, CPU count,
    // window and register-only (the driver's configure_controller).
    hc::VmSettings settings;
    // What the host told about VirtualBox beyond its directories and version.
    hc::VmHostFacts host_facts;
    // What changes while the job runs, beyond the model's state flags.
    hc::VmRunState run_state;

    // What reading VBox.log's lines keeps between two reads; log_reader
    // keeps the rest.
    // Why VirtualBox itself paused the VM, from its lines just before the
    // 'Paused' in force (cause kNone: the task's own pause, or a person's),
    // and the number of pauses read so far, so that each is acted on once.
    hc::VmPauseReason vm_pause_reason;
    unsigned int vm_pauses_read = 0;
    // A reason read since the last state line, for the 'Paused' to come.
    hc::VmPauseReason pending_pause_reason;

    VBOX_BASE();
    virtual ~VBOX_BASE();
    VBOX_BASE(const VBOX_BASE&) = delete;
    VBOX_BASE& operator=(const VBOX_BASE&) = delete;

    // Results are 0 for success, otherwise a negative error number or the
    // VirtualBox status code the runner extracted, unless stated.
    virtual int initialize() = 0;
    virtual int create_vm() = 0;
    virtual int register_vm() = 0;
    virtual int deregister_vm(bool delete_media) = 0;
    virtual int deregister_stale_vm() = 0;
    virtual int poll(bool log_state) = 0;
    virtual int poll2(bool log_state) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int poweroff() = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int capture_screenshot() = 0;
    virtual int create_snapshot(double elapsed_time) = 0;
    virtual int cleanup_snapshots(bool delete_active) = 0;
    virtual int restore_snapshot() = 0;
    // Drops the VM's saved execution state ("discardstate"): its next start
    // boots from the disk.
    int discard_saved_state();
    // The VM process that start() launched in this run has not ended.
    bool vm_process_running() const;

    // What run() (and create_vm()) return when the task should go and come
    // back later; also when they stopped between two steps for the client.
    static constexpr int kRunTryLater = -1000;
    // What run() returns when the VM cannot start while another program
    // holds one of its host ports; run_state.port_taken_reason names the port.
    static constexpr int kRunPortTaken = -1001;
    // What the client asks of the task and the init data it gave: the
    // driver hands in the runtime's status and the task's init data, tests
    // their own. Until then the controller sees a client that asks nothing
    // and gave empty init data. Both must outlive the controller.
    void attach_client(const KAVRI_STATUS& status, const APP_INIT_DATA& init_data);
    const APP_INIT_DATA& client_init_data() const { return *client_init_data_; }
    // The client asked the task to quit or to abort, or went away: bringing
    // the VM up stops between two of its steps, for the caller to obey.
    bool client_wants_stop() const;
    // The record that keeps the VM's ports across restarts: VM creation
    // writes the ports it chose to it at once, so that a task stopped before
    // the VM comes online finds them again at its restart. None until the
    // driver hands one in; it must outlive the controller.
    void keep_ports_in(VBOX_CHECKPOINT& record) { port_record_ = &record; }
    // Writes the web and remote-desktop ports to that record, if any.
    void record_ports();
    // Hands VBoxManage's runs to `runner` (the real one by default), which
    // must outlive the controller.
    void use_vbm_runner(hc::VbmProcessRunner& runner) { vbm_process_runner_ = &runner; }

    // Finds which VMs VirtualBox here runs: from the first line of
    // VBoxSVC.log, else of the VM's log, else from the host's own
    // architecture. Logs it once.
    void detect_host_platform();
    // The settings profile of the host's VMs.
    const hc::PlatformProfile& host_profile() const;
    // False, with one log line naming both architectures, when the job's VM
    // cannot run on this host. Otherwise fits the job to what the host's
    // VMs can have (disk controller, graphics, floppy mailbox), logging each
    // change once, and returns true.
    bool fit_job_to_host();

    // Brings the VM from whatever condition it is in to running.
    virtual int run(bool do_restore_snapshot);
    // Power off, keep the VM's logs, deregister with media, wait 5 s; the
    // result is always 0.
    virtual int cleanup();
    virtual void dump_hypervisor_logs(bool include_logs);
    // Removing the VM deletes its folder, and with it VBox.log and
    // VBoxStartup.log, the logs that tell why the job ended: their tails are
    // kept once, by the first call (the clean-up makes it), for the failure
    // reports that come after.
    void keep_vm_folder_logs();
    // The tails of those two logs a failure report shows: the kept ones, else
    // read now.
    void read_vm_folder_logs(std::string& vm_log_tail, std::string& startup_log_tail);
    virtual void dump_hypervisor_status_reports() = 0;
    virtual void dump_vmguestlog_entries();
    virtual int dump_screenshot();
    // The last machine state found in VBox.log, lower case, or the text
    // kVmLogUnreadableText when the log could not be read.
    virtual std::string read_vm_log();
    // VBox.log's new lines read for the state, the pause reasons and the
    // service's loss; the state is log_reader.vm_log_state.
    hc::VmLogResult read_vm_log_lines();
    // 0 registered, -161 not registered, -182 time-out, else a failure.
    virtual int is_registered() = 0;
    virtual bool is_system_ready(std::string& message) = 0;
    virtual bool is_vm_machine_configuration_available();
    // Creation (or registration from the slot's settings) went to its end:
    // a VM registered without it was cut short and is made again.
    virtual bool is_vm_creation_complete();
    virtual void mark_vm_creation_complete();
    void clear_vm_creation_mark();
    virtual bool is_disk_image_registered() = 0;
    // VirtualBox's extension pack provides the remote-desktop server; when
    // not, the task log says why.
    virtual bool is_extpack_installed() = 0;
    virtual bool is_logged_failure_vm_extensions_disabled();
    virtual bool is_logged_failure_vm_extensions_in_use();
    virtual bool is_logged_failure_vm_extensions_not_supported();
    virtual bool is_logged_failure_vm_powerup();
    virtual bool is_logged_failure_host_out_of_memory();
    virtual bool is_logged_failure_guest_job_out_of_memory();
    // The installed version is strictly greater than major.minor.release;
    // false when the version is not known.
    virtual bool is_virtualbox_version_newer(int major, int minor, int release);
    virtual int get_guest_additions(std::string& path) = 0;
    // The working directory (the slot); false when it cannot be read.
    virtual bool get_slot_directory(std::string& dir);
    virtual int get_default_network_interface(std::string& iface) = 0;
    virtual int get_vm_network_bytes_sent(double& bytes) = 0;
    virtual int get_vm_network_bytes_received(double& bytes) = 0;
    virtual int get_vm_process_id() = 0;
    virtual int get_vm_exit_code(unsigned long& exit_code) = 0;
    virtual double get_vm_cpu_time() = 0;
    virtual int get_system_log(std::string& log, bool tail_only, unsigned int buffer_size);
    virtual int get_vm_log(std::string& log, bool tail_only, unsigned int buffer_size);
    virtual int get_trace_log(std::string& log, bool tail_only, unsigned int buffer_size);
    virtual int get_startup_log(std::string& log, bool tail_only, unsigned int buffer_size);
    virtual int set_network_access(bool enabled) = 0;
    virtual int set_cpu_usage(int percent) = 0;
    virtual int set_network_usage(int kilobytes_per_second) = 0;
    // 1 when the floppy channel is off; else 0 with one message received.
    virtual int read_floppy(std::string& data);
    // 1 when the floppy channel is off; else 0 with `data` sent.
    virtual int write_floppy(std::string& data);
    virtual void lower_vm_process_priority() = 0;
    virtual void reset_vm_process_priority() = 0;
    // Kept for the interface; nothing in the program calls these two.
    virtual int launch_vboxsvc();
    virtual int launch_vboxvm();
    // Advice text `index` (0 to 12) for the task log.
    virtual std::string get_error(int index);
    // How report_clean ends the task: the client runtime's endings unless
    // the task hands in its own, so that the task and its controller end
    // through the same door.
    void set_endings(TASK_ENDINGS& endings) { endings_ = &endings; }
    // Ends the task with a finish or a temporary exit, through the task's
    // endings; returns only when the temporary exit could not write its
    // file (-108), or 0 when a test's endings returned. A finish always
    // removes the VM; `skip_cleanup` asks for the VM's logs in the report,
    // read before the removal deletes them. A temporary exit keeps the VM
    // registered, powered off when this task started it.
    virtual int report_clean(bool unrecoverable_error, bool skip_cleanup, bool dump_logs,
                             int retval, std::string error_reason, int temp_delay,
                             std::string temp_reason, double total_cpu_time,
                             double last_checkpoint_cpu_time, double fraction_done,
                             double bytes_sent, double bytes_received);

    // Runs VBoxManage with `command` (which gets "VBoxManage -q " in front),
    // retrying the transient failures, and returns 0 or the failure code.
    // `output` receives what the last attempt printed (standard error
    // merged; its first MiB), plus the advice notes when an error report is
    // written. `how` (vbm_call.h) says what is reported, retried and traced,
    // and the time limit; `item` names the call in the report.
    // A VBoxManage ended by a signal, or by a non-zero exit status without
    // a status code in its output, has failed. `info` (when given) gets how
    // the last attempt ended.
    int vbm_popen(hc::VbmCommand& command, std::string& output, const char* item,
                  const hc::VbmCall& how, hc::VbmCallInfo* info = nullptr);
    // One attempt: no retry, no report. Of the output the first MiB is
    // kept; `info` (when given) gets how the call ended and the count of
    // bytes read past the cap.
    int vbm_popen_raw(hc::VbmCommand& command, std::string& output, unsigned int timeout,
                      hc::VbmCallInfo* info = nullptr);
    // The task-log report of a failed call: what it was for, its result,
    // the command and what VirtualBox printed.
    static void log_vbm_failure(const char* item, int result, const hc::VbmCommand& command,
                                const std::string& output);
    // Appends one attempt to vbox_trace.txt (and the line to vbox_replay.txt);
    // an ending other than exit status 0 and the bytes cut from the output
    // are noted with it.
    static void vbm_trace(const hc::VbmCommand& command, const std::string& output, int result,
                          const hc::VbmCallInfo& info = hc::VbmCallInfo());
    // Appends the command line to vbox_replay.txt.
    static void vbm_replay(const hc::VbmCommand& command);

    // Doubles every "%" so that `text` prints literally as a format.
    static void sanitize_format(std::string& text);
    // The init data's project directory followed by "/scratch"; true when
    // `dir` is not empty.
    bool get_scratch_directory(std::string& dir) const;

  private:
    const KAVRI_STATUS* client_status_;
    const APP_INIT_DATA* client_init_data_;
    hc::VbmProcessRunner* vbm_process_runner_;
    TASK_ENDINGS* endings_ = &runtime_endings();
    VBOX_CHECKPOINT* port_record_ = nullptr;
    bool vm_folder_logs_kept_ = false;
    std::string kept_vm_log_;
    std::string kept_startup_log_;
};

#endif
