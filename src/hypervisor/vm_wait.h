// Waiting for the VM while VirtualBox changes its state: for it to go
// offline after a save or power-off, to come online after a start, or to
// settle when a start-up finds it in the middle of a change. Saving or
// restoring a large VM's memory, or taking a snapshot of it, takes minutes on
// a slow disk: while VirtualBox reports such an operation the wait goes on,
// up to the controller's busy_wait limit, with a task-log line once a minute.
#ifndef HC_HYPERVISOR_VM_WAIT_H
#define HC_HYPERVISOR_VM_WAIT_H

#include <functional>

#include "hypervisor/vbox_base.h"

// Calls `poll_once` (which refreshes the VM's state flags) until `done()`
// holds, sleeping a second in between. Gives up once `wait` seconds have
// passed since the VM was last seen `busy` (or since the call), or
// vm.settings.limits.busy_wait seconds from the call while it is still
// busy; with `wait` 0 a VM that is not busy is looked at once. True when
// `done()` held.
bool wait_for_vm(VBOX_BASE& vm, double wait, const std::function<void()>& poll_once,
                 const std::function<bool()>& done);

#endif
