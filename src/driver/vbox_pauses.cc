#include "driver/vbox_pauses.h"

#include <stdio.h>

#include <algorithm>

#include "driver/endings.h"
#include "hypervisor/vbm_status.h"
#include "support/disk_space.h"
#include "support/filesys.h"
#include "support/time_util.h"
#include "tasklog/vboxlogging.h"

namespace {

// The lines of a long wait come this far apart at most.
const double kNotePeriod = 600;
// A short temporary exit: the next start resumes the saved VM.
const int kRestartDelay = 60;
// After a full disk outlasted its wait: room is rarely made in minutes.
const int kDiskFullDelay = 3600;

const char* reason_words(const VBOX_BASE& vm) {
    return vm.vm_pause_reason.words.c_str();
}

// The room on the file system that holds the VM's folder; true when it is
// enough to resume (or cannot be measured, which leaves VirtualBox to tell).
bool disk_has_room(const VBOX_BASE& vm, uint64_t& bytes) {
    bytes = 0;
    // The VM's folder bears its name and lies in the slot, the task's
    // working directory.
    if (!hc::free_disk_bytes(vm.vm_master_name, bytes)) return true;
    return bytes >= kDiskRoomMargin;
}

// Says so when the VM's own folder holds most of what the disk holds: the
// job itself fills it, not the volunteer's other files.
void note_when_the_vm_fills_the_disk(const VBOX_BASE& vm) {
    hc::DiskRoom room;
    double folder = 0;
    if (!hc::disk_room(vm.vm_master_name, room) ||
        dir_size_alloc(vm.vm_master_name.c_str(), folder) != 0) {
        return;
    }
    uint64_t used = room.total > room.free ? room.total - room.free : 0;
    if (used == 0 || folder < used / 2.0) return;
    vboxlog_msg(
        "NOTE: The VM's own folder holds %llu MiB of the %llu MiB in use on that disk: the job "
        "itself fills it.",
        static_cast<unsigned long long>(folder / (1 << 20)),
        static_cast<unsigned long long>(used >> 20));
}

// A full disk kept the VM paused for the whole wait: the VM stops holding
// the volunteer's memory, and the job goes on from its last checkpoint at a
// later start, when the disk may have room again.
TaskFlow stop_waiting_for_room(TASK& task, double waited) {
    VBOX_BASE& vm = task.vm;
    char how_long[64];
    if (waited < 120) {
        snprintf(how_long, sizeof how_long, "%d seconds", static_cast<int>(waited));
    } else {
        snprintf(how_long, sizeof how_long, "%d minutes", static_cast<int>(waited / 60));
    }
    vboxlog_msg(
        "NOTE: The disk that holds the VM's folder has stayed full for %s; powering the VM off. "
        "The job goes on from its last checkpoint once the disk has room.",
        how_long);
    note_when_the_vm_fills_the_disk(vm);
    vm.reset_vm_process_priority();
    vm.poweroff();
    char reason[256];
    snprintf(reason, sizeof reason,
             "VM paused by a full disk for %s. Will exit and restart in %d sec.", how_long,
             kDiskFullDelay);
    return exit_task_temporarily(task, kDiskFullDelay, reason, false);
}

// A wait line at most once a period.
void note_still_paused(VboxPauseWatch& watch, double now, const char* why) {
    if (now - watch.last_note < kNotePeriod) return;
    watch.last_note = now;
    vboxlog_msg("NOTE: The VM is still paused by VirtualBox: %s.", why);
}

// A VM that VirtualBox did not resume after the host's sleep is saved and
// started again, as users do: the next start resumes it from that state.
TaskFlow save_after_host_sleep(TASK& task, double elapsed_time, double cpu_time) {
    VBOX_BASE& vm = task.vm;
    vboxlog_msg(
        "NOTE: VirtualBox has not resumed the VM after the host's sleep; saving its state to "
        "start it again.");
    vm.reset_vm_process_priority();
    int rc = vm.stop();
    // A save still under way is waited for on the next passes.
    if (!vm.run_state.saved && vm.run_state.busy) return TaskFlow::kGoOn;
    if (!vm.run_state.saved) {
        // VirtualBox can fail this save and leave the VM aborted: its work
        // since the last checkpoint is lost, not the job, which goes on
        // from that checkpoint.
        vboxlog_msg(
            "ERROR: VirtualBox could not save the VM after the host's sleep (%d); going on from "
            "the last checkpoint later.",
            rc);
        return exit_for_retry(
            task, "VM could not be saved after the host's sleep. Will exit and restart in %d sec.");
    }
    char reason[256];
    snprintf(reason, sizeof reason,
             "VM was left paused by VirtualBox after the host's sleep and saved. Will resume in "
             "%d sec.",
             kRestartDelay);
    return exit_with_saved_state(task, elapsed_time, cpu_time, kRestartDelay, reason);
}

TaskFlow resume_from_vbox_pause(TASK& task, VboxPauseWatch& watch, double now) {
    // No line of its own: a wait has its first and its last, and at most
    // one every ten minutes between.
    watch.resumed_at = now;
    // A refused resume is not tried again on every pass either.
    watch.resume_due = now + watch.back_off;
    if (task.vm.resume() == VBM_SESSION_LOCKED) {
        vboxlog_msg("ERROR: VM task failed to resume, rescheduling task for a later time.");
        return exit_for_retry(task, "VM resume failed. Will exit and restart in %d sec.");
    }
    return TaskFlow::kGoOn;
}

}  // namespace

void watch_vbox_pauses(TASK& task, VboxPauseWatch& watch) {
    VBOX_BASE& vm = task.vm;
    const DRIVER_TIMINGS& timings = task.timings;
    if (vm.vm_pauses_read != watch.pauses_seen) {
        watch.pauses_seen = vm.vm_pauses_read;
        const hc::VmPauseReason& reason = vm.vm_pause_reason;
        if (vm.suspended && reason.cause != hc::PauseCause::kNone) {
            double now = dtime();
            // Paused again soon after the task resumed it: the same trouble,
            // and the next resume waits longer.
            bool again = watch.resumed_at > 0 && now - watch.resumed_at < timings.pause_settled;
            bool disk_full = reason.disk_full();
            // A full disk is resumed as soon as it has room, the first time.
            double first = disk_full ? 0 : timings.pause_resume_wait;
            watch.back_off = again
                                 ? std::min(std::max(watch.back_off * 2, timings.pause_resume_wait),
                                            timings.pause_resume_wait_max)
                                 : first;
            watch.resume_due = now + watch.back_off;
            if (!disk_full) {
                watch.disk_full_since = 0;
            } else if (!again || watch.disk_full_since == 0) {
                watch.disk_full_since = now;
            }
            watch.resumed_at = 0;
            watch.host_sleep_passes = 0;
            if (!watch.waiting) {
                watch.waiting = true;
                watch.last_note = now;
                vboxlog_msg("NOTE: VirtualBox paused the VM: %s", reason_words(vm));
                if (disk_full) {
                    vboxlog_msg(
                        "NOTE: The disk that holds the VM's folder is full; the VM stays paused "
                        "until it has room again.");
                }
            }
        }
    }
    if (watch.waiting && vm.online && !vm.suspended) {
        watch.waiting = false;
        vboxlog_msg("NOTE: The VM runs again.");
    }
}

TaskFlow follow_vbox_pause(TASK& task, VboxPauseWatch& watch, double elapsed_time,
                           double cpu_time) {
    VBOX_BASE& vm = task.vm;
    const hc::VmPauseReason& reason = vm.vm_pause_reason;
    double now = dtime();
    if (reason.cause == hc::PauseCause::kHostSuspend) {
        // VirtualBox resumes it at the wake, and refuses any other resume.
        if (++watch.host_sleep_passes < task.timings.host_sleep_wait) return TaskFlow::kGoOn;
        return save_after_host_sleep(task, elapsed_time, cpu_time);
    }
    if (reason.fatal) {
        vboxlog_msg(
            "ERROR: VirtualBox cannot run the VM again after its fatal error; going on from the "
            "last checkpoint later.");
        return exit_for_retry(task,
                              "VM stopped by a fatal VirtualBox error. Will exit and restart in %d "
                              "sec.");
    }
    if (reason.disk_full()) {
        uint64_t bytes = 0;
        // A start that found the VM paused already begins the wait's bound.
        if (watch.disk_full_since == 0) watch.disk_full_since = now;
        if (!disk_has_room(vm, bytes)) {
            double waited = now - watch.disk_full_since;
            if (waited >= task.timings.disk_full_wait) {
                return stop_waiting_for_room(task, waited);
            }
            char why[128];
            snprintf(why, sizeof why, "the disk is full (%llu MiB free)",
                     static_cast<unsigned long long>(bytes >> 20));
            note_still_paused(watch, now, why);
            return TaskFlow::kGoOn;
        }
    }
    if (now < watch.resume_due) {
        note_still_paused(watch, now, reason_words(vm));
        return TaskFlow::kGoOn;
    }
    return resume_from_vbox_pause(task, watch, now);
}
