// The task as the driver runs it: the VM controller, how the task ends (its
// endings and the door to them, endings.h), the init data, the checkpoint
// record, the command-line settings and the timings; owned by the entry
// function for the life of the process.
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

struct TASK;

// The door every ending of the task goes through, the controller's failure
// report included: the guest's last words are handed over, then the task's
// endings are called (endings.cc).
class TASK_DOOR : public TASK_ENDINGS {
  public:
    explicit TASK_DOOR(TASK& task) : task_(task) {}
    void finish(int status) override;
    void finish_message(int status, const char* message, bool is_notice) override;
    int temporary_exit(int delay, const char* reason, bool is_notice) override;
    void exit(int status) override;

  private:
    TASK& task_;
};

struct TASK {
    // The controller obeys the client's requests as the timer thread
    // records them, reads the task's init data, and its failure report ends
    // the task through the task's door.
    TASK(VBOX_BASE& controller, TASK_ENDINGS& task_endings)
        : vm(controller), endings(task_endings), door(*this) {
        vm.attach_client(kavri_status, aid);
        vm.set_endings(door);
    }
    TASK(const TASK&) = delete;
    TASK& operator=(const TASK&) = delete;

    VBOX_BASE& vm;
    // How the process ends; every ending reaches them through `door`.
    TASK_ENDINGS& endings;
    TASK_DOOR door;
    APP_INIT_DATA aid;
    VBOX_CHECKPOINT checkpoint;
    COMMAND_LINE_SETTINGS settings;
    DRIVER_TIMINGS timings;
};

#endif
