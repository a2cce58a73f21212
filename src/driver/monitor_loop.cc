#include "driver/monitor_loop.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "driver/endings.h"
#include "driver/guest_files.h"
#include "driver/side_channels.h"
#include "tasklog/vboxlogging.h"
#include "hypervisor/vbm_status.h"
#include "runtime/app_status.h"
#include "runtime/checkpoint.h"
#include "runtime/graphics_status.h"
#include "runtime/init_data_runtime.h"
#include "runtime/kavri_status.h"
#include "support/file_util.h"
#include "support/numbers.h"
#include "support/time_util.h"

namespace {

// A pass is stretched to this long.
const double kPassLength = 1.0;
// A pass measured as longer than this (a clock jump, a sleeping host)
// counts as taking no time.
const double kLongestPass = 60.0;
const int kQuitDelay = 86400;
// How long the last status before a finish waits for the channel, in steps.
const double kLastProgressWait = 2.0;
const double kLastProgressStep = 0.1;

// The job is suspended by the client or the VM is paused.
bool job_suspended(TASK& task) {
    return kavri_status.suspended || task.vm.suspended;
}

// Before a checkpoint record is written the CPU time is read anew: the
// pass's reading may be ten passes old, and before the first one a record
// with no CPU time would have the next start boot the disk instead of
// restoring the snapshot just taken. A reading that failed (0) never takes
// time back.
void read_cpu_time_now(TASK& task, MONITOR_STATE& state) {
    double now = task.vm.get_vm_cpu_time() + state.restored_cpu_time;
    if (now > state.cpu_time) state.cpu_time = now;
}

// A snapshot for a checkpoint; on success the checkpoint record is written
// and the runtime told.
int take_checkpoint(TASK& task, MONITOR_STATE& state) {
    int rc = task.vm.create_snapshot(state.elapsed_time);
    if (rc == 0) {
        read_cpu_time_now(task, state);
        task.checkpoint.update(state.elapsed_time, state.cpu_time);
        kavri_checkpoint_completed();
    }
    return rc;
}

// Polls the VM until a poll succeeds or has failed too often.
TaskFlow poll_vm(TASK& task, MONITOR_STATE& state, double& pass_start) {
    state.poll_failures = 0;
    int rc;
    while ((rc = task.vm.poll(true)) != 0) {
        vboxlog_msg("WARNING: Hypercorral poll command returned %d.", rc);
        if (state.poll_failures >= task.timings.poll_failure_limit) {
            vboxlog_msg("ERROR: Hypercorral poll command failed too often. ");
            return failure_sequence(task);
        }
        pace_pass(task, state, pass_start);
        state.poll_failures++;
        pass_start = dtime();
    }
    return TaskFlow::kGoOn;
}

// The client went away or asked the task to quit.
TaskFlow quit(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    vboxlog_msg("NOTE: The client %s; the VM stops until the client starts the task again.",
                kavri_status.quit_request ? "asked the task to quit" : "stopped answering");
    vm.reset_vm_process_priority();
    // Without VirtualBox's service there is no VM left to save or stop.
    if (vm.run_state.vbox_service_lost) {
        return exit_task_temporarily(task, kQuitDelay, nullptr, false);
    }
    if (vm.enable_vm_savestate_usage) {
        take_checkpoint(task, state);
        vm.stop();
    } else {
        vm.poweroff();
    }
    return exit_task_temporarily(task, kQuitDelay, nullptr, false);
}

// The guest's heartbeat file: the first check only needs the file to be
// there; each later one needs it to have been modified since the check
// before.
TaskFlow check_heartbeat(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.heartbeat_filename.empty()) return TaskFlow::kGoOn;
    if (state.elapsed_time < state.last_heartbeat_check_time + vm.minimum_heartbeat_interval) {
        return TaskFlow::kGoOn;
    }
    bool failed = false;
    bool missing = false;
    if (!shared_file_exists(vm.heartbeat_filename)) {
        vboxlog_msg("VM Heartbeat file specified, but missing.");
        missing = true;
    }
    struct stat status;
    if (shared_stat(vm.heartbeat_filename, status) != 0) {
        vboxlog_msg("VM Heartbeat file specified, but missing file system status. (errno = '%d')",
                    errno);
        failed = true;
    } else {
        time_t baseline =
            state.first_heartbeat_check ? status.st_mtime - 1 : state.last_heartbeat_mtime;
        if (status.st_mtime <= baseline) {
            vboxlog_msg("VM Heartbeat file specified, but missing heartbeat.");
            failed = true;
        } else {
            state.last_heartbeat_check_time = state.elapsed_time;
            if (missing) {
                failed = true;
            } else {
                state.first_heartbeat_check = false;
                state.last_heartbeat_mtime = status.st_mtime;
            }
        }
    }
    return failed ? failure_sequence(task) : TaskFlow::kGoOn;
}

// The guest asked for a temporary exit: checkpoint, power off and go,
// with its delay and message.
TaskFlow exit_on_guest_request(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    vboxlog_msg("VM Temporary Exit File Detected.");
    bool is_notice = false;
    std::string message;
    read_temporary_exit_file_info(state.temporary_exit_delay, is_notice, message, vm);
    if (!message.empty()) vboxlog_msg("VM Temporary Exit Message: %s.", message.c_str());
    shared_delete_file(vm.temporary_exit_trigger_file);
    vm.reset_vm_process_priority();
    take_checkpoint(task, state);
    vm.poweroff();
    if (is_notice) {
        return exit_task_temporarily(task, state.temporary_exit_delay, message.c_str(), true);
    }
    return exit_task_temporarily(task, state.temporary_exit_delay, nullptr, false);
}

// The VM was saved without the task asking: the host shut down, or the
// volunteer saved it from VirtualBox's window. The job is not done, and the
// saved state holds its work since the last checkpoint: the VM is kept with
// it, the checkpoint record catches up and the next start resumes the VM.
TaskFlow exit_after_outside_save(TASK& task, MONITOR_STATE& state) {
    vboxlog_msg("NOTE: The VM was saved from outside the task; it resumes at the next start.");
    char reason[256];
    snprintf(reason, sizeof reason,
             "VM was saved from outside (host shutdown or VirtualBox window). Will resume in %d "
             "sec.",
             kRetryDelay);
    return exit_with_saved_state(task, state.elapsed_time, state.cpu_time, kRetryDelay, reason);
}

// Ends the task when the guest or the hypervisor failed, or the VM stopped.
TaskFlow check_vm_state(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.online) {
        if (!vm.is_logged_failure_guest_job_out_of_memory()) return TaskFlow::kGoOn;
        vboxlog_msg("ERROR: VM reports there is not enough memory to finish the task.");
        vm.reset_vm_process_priority();
        vm.dump_hypervisor_logs(true);
        vm.cleanup();
        return finish_task(task, 205);
    }
    if (vm.run_state.saved) return exit_after_outside_save(task, state);
    if (vm.is_logged_failure_host_out_of_memory()) {
        vboxlog_msg("NOTE: VirtualBox has failed to allocate enough memory to continue.");
        vboxlog_msg(
            "  This might be a temporary problem and so this job will be rescheduled for another "
            "time.");
        vm.reset_vm_process_priority();
        vm.poweroff();
        return exit_task_temporarily(task, kQuitDelay,
                                     "VM Hypervisor was unable to allocate enough memory.", false);
    }
    // Powering off rewrites the state flags: a crash is told from a shutdown
    // by the state the VM stopped in.
    bool premature = vm.crashed || vm.job_duration > state.elapsed_time;
    vm.cleanup();
    if (premature) {
        vboxlog_msg("VM Premature Shutdown Detected.");
        vm.dump_hypervisor_logs(true);
        unsigned long exit_code = 0;
        vm.get_vm_exit_code(exit_code);
        return finish_task(task, exit_code ? static_cast<int>(exit_code) : 194);
    }
    vboxlog_msg("Virtual machine exited.");
    vm.dump_hypervisor_logs(false);
    report_last_progress(task, state);
    return finish_task(task, 0);
}

// Pauses or resumes the VM with the client. kGoOn with `skip` set
// while the client has the task suspended. A pause of VirtualBox's own is
// left to its rules.
TaskFlow follow_suspension(TASK& task, MONITOR_STATE& state, bool& skip) {
    VBOX_BASE& vm = task.vm;
    skip = false;
    if (kavri_status.suspended) {
        skip = true;
        if (!vm.suspended && vm.pause() == VBM_SESSION_LOCKED) {
            vboxlog_msg("ERROR: VM task failed to pause, rescheduling task for a later time.");
            return exit_for_retry(task, "VM suspend failed. Will exit and restart in %d sec.");
        }
    } else if (vm.suspended && vm.vm_pause_reason.cause != hc::PauseCause::kNone) {
        return follow_vbox_pause(task, state.vbox_pauses, state.elapsed_time, state.cpu_time);
    } else if (vm.suspended) {
        if (vm.resume() == VBM_SESSION_LOCKED) {
            vboxlog_msg("ERROR: VM task failed to resume, rescheduling task for a later time.");
            return exit_for_retry(task, "VM resume failed. Will exit and restart in %d sec.");
        }
    }
    return TaskFlow::kGoOn;
}

// The guest's progress file as the file system has it now; unset when it
// cannot be looked at.
hc::FileStamp progress_file_stamp(const VBOX_BASE& vm) {
    struct stat status;
    if (shared_stat(vm.fraction_done_filename, status) != 0) return hc::FileStamp();
    return hc::FileStamp(status);
}

// The guest's fraction done. The progress file is read again only when it
// changed, or every tenth pass: a rewrite of the same size within the file
// system's time resolution looks unchanged.
void update_progress(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.job_duration != 0) {
        state.fraction_done = state.elapsed_time / vm.job_duration;
    } else if (!vm.fraction_done_filename.empty()) {
        if (shared_file_may_have_changed(vm.run_state.folder_watch, state.progress_reader,
                                         vm.fraction_done_filename)) {
            state.progress_stat = progress_file_stamp(vm);
        }
        hc::FileStamp now = state.progress_stat;
        if (now != state.progress_seen || state.pass_count % 10 == 0) {
            if (read_fraction_done(state.fraction_done, vm)) {
                state.progress_seen = now;
            } else {
                state.fraction_done = 0.001;
                state.progress_seen = hc::FileStamp();
            }
        }
    }
    if (state.fraction_done > 1) state.fraction_done = 1;
}

}  // namespace

void progress_at_start(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.job_duration != 0) {
        state.fraction_done = state.elapsed_time / vm.job_duration;
    } else if (!vm.fraction_done_filename.empty()) {
        hc::FileStamp now = progress_file_stamp(vm);
        if (read_fraction_done(state.fraction_done, vm)) state.progress_seen = now;
    }
    if (state.fraction_done > 1) state.fraction_done = 1;
}

void report_last_progress(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.job_duration == 0 && !vm.fraction_done_filename.empty()) {
        double fraction = 0;
        if (read_fraction_done(fraction, vm)) state.fraction_done = fraction;
    }
    // The channel holds one message: the client takes the last pass's
    // within a moment, and this one must not be dropped for it.
    double deadline = dtime() + kLastProgressWait;
    while (kavri_report_app_status(state.cpu_time, state.checkpoint_cpu_time,
                                   state.fraction_done) != 0 &&
           dtime() < deadline) {
        kavri_sleep(kLastProgressStep);
    }
}

namespace {

// CPU time and progress to the client. The status channel holds one
// message, and this one fills it for the rest of the pass: counters waiting
// to be reported go with it, or they would never find the channel free.
void report_status(TASK& task, MONITOR_STATE& state) {
    if (!state.network_report_pending) {
        kavri_report_app_status(state.cpu_time, state.checkpoint_cpu_time, state.fraction_done);
    } else if (kavri_report_app_status_aux(state.cpu_time, state.checkpoint_cpu_time,
                                           state.fraction_done, task.vm.vm_pid, state.bytes_sent,
                                           state.bytes_received) == 0) {
        state.network_report_pending = false;
    }
}

// The periodic status lines of the task log, with the hypervisor's own.
void status_report(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (state.elapsed_time - state.last_status_report_time < task.timings.status_report_period) {
        return;
    }
    if (vm.job_duration != 0) vboxlog_msg("Status Report: Job Duration: '%f'", vm.job_duration);
    if (state.elapsed_time != 0) {
        vboxlog_msg("Status Report: Elapsed Time: '%f'", state.elapsed_time);
    }
    vboxlog_msg("Status Report: CPU Time: '%f'", state.cpu_time);
    if (task.aid.global_prefs.daily_xfer_limit_mb != 0) {
        vboxlog_msg("Status Report: Network Bytes Sent (Total): '%f'", state.bytes_sent);
        vboxlog_msg("Status Report: Network Bytes Received (Total): '%f'", state.bytes_received);
    }
    vm.dump_hypervisor_status_reports();
    state.last_status_report_time = state.elapsed_time;
}

// A checkpoint when its interval has passed and the runtime allows it. The
// interval is tested before the runtime is asked: asking opens a critical
// section that only a completed checkpoint closes.
TaskFlow checkpoint_if_due(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    // While VirtualBox saves the VM for another program a snapshot would
    // fail, and a failed checkpoint stops the job: it waits; so it does
    // while VirtualBox holds the VM paused (on a full disk, say).
    if (vm.run_state.busy || vm.suspended) return TaskFlow::kGoOn;
    bool interval_passed = state.elapsed_time >= state.last_checkpoint_time +
                                                     state.checkpoint_interval +
                                                     state.checkpoint_offset;
    if (!(interval_passed || vm.disable_automatic_checkpoints)) return TaskFlow::kGoOn;
    if (!kavri_time_to_checkpoint()) return TaskFlow::kGoOn;
    int rc = vm.create_snapshot(state.elapsed_time);
    state.checkpoint_offset = 0;
    if (rc) {
        vboxlog_msg(
            "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)", rc);
        return exit_for_retry(task, "VM snapshot failed. Will exit and restart in %d sec.");
    }
    read_cpu_time_now(task, state);
    task.checkpoint.update(state.elapsed_time, state.cpu_time);
    state.last_checkpoint_time = state.elapsed_time;
    kavri_checkpoint_completed();
    state.checkpoint_cpu_time = state.cpu_time;
    return TaskFlow::kGoOn;
}

// The client changed the preferences: throttles and the checkpoint
// interval follow them.
void reread_preferences(TASK& task, MONITOR_STATE& state) {
    if (!kavri_status.reread_app_info) return;
    kavri_status.reread_app_info = 0;
    vboxlog_msg("Preference change detected");
    // A file the client is rewriting, or spoilt, must not wipe the settings
    // and lift the throttles: the last good ones stay.
    int rc = kavri_reread_init_data_file();
    if (rc) {
        vboxlog_msg("WARNING: Cannot read the init data (%d); keeping the last preferences.", rc);
    } else {
        kavri_get_init_data_p(&task.aid);
    }
    set_throttles(task.aid, task.vm);
    double job = task.vm.minimum_checkpoint_interval;
    double pref = task.aid.checkpoint_period;
    state.checkpoint_interval = job > pref ? job : pref;
    vboxlog_msg(
        "Setting checkpoint interval to %d seconds. (Higher value of (Preference: %d seconds) or "
        "(Vbox_job.xml: %d seconds))",
        double_to_int(state.checkpoint_interval), double_to_int(pref), double_to_int(job));
}

// The job has run for its whole duration: the VM is removed and the task
// finishes.
TaskFlow end_at_duration(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.job_duration == 0 || state.elapsed_time <= vm.job_duration) return TaskFlow::kGoOn;
    vm.cleanup();
    if (vm.enable_cern_dataformat) {
        FILE* f = kavri_fopen("output", "w");
        if (f) {
            fputs("Work Unit completed!\n", f);
            fclose(f);
        }
    }
    return finish_task(task, 0);
}

// The VM's network follows the client's network suspension, and the bytes
// it sent and received are reported every few passes when the volunteer
// set a transfer limit.
void follow_network(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    if (vm.enable_network) {
        if (kavri_status.network_suspended && (!vm.network_suspended || state.unplug_failed)) {
            state.unplug_failed = vm.set_network_access(false) != 0;
        } else if (!kavri_status.network_suspended && vm.network_suspended) {
            state.unplug_failed = false;
            vm.set_network_access(true);
        }
    }
    if (task.aid.global_prefs.daily_xfer_limit_mb != 0 && vm.enable_network && !vm.suspended) {
        state.network_countdown -= 1;
        if (state.network_countdown <= 0) {
            double bytes = 0;
            if (vm.get_vm_network_bytes_sent(bytes) == 0 && bytes != state.bytes_sent) {
                state.bytes_sent = bytes;
                state.network_report_pending = true;
            }
            bytes = 0;
            if (vm.get_vm_network_bytes_received(bytes) == 0 && bytes != state.bytes_received) {
                state.bytes_received = bytes;
                state.network_report_pending = true;
            }
            state.network_countdown = task.timings.network_passes;
        }
    }
    if (state.network_report_pending &&
        kavri_report_app_status_aux(state.cpu_time, state.checkpoint_cpu_time, state.fraction_done,
                                    vm.vm_pid, state.bytes_sent, state.bytes_received) == 0) {
        state.network_report_pending = false;
    }
}

}  // namespace

void MONITOR_STATE::start_from(const VBOX_CHECKPOINT& checkpoint, double offset,
                               int network_passes) {
    elapsed_time = checkpoint.elapsed_time;
    cpu_time = checkpoint.cpu_time;
    restored_cpu_time = checkpoint.cpu_time;
    checkpoint_cpu_time = checkpoint.cpu_time;
    last_checkpoint_time = checkpoint.elapsed_time;
    last_heartbeat_check_time = checkpoint.elapsed_time;
    checkpoint_offset = offset;
    network_countdown = network_passes;
}

void pace_pass(TASK& task, MONITOR_STATE& state, double pass_start) {
    double pass_time = dtime() - pass_start;
    if (pass_time < 0 || pass_time > kLongestPass) pass_time = 0;
    bool slept = false;
    if (kPassLength - pass_time > 0) {
        kavri_sleep(kPassLength - pass_time);
        slept = true;
    }
    if (!job_suspended(task)) state.elapsed_time += slept ? kPassLength : pass_time;
}

TaskFlow monitor_pass(TASK& task, MONITOR_STATE& state) {
    VBOX_BASE& vm = task.vm;
    double pass_start = dtime();
    // Each reader of the watch looks once a pass on what it says.
    vm.run_state.folder_watch.next_pass();
    if (poll_vm(task, state, pass_start) == TaskFlow::kEnded) return TaskFlow::kEnded;

    if (vm.enable_graphics_support) {
        kavri_write_graphics_status(state.cpu_time, state.elapsed_time, state.fraction_done);
    }
    if (kavri_status.no_heartbeat || kavri_status.quit_request) return quit(task, state);
    if (kavri_status.abort_request) return failure_sequence(task);
    // Before the guest's files: with the VM process gone its heartbeat stops
    // too, and the job is not at fault.
    if (vm.run_state.vbox_service_lost) return exit_after_service_loss(task);
    if (check_heartbeat(task, state) == TaskFlow::kEnded) return TaskFlow::kEnded;
    hc::FolderWatch& watch = vm.run_state.folder_watch;
    if (shared_file_may_have_changed(watch, state.completion_reader, vm.completion_trigger_file) &&
        shared_file_exists(vm.completion_trigger_file)) {
        report_last_progress(task, state);
        return finish_from_completion_file(task);
    }
    if (shared_file_may_have_changed(watch, state.temporary_exit_reader,
                                     vm.temporary_exit_trigger_file) &&
        shared_file_exists(vm.temporary_exit_trigger_file)) {
        return exit_on_guest_request(task, state);
    }
    if (check_vm_state(task, state) == TaskFlow::kEnded) return TaskFlow::kEnded;
    watch_vbox_pauses(task, state.vbox_pauses);

    state.pass_count += state.poll_failures + 1;

    bool client_suspended = false;
    if (follow_suspension(task, state, client_suspended) == TaskFlow::kEnded) {
        return TaskFlow::kEnded;
    }
    if (!client_suspended) {
        if (state.pass_count % 10 == 0) {
            state.cpu_time = vm.get_vm_cpu_time();
            check_trickle_triggers(vm);
            check_intermediate_uploads(vm);
            state.cpu_time += state.restored_cpu_time;
        }
        update_progress(task, state);
        report_status(task, state);
        status_report(task, state);
        if (checkpoint_if_due(task, state) == TaskFlow::kEnded) return TaskFlow::kEnded;
        if (task.settings.trickle != 0) {
            check_trickle_period(state.elapsed_time, task.settings.trickle);
        }
        reread_preferences(task, state);
        if (end_at_duration(task, state) == TaskFlow::kEnded) return TaskFlow::kEnded;
    }

    follow_network(task, state);
    pace_pass(task, state, pass_start);
    return TaskFlow::kGoOn;
}

void monitor_loop(TASK& task, MONITOR_STATE& state) {
    while (monitor_pass(task, state) == TaskFlow::kGoOn) {
    }
}
