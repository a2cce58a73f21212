#include "driver/task.h"

#include "driver/side_channels.h"
#include "tasklog/vboxlogging.h"

namespace {

// Seconds an ending waits for the client to take the guest's last trickles.
const double kLastWordsWait = 5;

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

TaskFlow finish_task(TASK& task, int status) {
    end_with_last_words(task);
    task.endings.finish(status);
    return TaskFlow::kEnded;
}

TaskFlow finish_task_message(TASK& task, int status, const char* message, bool is_notice) {
    end_with_last_words(task);
    task.endings.finish_message(status, message, is_notice);
    return TaskFlow::kEnded;
}

TaskFlow exit_task_temporarily(TASK& task, int delay, const char* reason, bool is_notice) {
    end_with_last_words(task);
    int rc = task.endings.temporary_exit(delay, reason, is_notice);
    if (rc == 0) return TaskFlow::kEnded;
    return end_after_failed_temporary_exit(task, rc);
}

TaskFlow end_after_failed_temporary_exit(TASK& task, int result) {
    vboxlog_msg("ERROR: Cannot write the temporary exit file (%d); ending the task.", result);
    if (task.vm.online || task.vm.vm_process_running()) task.vm.poweroff();
    task.endings.exit(0);
    return TaskFlow::kEnded;
}
