// How the task ends: every ending of the driver, from the monitoring loop,
// VirtualBox's pauses, the service's loss and start-up alike. Each goes
// through the task's door (TASK_DOOR), which first hands over what the
// guest wrote last and stops a VM process this task started; the
// controller's failure report ends through the same door. Each returns
// kEnded: only tests' endings return at all.
#ifndef HC_DRIVER_ENDINGS_H
#define HC_DRIVER_ENDINGS_H

#include "driver/task.h"

// Delay of the temporary exits that follow a failed pause, resume or
// checkpoint.
const int kRetryDelay = 300;

TaskFlow finish_task(TASK& task, int status);
TaskFlow finish_task_message(TASK& task, int status, const char* message, bool is_notice);
// A temporary exit whose file cannot be written leaves a task that the
// client takes for stopped: it is logged, a VM still online is powered off
// and the process ends.
TaskFlow exit_task_temporarily(TASK& task, int delay, const char* reason, bool is_notice);
TaskFlow end_after_failed_temporary_exit(TASK& task, int result);
// Ends the process with `status` and no exit file.
TaskFlow exit_task(TASK& task, int status);

// Powers the VM off and exits temporarily for kRetryDelay seconds, the
// reason being `reason_format` with that delay.
TaskFlow exit_for_retry(TASK& task, const char* reason_format);

// The VM is saved: the checkpoint record catches up with it (the job's
// elapsed and CPU time now) and the task exits temporarily; the next start
// resumes the VM from its saved state.
TaskFlow exit_with_saved_state(TASK& task, double elapsed_time, double cpu_time, int delay,
                               const char* reason);

// Screenshot, clean-up and logs for a failed job, then finish with 194.
TaskFlow failure_sequence(TASK& task);

// The guest's completion file ends the job: its status, notice and message
// are read, the VM is cleaned up and the task finishes with them.
TaskFlow finish_from_completion_file(TASK& task);

// VirtualBox's service (VBoxSVC) went away under the job: a crash or an
// update of VirtualBox. Its VM processes end with it and VBoxManage reaches
// nothing until a new service is up, so the job was interrupted, not done:
// the task exits for a few minutes and the next start goes on from the last
// checkpoint (from the beginning when there is none). The VM is left as it
// is: there is no service to power it off or snapshot it through, and its
// process ended.
TaskFlow exit_after_service_loss(TASK& task);

#endif
