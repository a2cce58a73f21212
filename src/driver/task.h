// The task as the driver runs it: the VM controller, how the task ends, the
// init data, the checkpoint record, the command-line settings and the
// timings; owned by the entry function for the life of the process.
#ifndef HC_DRIVER_TASK_H
#define HC_DRIVER_TASK_H

#include "driver/options.h"
#include "runtime/task_endings.h"
#include "driver/timings.h"
#include "hypervisor/vbox_base.h"
#include "jobfiles/vbox_checkpoint.h"
#include "initdata/app_init_data.h"
#include "runtime/kavri_status.h"

// Where a step of the task leaves it.
enum class TaskFlow {
    kGoOn,   // carry on with the next step
    kEnded,  // an ending was called (only tests' endings return)
};

struct TASK {
    // The controller obeys the client's requests as the timer thread
    // records them, reads the task's init data, and its failure report ends
    // the task through these endings too.
    TASK(VBOX_BASE& controller, TASK_ENDINGS& task_endings)
        : vm(controller), endings(task_endings) {
        vm.attach_client(kavri_status, aid);
        vm.set_endings(endings);
    }

    VBOX_BASE& vm;
    TASK_ENDINGS& endings;
    APP_INIT_DATA aid;
    VBOX_CHECKPOINT checkpoint;
    COMMAND_LINE_SETTINGS settings;
    DRIVER_TIMINGS timings;
};

// The endings, as steps: each returns kEnded.
TaskFlow finish_task(TASK& task, int status);
TaskFlow finish_task_message(TASK& task, int status, const char* message, bool is_notice);
// A temporary exit whose file cannot be written leaves a task that the
// client takes for stopped: it is logged, a VM still online is powered off
// and the process ends.
TaskFlow exit_task_temporarily(TASK& task, int delay, const char* reason, bool is_notice);
TaskFlow end_after_failed_temporary_exit(TASK& task, int result);

#endif
