#include "driver/hypercorral.h"

#include "driver/monitor_loop.h"
#include "driver/startup.h"
#include "driver/task.h"
#include "driver/task_endings.h"
#include "driver/task_vm.h"

namespace {

// The job's elapsed time already exceeds its duration.
const int kExitTimeUsedUp = 197;

}  // namespace

int run_task(int argc, char** argv, const DRIVER_TIMINGS& timings) {
    // Never freed: the process ends inside a finish or temporary exit.
    TASK_VM* vm = new TASK_VM;
    TASK* task = new TASK(*vm, runtime_endings());
    task->timings = timings;
    start_runtime(task->aid);

    MONITOR_STATE state;
    TaskFlow flow = prepare_task(*task, argc, argv, state);
    if (flow == TaskFlow::kExitBeforeStart) {
        // Through the runtime's exit, as every ending: it releases the slot
        // lock, and no static destructor runs while the timer thread lives.
        task->endings.exit(kExitTimeUsedUp);
        return kExitTimeUsedUp;
    }
    if (flow == TaskFlow::kGoOn) flow = start_vm(*task, state);
    if (flow == TaskFlow::kGoOn) monitor_loop(*task, state);
    return 0;
}
