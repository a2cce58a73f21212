// VirtualBox's service (VBoxSVC) went away under the job: a crash or an
// update of VirtualBox. Its VM processes end with it and VBoxManage reaches
// nothing until a new service is up, so the job was interrupted, not done:
// the task exits for a few minutes and the next start goes on from the last
// checkpoint (from the beginning when there is none).
#ifndef HC_DRIVER_SERVICE_LOSS_H
#define HC_DRIVER_SERVICE_LOSS_H

#include "driver/task.h"

// The temporary exit for a lost service. The VM is left as it is: there is
// no service to power it off or snapshot it through, and its process ended.
TaskFlow exit_after_service_loss(TASK& task);

#endif
