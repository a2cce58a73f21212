#include "driver/task.h"

#include "tasklog/vboxlogging.h"

namespace {

// Every ending stops the VM process this task started, should the way
// there have left it running: nothing the task started may outlive it.
void stop_vm_process(TASK& task) {
    if (task.vm.vm_process_running()) task.vm.poweroff();
}

}  // namespace

TaskFlow finish_task(TASK& task, int status) {
    stop_vm_process(task);
    task.endings.finish(status);
    return TaskFlow::kEnded;
}

TaskFlow finish_task_message(TASK& task, int status, const char* message, bool is_notice) {
    stop_vm_process(task);
    task.endings.finish_message(status, message, is_notice);
    return TaskFlow::kEnded;
}

TaskFlow exit_task_temporarily(TASK& task, int delay, const char* reason, bool is_notice) {
    stop_vm_process(task);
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
