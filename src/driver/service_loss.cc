/*
 * Logs the loss of VirtualBox's service and asks for a temporary exit of 300 seconds.
 */
#include "driver/service_loss.h"

#include <stdio.h>

#include "tasklog/vboxlogging.h"

namespace {

// Long enough for VirtualBox to be restarted or updated.
const int kServiceLossDelay = 300;

}  // namespace

TaskFlow exit_after_service_loss(TASK& task) {
    vboxlog_msg(
        "NOTE: VirtualBox's service (VBoxSVC) went away; the job goes on from its last "
        "checkpoint at the next start.");
    char reason[256];
    // The constant fills both this text and the delay below, so the two cannot drift apart.
    snprintf(reason, sizeof reason,
             "VirtualBox's service (VBoxSVC) became unavailable. Will exit and restart in %d sec.",
             kServiceLossDelay);
    return exit_task_temporarily(task, kServiceLossDelay, reason, false);
}
