#include "driver/hypercorral.h"

#include "driver/monitor_loop.h"
#include "driver/startup.h"
#include "driver/task.h"
#include "hypervisor/vbox_vm.h"
#include "runtime/task_endings.h"

int run_task(int argc, char** argv, const DRIVER_TIMINGS& timings) {
    // Never freed: the process ends inside a finish or temporary exit, or
    // just after a return from here; held where the exit still finds them.
    static vboxmanage::VBOX_VM* vm = new vboxmanage::VBOX_VM;
    static TASK* task = new TASK(*vm, runtime_endings());
    task->timings = timings;
    start_runtime(task->aid);

    MONITOR_STATE state;
    TaskFlow flow = prepare_task(*task, argc, argv, state);
    if (flow == TaskFlow::kGoOn) flow = start_vm(*task, state);
    if (flow == TaskFlow::kGoOn) monitor_loop(*task, state);
    return 0;
}
