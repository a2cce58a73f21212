#include "driver/endings.h"

#include <stdio.h>

#include <string>

#include "driver/guest_files.h"
#include "driver/side_channels.h"
#include "runtime/checkpoint.h"
#include "tasklog/vboxlogging.h"

namespace {

// Seconds an ending waits for the client to take the guest's last trickles.
const double kLastWordsWait = 5;
// Long enough for VirtualBox to be restarted or updated.
const int kServiceLossDelay = 300;

// Every ending stops the VM process this task started, should the way
// there have left it running: nothing the task started may outlive it.
void stop_vm_process(TASK& task) {
    if (task.vm.vm_process_running()) task.vm.poweroff();
}

// What the guest wrote since the loop last looked is handed over before
// the task ends: a trickle written just before its completion file or its
// request for a temporary exit is the job's result as much as they are.
void end_with_last_words(TASK& task) {
    stop_vm_process(task);
    hand_over_last_words(task.vm, kLastWordsWait);
}

}  // namespace

void TASK_DOOR::finish(int status) {
    end_with_last_words(task_);
    task_.endings.finish(status);
}

void TASK_DOOR::finish_message(int status, const char* message, bool is_notice) {
    end_with_last_words(task_);
    task_.endings.finish_message(status, message, is_notice);
}

int TASK_DOOR::temporary_exit(int delay, const char* reason, bool is_notice) {
    end_with_last_words(task_);
    return task_.endings.temporary_exit(delay, reason, is_notice);
}

void TASK_DOOR::exit(int status) {
    end_with_last_words(task_);
    task_.endings.exit(status);
}

TaskFlow finish_task(TASK& task, int status) {
    task.door.finish(status);
    return TaskFlow::kEnded;
}

TaskFlow finish_task_message(TASK& task, int status, const char* message, bool is_notice) {
    task.door.finish_message(status, message, is_notice);
    return TaskFlow::kEnded;
}

TaskFlow exit_task_temporarily(TASK& task, int delay, const char* reason, bool is_notice) {
    int rc = task.door.temporary_exit(delay, reason, is_notice);
    if (rc == 0) return TaskFlow::kEnded;
    return end_after_failed_temporary_exit(task, rc);
}

TaskFlow end_after_failed_temporary_exit(TASK& task, int result) {
    vboxlog_msg("ERROR: Cannot write the temporary exit file (%d); ending the task.", result);
    if (task.vm.online || task.vm.vm_process_running()) task.vm.poweroff();
    // The last words went with the temporary exit that failed.
    task.endings.exit(0);
    return TaskFlow::kEnded;
}

TaskFlow exit_task(TASK& task, int status) {
    task.door.exit(status);
    return TaskFlow::kEnded;
}

TaskFlow exit_for_retry(TASK& task, const char* reason_format) {
    // The call failed because VirtualBox's service is gone: there is
    // nothing to power off.
    if (task.vm.run_state.vbox_service_lost) return exit_after_service_loss(task);
    char reason[256];
    snprintf(reason, sizeof reason, reason_format, kRetryDelay);
    task.vm.poweroff();
    return exit_task_temporarily(task, kRetryDelay, reason, false);
}

TaskFlow exit_with_saved_state(TASK& task, double elapsed_time, double cpu_time, int delay,
                               const char* reason) {
    task.checkpoint.update(elapsed_time, cpu_time);
    kavri_checkpoint_completed();
    return exit_task_temporarily(task, delay, reason, false);
}

TaskFlow failure_sequence(TASK& task) {
    VBOX_BASE& vm = task.vm;
    vm.reset_vm_process_priority();
    vm.capture_screenshot();
    vm.cleanup();
    vm.dump_hypervisor_logs(true);
    return finish_task(task, 194);
}

TaskFlow finish_from_completion_file(TASK& task) {
    VBOX_BASE& vm = task.vm;
    vboxlog_msg("VM Completion File Detected.");
    unsigned long exit_code = 0;
    bool is_notice = false;
    std::string message;
    read_completion_file_info(exit_code, is_notice, message, vm);
    if (!message.empty()) vboxlog_msg("VM Completion Message: %s.", message.c_str());
    vm.reset_vm_process_priority();
    vm.cleanup();
    int status = static_cast<int>(exit_code);
    if (is_notice) return finish_task_message(task, status, message.c_str(), true);
    return finish_task(task, status);
}

TaskFlow exit_after_service_loss(TASK& task) {
    vboxlog_msg(
        "NOTE: VirtualBox's service (VBoxSVC) went away; the job goes on from its last "
        "checkpoint at the next start.");
    char reason[256];
    snprintf(reason, sizeof reason,
             "VirtualBox's service (VBoxSVC) became unavailable. Will exit and restart in %d sec.",
             kServiceLossDelay);
    return exit_task_temporarily(task, kServiceLossDelay, reason, false);
}
